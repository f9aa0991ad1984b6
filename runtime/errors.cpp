#include "errors.h"

#include <QUnhandledException>

namespace runtime {

Error::Error(const QString &text)
    : std::runtime_error(text.toStdString())
{ }

std::exception_ptr unwrapped(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const QUnhandledException &wrapped) {
        if (wrapped.exception())
            return unwrapped(wrapped.exception());
    } catch (...) { }
    return error;
}

QString errorText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(unwrapped(error));
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

void reportUnhandledError(const std::exception_ptr &error, const Console &console)
{
    console.log(errorText(error));
}

} // namespace runtime
