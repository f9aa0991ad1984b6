#include "my_app.h"

#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

// The window's icon, from the executable's resources. A QPixmap needs the application object,
// which runApp creates: hence a start-up function rather than a call in main. Each file is read
// as the PNG it is: a file given without its format makes Qt load every image-format plugin to
// ask each whether it reads it, before the first frame.
void setWindowIcon()
{
    QIcon icon;
    for (int size : { 16, 24, 32, 48, 64, 128, 256 }) {
        QImageReader reader(QStringLiteral(":/korvadel/korvadel-%1.png").arg(size), "png");
        reader.setAutoDetectImageFormat(false);
        icon.addPixmap(QPixmap::fromImage(reader.read()));
    }
    QGuiApplication::setWindowIcon(icon);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(setWindowIcon)

int main(int argc, char **argv)
{
#ifdef Q_OS_WIN
    SetConsoleOutputCP(CP_UTF8);
#endif
    QCoreApplication::setApplicationVersion(QStringLiteral(KORVADEL_VERSION));
    // The name of the installed desktop entry: the shell groups the window with it (Wayland's
    // app id) and shows its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(KORVADEL_APP_ID));
    return toolkit::runApp(argc, argv, MyApp());
}
