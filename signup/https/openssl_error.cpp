/*
 * Reduces the calling thread's OpenSSL error queue, read oldest entry first, to one text.
 */
#include "openssl_error.h"

#include <openssl/err.h>

#include <cstring>

namespace signup {

QString openSslReason()
{
    QString reason;
    while (const unsigned long code = ERR_get_error()) {
        if (ERR_SYSTEM_ERROR(code)) {
            // For a system error the reason code is the errno value.
            reason = QString::fromLocal8Bit(std::strerror(int(ERR_GET_REASON(code))));
            ERR_clear_error();
            break;
        }
        // An entry without text leaves the earlier one's reason standing.
        if (const char *text = ERR_reason_error_string(code))
            reason = QString::fromUtf8(text);
    }
    return reason.isEmpty() ? QStringLiteral("no reason given") : reason;
}

} // namespace signup
