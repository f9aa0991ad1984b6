// The application exactly as users start it (app/main.cpp, its identity and its window icon,
// built by the same CMake function), with one addition: it reports and quits at its first painted
// frame.

#include "bench_startup_report.h"

namespace {

void reportFirstFrame()
{
    bench::reportAtFirstFrame();
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(reportFirstFrame)
