#include "my_app.h"

#include "my_home.h"

toolkit::AppConfig MyApp::build() const
{
    return {
        .title = QStringLiteral("korVadel"),
        .home = [] { return std::make_unique<MyHome>(); },
        .locale = QLocale(QLocale::English, QLocale::UnitedStates),
        // Wide enough for the square group's one-line arrangement.
        .initialSize = QSize(800, 640),
    };
}
