// The application as app/main.cpp starts it (the root view through toolkit::AppWindow, shown,
// event loop), with one addition: it reports and quits at its first painted frame.

#include "bench_startup_report.h"

#include "app/my_app.h"
#include "toolkit/application.h"

int main(int argc, char **argv)
{
    toolkit::Application app(argc, argv);
    toolkit::AppWindow window { MyApp() };
    bench::FirstFrameReport report;
    app.installEventFilter(&report);
    window.show();
    return app.exec();
}
