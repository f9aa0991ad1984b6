#pragma once

#include "runtime/console_log.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QFuture>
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

    // Does ahead of time, off the calling thread, what the first sign-up would otherwise pay for
    // once (loading code, setting up libraries, reading certificates), so that it costs what the
    // later ones cost; the future ends when that is done. It never fails where anyone sees it:
    // what went wrong is met again, and logged, by the sign-up that needs it. Calls may come
    // from any thread, at any time, before or during sign-ups. None here: nothing to do.
    virtual QFuture<void> warmUp() { return QtFuture::makeReadyFuture(); }
};

} // namespace signup
