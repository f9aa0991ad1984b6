/*
 * Provides a text binding, a title row, a coloured tap area and a camera icon. Text changes travel
 * by signals and stop once both sides agree. The tap area remembers a left press until the release
 * decides whether it was a tap. The icon comes from the theme or is painted here.
 */
#include "widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>

namespace toolkit {

void TextController::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    Q_EMIT textChanged(m_text);
}

void bindField(QLineEdit *field, TextController *controller)
{
    field->setText(controller->text());
    QObject::connect(field, &QLineEdit::textChanged, controller, &TextController::setText);
    QObject::connect(controller, &TextController::textChanged, field, [field](const QString &text) {
        // Text typed in the field comes back here already equal; setting it again would move the
        // cursor to the end.
        if (field->text() != text)
            field->setText(text);
    });
}

TopBar::TopBar(QWidget *parent)
    : QFrame(parent)
    , m_title(new QLabel(this))
    , m_layout(new QHBoxLayout(this))
{
    setObjectName(QStringLiteral("topBar"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
    setFrameShape(QFrame::StyledPanel);
    m_title->setObjectName(QStringLiteral("title"));
    QFont font = m_title->font();
    font.setPointSizeF(font.pointSizeF() * 1.4);
    m_title->setFont(font);
    m_layout->setContentsMargins(16, 8, 8, 8);
    m_layout->addWidget(m_title);
    m_layout->addStretch();
}

void TopBar::setTitle(const QString &title)
{
    m_title->setText(title);
    m_title->setAccessibleName(title);
}

void TopBar::addAction(QWidget *button)
{
    m_layout->addWidget(button);
}

ColorBox::ColorBox(QColor color, QSize size, QWidget *parent)
    : QWidget(parent)
    , m_color(color)
    , m_size(size)
{
    // Maximum lets a layout narrow the box below its size hint but not widen it; Fixed holds the
    // height.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

void ColorBox::setContent(QWidget *content)
{
    delete m_content;
    m_content = content;
    if (m_content) {
        m_content->setParent(this);
        // Mouse events pass through the content to the box, so a tap on the content still counts.
        m_content->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_content->setGeometry(rect());
        // A child given to a parent that is already visible stays hidden until shown.
        m_content->show();
    }
}

void ColorBox::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), m_color);
}

void ColorBox::resizeEvent(QResizeEvent *)
{
    if (m_content)
        m_content->setGeometry(rect());
}

void ColorBox::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton;
    event->setAccepted(m_pressed);
}

void ColorBox::mouseReleaseEvent(QMouseEvent *event)
{
    // The release arrives here even when the pointer has left the box, so its position decides:
    // dragging out cancels the tap.
    const bool tap = m_pressed && event->button() == Qt::LeftButton
        && rect().contains(event->position().toPoint());
    m_pressed = false;
    if (tap)
        Q_EMIT tapped();
}

} // namespace toolkit

namespace toolkit {

namespace {
QPixmap drawnCamera(int side)
{
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The shapes below use a 24-unit grid: at side 48 the scale is 2, so the 20-unit body spans 40
    // pixels.
    p.scale(side / 24.0, side / 24.0);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x42, 0x42, 0x42));
    p.drawRoundedRect(QRectF(2, 6, 20, 14), 2.5, 2.5);
    p.drawRect(QRectF(8, 3.5, 8, 3));
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(12, 13), 4.6, 4.6);
    p.setBrush(QColor(0x42, 0x42, 0x42));
    p.drawEllipse(QPointF(12, 13), 3.0, 3.0);
    return pixmap;
}
} // namespace

QIcon cameraIcon()
{
    QIcon icon = QIcon::fromTheme(QStringLiteral("camera-photo"));
    if (!icon.isNull())
        return icon;
    for (int side : { 16, 24, 32, 48, 64 })
        icon.addPixmap(drawnCamera(side));
    return icon;
}

} // namespace toolkit
