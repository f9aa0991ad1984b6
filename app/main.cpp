#include "library_output.h"
#include "my_app.h"
#include "runtime/platform.h"

#include <QGuiApplication>

int main(int argc, char **argv)
{
    routeLibraryOutput();
    runtime::loadLibrariesOnlyFromInstall();
    QCoreApplication::setApplicationVersion(QStringLiteral(KORVADEL_VERSION));
    // The name of the installed desktop entry: the shell groups the window with it (Wayland's
    // app id) and shows its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(KORVADEL_APP_ID));
    const Services services;
    toolkit::runApp(argc, argv, MyApp(services), services.console);
}
