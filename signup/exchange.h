#pragma once

#include "runtime/console_log.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QString>

namespace signup {

// The sign-up as a page uses it, once the picture's text is made (picture_text.h): the exchange
// with the sign-up endpoint. Each implementation has its endpoint; the semantics are those of
// inscription() of the exchange itself (https/https_exchange.h). Called on the UI thread.
class Exchange
{
public:
    virtual ~Exchange() = default;

    // Posts one sign-up and logs its outcome on console. Never throws.
    virtual QCoro::Task<> inscription(QString email, QString password, QByteArray imageBase64,
                                      runtime::Console console) = 0;

    // Does ahead of time, off the calling thread, what the first sign-up would otherwise pay for
    // once (loading code, setting up libraries, reading certificates), so that it costs what the
    // later ones cost; the future ends when that is done. It returns at once and never fails
    // where anyone sees it: what went wrong is met again, and logged, by the sign-up that needs
    // it. Calls may come at any time, before or during sign-ups. None here: nothing to do.
    virtual QFuture<void> warmUp() { return QtFuture::makeReadyFuture(); }
};

} // namespace signup
