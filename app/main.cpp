#include "my_app.h"
#include "runtime/platform.h"

#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>

namespace {

// The window's icon, from the executable's resources. Each file is read as the PNG it is: a file
// given without its format makes Qt load every image-format plugin to ask each whether it reads
// it.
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

// Sets the window icon once the first frame is out: reading seven pictures would hold that
// frame back by milliseconds, while the window, the task switcher and the shell take the icon
// when it comes, a moment later. (The desktop entry's icon, in the menu, is a file of its own.)
class IconAfterFirstFrame final : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            QCoreApplication::instance()->removeEventFilter(this);
            // Queued behind the repaint that draws the frame and flushes it to the screen, and
            // then once more, behind whatever else waited for that frame.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    QMetaObject::invokeMethod(
                        this,
                        [this] {
                            setWindowIcon();
                            deleteLater();
                        },
                        Qt::QueuedConnection);
                },
                Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }
};

// A start-up function: the filter needs the application object, which runApp creates.
void setWindowIconAfterFirstFrame()
{
    QCoreApplication *app = QCoreApplication::instance();
    app->installEventFilter(new IconAfterFirstFrame(app));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(setWindowIconAfterFirstFrame)

int main(int argc, char **argv)
{
    runtime::loadLibrariesOnlyFromInstall();
    QCoreApplication::setApplicationVersion(QStringLiteral(KORVADEL_VERSION));
    // The name of the installed desktop entry: the shell groups the window with it (Wayland's
    // app id) and shows its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(KORVADEL_APP_ID));
    return toolkit::runApp(argc, argv, MyApp());
}
