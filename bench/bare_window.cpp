// The start-up benchmark's reference: a bare Qt Widgets window of the application's size,
// shown, quitting after its first painted frame.

#include "bench_startup_report.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(800, 640);
    bench::FirstFrameReport report;
    app.installEventFilter(&report);
    window.show();
    return app.exec();
}
