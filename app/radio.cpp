/*
 * Builds the counter page: a value holder fills it and a round button floats above. A click adds 0
 * to the page state's stream, which feeds the holder, and the display state reads its number from
 * the holder and turns it into text. The page state owns the display state and drives it by hand:
 * mount, build, then dispose.
 */
#include "radio.h"

#include "toolkit/stream.h"
#include "toolkit/value_holder.h"

#include <QAbstractButton>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

constexpr int kFabSide = 56;
constexpr int kFabMargin = 16;
// Not 0, so the display starts with the plain text "1" and the first press visibly changes it.
constexpr int kInitialValue = 1;

// A round action button that floats over its parent's content, at the bottom trailing corner.
class FloatingActionButton final : public QAbstractButton
{
public:
    // The parent must not be null: it is filtered and measured here. The size is fixed before
    // place(), which subtracts it.
    explicit FloatingActionButton(QWidget *parent)
        : QAbstractButton(parent)
    {
        setFixedSize(kFabSide, kFabSide);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        // Repaints the button when the pointer enters or leaves, which the lighter fill in
        // paintEvent depends on.
        setAttribute(Qt::WA_Hover);
        parent->installEventFilter(this);
        place();
        raise();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parentWidget() && event->type() == QEvent::Resize)
            place();
        return QAbstractButton::eventFilter(watched, event);
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = palette().color(QPalette::Highlight);
        if (isDown())
            fill = fill.darker(120);
        else if (underMouse())
            fill = fill.lighter(110);
        p.setPen(QPen(fill.darker(130), 1));
        p.setBrush(fill);
        p.drawEllipse(disc());
        if (hasFocus()) {
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(palette().color(QPalette::HighlightedText), 2));
            p.drawEllipse(disc().adjusted(4, 4, -4, -4));
        }
    }

    // Only the disc takes clicks, not the corners of its square. With side 56 the centre is (28,
    // 28) and the radius 27.5: at (5, 5) the sum is 529 + 529 = 1058, above 756.25, so the press
    // misses.
    bool hitButton(const QPoint &pos) const override
    {
        const QPointF d = QPointF(pos) - disc().center();
        const qreal radius = disc().width() / 2;
        return d.x() * d.x() + d.y() * d.y() <= radius * radius;
    }

private:
    // The half-pixel inset keeps the one-pixel outline, centred on the edge, inside the widget.
    QRectF disc() const { return QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5); }

    void place()
    {
        const QWidget *host = parentWidget();
        // In an 800 by 640 parent the button's top left is at (728, 568).
        move(host->width() - kFabMargin - width(), host->height() - kFabMargin - height());
    }
};

class NextState final : public toolkit::State
{
protected:
    QWidget *createWidget() override
    {
        m_text = new QLabel;
        m_text->setObjectName(QStringLiteral("nextText"));
        m_text->setAlignment(Qt::AlignCenter);
        return m_text;
    }

    void build() override
    {
        // The lookup starts from the label, so the label must already sit under the holder when
        // this runs.
        const int value = toolkit::ValueHolder<int>::of(m_text)->watch(this);
        m_text->setText(value == 0 ? QStringLiteral("AHAHAHHAHA 0") : QString::number(value));
    }

private:
    QLabel *m_text = nullptr;
};

class RadioAppState final : public toolkit::State
{
public:
    toolkit::StreamController<int> valueController;

    void pushZero() { valueController.add(0); }

protected:
    QWidget *createWidget() override
    {
        auto *page = new QWidget;
        page->setObjectName(QStringLiteral("radioApp"));
        auto *layout = new QVBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
        m_holder = new toolkit::ValueHolder<int>(kInitialValue, page);
        m_holder->setObjectName(QStringLiteral("valueHolder"));
        m_holder->setChild(m_next->mount());
        layout->addWidget(m_holder);

        auto *fab = new FloatingActionButton(page);
        fab->setObjectName(QStringLiteral("pushZeroButton"));
        fab->setAccessibleName(QStringLiteral("Ajouter 0"));
        QObject::connect(fab, &QAbstractButton::clicked, this, &RadioAppState::pushZero);
        return page;
    }

    void build() override
    {
        m_holder->setStream(valueController.stream());
        m_next->buildIfNeeded();
    }

    void disposeState() override
    {
        // The display lets go before its source of values closes.
        m_next->dispose();
        valueController.close();
    }

private:
    // The display's state; its widget is the holder's child.
    const std::unique_ptr<toolkit::State> m_next = Next().createState();
    toolkit::ValueHolder<int> *m_holder = nullptr;
};

} // namespace

std::unique_ptr<toolkit::State> RadioApp::createState() const
{
    return std::make_unique<RadioAppState>();
}

std::unique_ptr<toolkit::State> Next::createState() const
{
    return std::make_unique<NextState>();
}
