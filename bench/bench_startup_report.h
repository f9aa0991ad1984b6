#pragma once

// What both start-up programs do at their first painted frame: print their resident size and
// quit. The benchmark's clock stops when it reads that line.

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QObject>

#include "support/proc_status.h"

#include <cstdio>

namespace bench {

// Installed on the application: the first paint event of any widget comes from the repaint that
// draws the window's first frame and then flushes it to the screen. (A main window whose central
// widget covers it gets no paint event of its own, hence not a filter on the window alone.) The
// report is queued behind that repaint, so it runs once the frame is out.
class FirstFrameReport : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_seen && event->type() == QEvent::Paint && watched->isWidgetType()) {
            m_seen = true;
            QMetaObject::invokeMethod(this, &FirstFrameReport::report, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void report()
    {
        std::printf("frame %lld\n", proc::residentKiB());
        std::fflush(stdout);
        QCoreApplication::quit();
    }

    bool m_seen = false;
};

} // namespace bench
