#pragma once

#include "runtime/console_log.h"
#include "signup/endpoint.h"
#include "signup/exchange.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

class QThreadPool;

namespace signup {

// The sign-up exchange itself, with its endpoint: one HTTPS request per sign-up (libcurl on the
// event loop, OpenSSL). The application gets it from its module (module_contract.h); the tests
// and benchmarks link it. Its blocking work (the form body, the certificates, the warm-up) runs on
// workers, the program's file workers (runtime::fileWorkPool(), handed to the module through its
// entry): the module has no pool of its own.
class HttpsExchange final : public Exchange
{
public:
    HttpsExchange(Endpoint endpoint, QThreadPool *workers);

    // Where the sign-ups that start from now on go.
    void setEndpoint(Endpoint endpoint) { m_endpoint = std::move(endpoint); }

    // Posts one sign-up (e-mail, password and the picture's Base64 text, as a form) to the
    // endpoint and logs the outcome on console: for status 200 the answer's JSON in its text
    // form, then the status code; on any failure (connection, TLS, redirects, a short answer, a
    // server that stops answering, an answer that does not decode or parse) one entry with the
    // error's text and nothing else. Never throws and never logs the password. Each call uses an
    // HTTP client of its own, closed with its connection as soon as the answer is read or the
    // exchange failed. The endpoint is taken at the call: the task does not need this object.
    QCoro::Task<> inscription(QString email, QString password, QByteArray imageBase64,
                              runtime::Console console) override;

    // Sets libcurl and OpenSSL up and loads the trust store of the endpoint's CA file on a file
    // worker: the first sign-up then finds them made (the store is kept by its file's content).
    // A second call finds it all done.
    QFuture<void> warmUp() override;

private:
    Endpoint m_endpoint;
    QThreadPool *m_workers;
};

} // namespace signup
