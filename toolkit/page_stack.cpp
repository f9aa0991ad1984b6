/*
 * Keeps the page states in a stack beside the stacked widget that shows their widgets; the last
 * entry of m_pages is the page on screen. A push mounts, stores, builds and then shows a page,
 * while a pop shows the page below before it destroys the top one. Shortcuts and the mouse's back
 * button both end in requestBack(), which leaves the pop to the event loop.
 */
#include "page_stack.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QShortcut>

namespace toolkit {

namespace {
constexpr int kTransitionMs = 250;
}

PageStack::PageStack(QWidget *parent)
    : QStackedWidget(parent)
{
    // The desktop's back requests: Alt+Left, the Back key, and the mouse's back button below.
    // Not Backspace, which edits text.
    for (const QKeySequence &keys :
         { QKeySequence(Qt::ALT | Qt::Key_Left), QKeySequence(Qt::Key_Back) }) {
        auto *shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, &PageStack::requestBack);
    }
    qApp->installEventFilter(this);
}

PageStack::~PageStack()
{
    qApp->removeEventFilter(this);
    // Top page first. Left to the destructors of the member and the base class, the states would
    // go before their widgets.
    while (!m_pages.empty()) {
        std::unique_ptr<State> page = std::move(m_pages.back());
        m_pages.pop_back();
        remove(std::move(page));
    }
}

PageStack *PageStack::of(const QWidget *widget)
{
    for (QWidget *w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto *stack = qobject_cast<PageStack *>(w))
            return stack;
    }
    return nullptr;
}

void PageStack::push(const View &view)
{
    push(view.createState());
}

void PageStack::push(std::unique_ptr<State> state)
{
    QWidget *page = state->mount();
    addWidget(page);
    m_pages.push_back(std::move(state));
    // The page is already a child of this stack, so code run by the build can find the stack with
    // of().
    m_pages.back()->buildIfNeeded();
    show(page);
}

bool PageStack::pop()
{
    if (m_pages.size() <= 1)
        return false;
    std::unique_ptr<State> leaving = std::move(m_pages.back());
    m_pages.pop_back();
    // The page below gets the focus back where it last was (QStackedLayout sees to it).
    show(m_pages.back()->widget());
    remove(std::move(leaving));
    return true;
}

void PageStack::remove(std::unique_ptr<State> page)
{
    // Widgets first, so that whatever they hold lets go before the state closes its resources.
    delete page->widget();
    page->dispose();
}

void PageStack::requestBack()
{
    QMetaObject::invokeMethod(this, &PageStack::pop, Qt::QueuedConnection);
}

void PageStack::show(QWidget *page)
{
    setCurrentWidget(page);
    // The bottom page does not fade in: depth() is 1 after the first push, and again when a pop
    // uncovers that page.
    if (!m_animated || depth() == 1 || !isVisible())
        return;
    auto *effect = new QGraphicsOpacityEffect(page);
    page->setGraphicsEffect(effect);
    // The effect owns its animation. A page shown again in mid-fade gets a new effect, and Qt then
    // deletes the old one together with its animation.
    auto *fade = new QPropertyAnimation(effect, "opacity", effect);
    fade->setDuration(kTransitionMs);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->setEasingCurve(QEasingCurve::OutCubic);
    connect(fade, &QPropertyAnimation::finished, page,
            [page] { page->setGraphicsEffect(nullptr); });
    fade->start();
}

bool PageStack::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress
        && static_cast<QMouseEvent *>(event)->button() == Qt::BackButton) {
        auto *widget = qobject_cast<QWidget *>(watched);
        // The filter sees the whole application's events. isAncestorOf() is false for the stack
        // itself, hence the first test, and for widgets of another window, so a click in a dialog
        // pops nothing.
        if (widget && (widget == this || isAncestorOf(widget))) {
            event->accept();
            requestBack();
            return true;
        }
    }
    return QStackedWidget::eventFilter(watched, event);
}

} // namespace toolkit
