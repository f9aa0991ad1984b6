#include "my_app.h"

#include "my_home.h"

#include <QFile>
#include <QImageReader>
#include <QPixmap>

namespace {

// The window's icon, from the executable's resources (app/CMakeLists.txt; a test's executable has
// none, and its window no icon). Each file is read as the PNG it is: a file given without its
// format makes Qt load every image-format plugin to ask each whether it reads it. (The desktop
// entry's icon, in the menu, is a file of its own.)
QIcon windowIcon()
{
    QIcon icon;
    for (int size : { 16, 24, 32, 48, 64, 128, 256 }) {
        const QString file = QStringLiteral(":/korvadel/korvadel-%1.png").arg(size);
        if (!QFile::exists(file))
            continue;
        QImageReader reader(file, "png");
        reader.setAutoDetectImageFormat(false);
        icon.addPixmap(QPixmap::fromImage(reader.read()));
    }
    return icon;
}

} // namespace

MyApp::MyApp(Services services)
    : m_services(std::move(services))
{ }

toolkit::AppConfig MyApp::build() const
{
    return {
        .title = QStringLiteral("korVadel"),
        .home = [services = m_services] { return std::make_unique<MyHome>(services); },
        .locale = QLocale(QLocale::English, QLocale::UnitedStates),
        // Wide enough for the square group's one-line arrangement.
        .initialSize = QSize(800, 640),
        .icon = windowIcon,
        // The exchange's module and certificates, loaded while the user fills the form: the
        // first press then costs what the later ones do, and the start what a plain form's does.
        // The picker's libraries first, on the same thread: a module's load held up by a slow
        // disk then cannot keep the picker from opening.
        .afterFirstFrame =
            [picker = m_services.picker, exchange = m_services.exchange] {
                picker->warmUp();
                exchange->warmUp();
            },
        .workAfterClose = workAfterClose,
    };
}
