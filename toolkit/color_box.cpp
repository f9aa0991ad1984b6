/*
 * Paints a one-colour rectangle, keeps an optional child stretched over it, and joins a left press
 * and the release after it into one signal through m_pressed.
 */
#include "color_box.h"

#include <QMouseEvent>
#include <QPainter>

namespace toolkit {

ColorBox::ColorBox(QColor color, QSize size, QWidget *parent)
    : QWidget(parent)
    , m_color(color)
    , m_size(size)
{
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

void ColorBox::setContent(QWidget *content)
{
    delete m_content;
    m_content = content;
    if (m_content) {
        m_content->setParent(this);
        // Clicks pass through the content to the box, so a child that handles the mouse cannot
        // swallow a tap.
        m_content->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_content->setGeometry(rect());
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
    // Qt sends the release to the widget that took the press, even from outside it; such a release
    // is no tap.
    const bool tap = m_pressed && event->button() == Qt::LeftButton
        && rect().contains(event->position().toPoint());
    m_pressed = false;
    if (tap)
        Q_EMIT tapped();
}

} // namespace toolkit
