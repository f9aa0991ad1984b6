#pragma once

#include <QColor>
#include <QFrame>
#include <QIcon>
#include <QObject>
#include <QString>

class QLabel;
class QLineEdit;
class QHBoxLayout;

namespace toolkit {

// Holds the current text of an input field. It outlives the widgets that show it, so typed
// text survives every rebuild; the field and the program both read and write it.
class TextController : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    QString text() const { return m_text; }
    void setText(const QString &text);
Q_SIGNALS:
    void textChanged(const QString &text);

private:
    QString m_text;
};

// Keeps field and controller showing the same text, both ways.
void bindField(QLineEdit *field, TextController *controller);

// A page's top bar: the title at the leading side, action buttons at the trailing side.
class TopBar : public QFrame
{
    Q_OBJECT
public:
    explicit TopBar(QWidget *parent = nullptr);
    void setTitle(const QString &title);
    void addAction(QWidget *button);

private:
    QLabel *m_title;
    QHBoxLayout *m_layout;
};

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

namespace toolkit {
// The theme's camera icon where the platform has one, otherwise a small drawn camera.
QIcon cameraIcon();
} // namespace toolkit
