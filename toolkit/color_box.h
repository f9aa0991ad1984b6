#pragma once

#include <QColor>
#include <QSize>
#include <QWidget>

namespace toolkit {

// A box of one colour with a fixed size hint. Given less width than that, it narrows and keeps
// its height. An optional content widget fills it. A press-and-release inside is a tap.
class ColorBox : public QWidget
{
    Q_OBJECT
public:
    ColorBox(QColor color, QSize size, QWidget *parent = nullptr);
    QSize sizeHint() const override { return m_size; }
    QSize minimumSizeHint() const override { return { 0, m_size.height() }; }

    // Takes ownership; replaces (and deletes) an earlier content widget.
    void setContent(QWidget *content);
    QWidget *content() const { return m_content; }

Q_SIGNALS:
    void tapped();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QColor m_color;
    QSize m_size;
    QWidget *m_content = nullptr;
    bool m_pressed = false;
};

} // namespace toolkit
