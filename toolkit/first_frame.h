#pragma once

// Header only: the start-up benchmark's bare window, which links no toolkit, uses it too.

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QWidget>

#include <functional>

namespace toolkit {

// Calls action once the first frame is out: queued behind the first paint of a widget of window
// (of any window when none is given), which comes from the repaint that draws the frame and then
// flushes it to the screen. The filter is on the application, since a main window whose central
// widget covers it gets no paint event of its own.
class FirstFrame final : public QObject
{
public:
    explicit FirstFrame(std::function<void()> action, const QWidget *window = nullptr,
                        QObject *parent = nullptr)
        : QObject(parent)
        , m_action(std::move(action))
        , m_window(window)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()
            && (!m_window || static_cast<QWidget *>(watched)->window() == m_window)) {
            QCoreApplication::instance()->removeEventFilter(this);
            QMetaObject::invokeMethod(this, m_action, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_action;
    const QWidget *m_window;
};

} // namespace toolkit
