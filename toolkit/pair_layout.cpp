/*
 * Lays out two items on one line or, when they do not fit, one above the other. Measuring and
 * placing share doLayout(): sizeFor() runs it with testOnly set, and setGeometry() lets it move
 * the items too, so both follow the same rule. For a pair within a pair, memberSize() calls the
 * inner sizeFor() with the same available width, which makes the rule recursive. Filled slots of
 * m_items come first, and the layout owns the items in them.
 */
#include "pair_layout.h"

#include <QWidget>

#include <algorithm>

namespace toolkit {

namespace {

const PairLayout *asPair(const QLayoutItem *item)
{
    return item ? qobject_cast<const PairLayout *>(const_cast<QLayoutItem *>(item)->layout())
                : nullptr;
}

QSize memberSize(const QLayoutItem *item, int availableWidth)
{
    if (!item || item->isEmpty())
        return {};
    if (const PairLayout *pair = asPair(item))
        return pair->sizeFor(availableWidth);
    const QSize hint = item->sizeHint();
    // With 120 available, a widget hinting 200 by 30 counts as 120 by 30: it narrows but gets no
    // taller.
    return { std::min(hint.width(), availableWidth), hint.height() };
}

} // namespace

PairLayout::PairLayout(QWidget *parent)
    : QLayout(parent)
{
    setContentsMargins(0, 0, 0, 0);
    setSpacing(0);
}

PairLayout::~PairLayout()
{
    // QLayout leaves the items to its subclass. It has to happen here, while the takeAt() that a
    // nested pair's deletion calls is still this class's own.
    deleteMembers();
}

void PairLayout::deleteMembers()
{
    // Deleting a nested pair makes Qt call takeAt() on this layout, which shifts the members:
    // empty the slots first so that every member is deleted exactly once.
    QLayoutItem *items[2] = { std::exchange(m_items[0], nullptr),
                              std::exchange(m_items[1], nullptr) };
    for (QLayoutItem *item : items)
        delete item;
}

void PairLayout::setMembers(QLayoutItem *first, QLayoutItem *second)
{
    deleteMembers();
    for (QLayoutItem *item : { first, second }) {
        // addItem() only stores the item; these calls give the nested layout or the widget its
        // parent.
        if (QLayout *nested = item->layout())
            addChildLayout(nested);
        else if (QWidget *widget = item->widget())
            addChildWidget(widget);
        addItem(item);
    }
}

void PairLayout::setMembers(QWidget *first, QWidget *second)
{
    setMembers(new QWidgetItem(first), new QWidgetItem(second));
}

void PairLayout::addItem(QLayoutItem *item)
{
    for (QLayoutItem *&slot : m_items) {
        if (!slot) {
            slot = item;
            invalidate();
            return;
        }
    }
    qWarning("PairLayout holds two members; the extra one is dropped");
    delete item;
}

int PairLayout::count() const
{
    return int(std::count_if(std::begin(m_items), std::end(m_items), [](auto *i) { return i; }));
}

QLayoutItem *PairLayout::itemAt(int index) const
{
    return index >= 0 && index < 2 ? m_items[index] : nullptr;
}

QLayoutItem *PairLayout::takeAt(int index)
{
    if (index < 0 || index >= 2)
        return nullptr;
    QLayoutItem *item = std::exchange(m_items[index], nullptr);
    // The second member moves up to slot 0, so a loop that calls takeAt(0) until it returns null
    // gets both.
    if (index == 0)
        std::swap(m_items[0], m_items[1]);
    invalidate();
    return item;
}

QSize PairLayout::sizeFor(int availableWidth) const
{
    return doLayout(QRect(0, 0, availableWidth, 0), true);
}

QSize PairLayout::sizeHint() const
{
    // Preferred: everything on one line.
    QSize size;
    for (const QLayoutItem *item : m_items) {
        const QSize member = asPair(item) ? item->sizeHint() : memberSize(item, QWIDGETSIZE_MAX);
        size = { size.width() + member.width(), std::max(size.height(), member.height()) };
    }
    return size;
}

QSize PairLayout::minimumSize() const
{
    // At width 0 two plain widgets narrow to no width and count as side by side (0 + 0 <= 0):
    // heights of 30 and 20 give a minimum of 30.
    return { 0, heightForWidth(0) };
}

int PairLayout::heightForWidth(int width) const
{
    return sizeFor(width).height();
}

void PairLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    doLayout(rect, false);
}

QSize PairLayout::doLayout(const QRect &rect, bool testOnly) const
{
    const int available = rect.width();
    const QSize first = memberSize(m_items[0], available);
    const QSize second = memberSize(m_items[1], available);
    // Widths 180 and 120 share a line at 300 available; at 299 they stack, and the size is 299 by
    // the sum of the heights.
    const bool inline_ = first.width() + second.width() <= available;
    const QSize size = inline_
        ? QSize(first.width() + second.width(), std::max(first.height(), second.height()))
        : QSize(available, first.height() + second.height());
    if (testOnly)
        return size;

    // A nested pair is given exactly its own width, so this centring only moves the outermost.
    const int left = rect.x() + (available - size.width()) / 2;
    const auto place = [](QLayoutItem *item, QPoint at, QSize memberSize) {
        if (item)
            item->setGeometry(QRect(at, memberSize));
    };
    if (inline_) {
        // Heights of 40 and 20 put the second member 10 pixels below the first one's top.
        place(m_items[0], { left, rect.y() + (size.height() - first.height()) / 2 }, first);
        place(m_items[1],
              { left + first.width(), rect.y() + (size.height() - second.height()) / 2 }, second);
    } else {
        // Stacked, the size is as wide as rect, so left equals rect.x() and both members start at
        // that edge.
        place(m_items[0], { left, rect.y() }, first);
        place(m_items[1], { left, rect.y() + first.height() }, second);
    }
    return size;
}

} // namespace toolkit
