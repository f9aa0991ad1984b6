/*
 * Turns exceptions into log text and keeps those thrown in event handlers from leaving notify().
 */
#include "errors.h"

#include "console_log.h"

#include <QUnhandledException>

namespace toolkit {

Error::Error(const QString &text)
    : std::runtime_error(text.toStdString())
{ }

// The exception's type is found by rethrowing it, so error must not be null. The wrapper is caught
// before std::exception, its base class, or its own text would be returned instead of that of the
// exception inside; the recursion also unwraps a wrapper within a wrapper.
QString errorText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const QUnhandledException &wrapped) {
        if (wrapped.exception())
            return errorText(wrapped.exception());
        return QStringLiteral("Unknown error");
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

void reportUnhandledError(const std::exception_ptr &error)
{
    consoleLog(errorText(error));
}

Application::Application(int &argc, char **argv)
    : QApplication(argc, argv)
{ }

bool Application::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        reportUnhandledError(std::current_exception());
        return false;
    }
}

} // namespace toolkit
