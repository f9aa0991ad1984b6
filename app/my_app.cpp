#include "my_app.h"

#include "my_home.h"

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
    };
}
