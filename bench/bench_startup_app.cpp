// The application exactly as users start it (app/main.cpp, its identity and its window icon,
// built by the same CMake function), with one addition: it reports and quits at its first painted
// frame.

#include "bench_startup_report.h"

#include <QCoreApplication>

namespace {

void reportFirstFrame()
{
    auto *report = new bench::FirstFrameReport(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(report);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(reportFirstFrame)
