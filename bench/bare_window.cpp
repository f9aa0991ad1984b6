// The start-up benchmark's reference: a bare Qt Widgets window of the application's size,
// shown, quitting after its first painted frame. With --text it also shows one line of text,
// which makes Qt load its font database before that frame, as any page with text does.

#include "bench_startup_report.h"

#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <cstring>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(800, 640);
    if (argc > 1 && std::strcmp(argv[1], "--text") == 0)
        new QLabel(QStringLiteral("Adresse e-mail"), &window);
    bench::reportAtFirstFrame();
    window.show();
    return app.exec();
}
