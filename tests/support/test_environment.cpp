#include "platform.h"

#include <QByteArray>
#include <QtGlobal>

// The Qt settings every test runs with, made before the test's application object exists. On
// Linux the tests draw offscreen, without a platform theme, so that no display is needed; on
// Windows they draw on the desktop's own platform, the one users get (under Wine, on its X
// display). Qt's messages, the test log's included, go to the standard streams that CTest reads:
// on Windows Qt otherwise sends them to the debugger when no console is attached. Set here rather
// than by CTest, since Wine hands the programs it runs no QT_ variable of the host's environment.
// A variable already set is left as it is.
namespace {

void setTestEnvironment()
{
    const auto byDefault = [](const char *name, const char *value) {
        if (!qEnvironmentVariableIsSet(name))
            qputenv(name, QByteArray(value));
    };
    if (testPlatform::drawsOffscreen()) {
        byDefault("QT_QPA_PLATFORM", "offscreen");
        byDefault("QT_QPA_PLATFORMTHEME", "");
    }
    byDefault("QT_FORCE_STDERR_LOGGING", "1");
    byDefault("QTEST_DISABLE_STACK_DUMP", "1");
}

} // namespace

Q_CONSTRUCTOR_FUNCTION(setTestEnvironment)
