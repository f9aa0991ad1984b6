#pragma once

#include "runtime/console_log.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

namespace signup {

// The sign-up as a page uses it: the picture's text, then the exchange with the sign-up
// endpoint. Each implementation has its endpoint; the semantics are those of readFileBase64()
// and inscription() of the exchange itself (https/https_exchange.h).
class Exchange
{
public:
    virtual ~Exchange() = default;

    // The whole file at path as standard padded Base64. Throws runtime::Error when the file
    // cannot be read.
    virtual QCoro::Task<QByteArray> readFileBase64(QString path) = 0;

    // Posts one sign-up and logs its outcome on console. Never throws.
    virtual QCoro::Task<> inscription(QString email, QString password, QByteArray imageBase64,
                                      runtime::Console console) = 0;
};

} // namespace signup
