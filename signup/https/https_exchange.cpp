#include "https_exchange.h"

#include "runtime/console_log.h"
#include "runtime/errors.h"
#include "runtime/secret.h"
#include "runtime/worker.h"
#include "signup/https/http_client.h"
#include "signup/https/library_setup.h"
#include "signup/https/tls_warm_up.h"
#include "signup/wire/answer.h"
#include "signup/wire/form_encoding.h"

#include <QScopeGuard>
#include <QUrl>
#include <QtConcurrent>

namespace signup {

namespace {

struct Prepared
{
    runtime::SecretBytes body;
    TrustStore trust;
};

// A large picture makes a body of tens of megabytes, and the system's certificates take tens of
// milliseconds to load: neither may stall the UI thread. The body is made in the Base64 text's
// own buffer when nothing else holds the text (a press's never is), so the two are not held
// side by side.
// An ordinary function on purpose: GCC 12 miscompiles an init-capture that moves a coroutine's
// parameter (the parameter keeps its data and releases it a second time).
QFuture<Prepared> prepareOnWorker(QThreadPool *workers, QString email, QString password,
                                  QByteArray imageBase64, QString caFile)
{
    return QtConcurrent::run(
        workers,
        [email = std::move(email), password = std::move(password), image = std::move(imageBase64),
         caFile = std::move(caFile)]() mutable {
            const auto forget = qScopeGuard([&password] { runtime::wipe(password); });
            return Prepared { signupFormBody(email, password, std::move(image)),
                              TrustStore::load(caFile) };
        });
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The answer to the sign-up, after at most five redirects: never from https to http; 307 and 308
// send the form again, 301, 302 and 303 turn the POST into a GET. Followed here, each hop a
// request of its own, rather than by libcurl: libcurl sends the headers it was given on every
// hop, so the form's Content-Type would ride on the GET that a 303 turns the POST into.
QCoro::Task<HttpResponse> signupAnswer(QUrl url, runtime::SecretBytes body, TrustStore trust,
                                       Timeouts timeouts)
{
    constexpr int maxRedirects = 5;
    HttpClient client(std::move(trust), timeouts);
    // Member by member: GCC 12 left the optional empty, now and then, when the request was
    // brace-initialised from the coroutine's parameter.
    HttpRequest request;
    request.url = url.toEncoded();
    request.formBody.emplace(std::move(body));
    for (int redirects = 0;; ++redirects) {
        HttpResponse response = co_await client.send(request);
        if (!isRedirect(response.status) || !response.location)
            co_return response;
        if (redirects == maxRedirects)
            throw runtime::Error(QStringLiteral("Too many redirects"));
        const QUrl target = url.resolved(QUrl::fromEncoded(*response.location, QUrl::StrictMode));
        if (!target.isValid()
            || (target.scheme() != QLatin1String("https")
                && target.scheme() != QLatin1String("http")))
            throw runtime::Error(QStringLiteral("Invalid redirect to \"%1\"")
                                     .arg(QString::fromLatin1(*response.location)));
        if (target.scheme() == QLatin1String("http"))
            throw runtime::Error(QStringLiteral("Insecure redirect"));
        if (response.status != 307 && response.status != 308)
            request.formBody.reset();
        url = target;
        request.url = url.toEncoded();
    }
}

// What the first sign-up of the process pays once, paid ahead. A failure is no one's to see yet:
// the sign-up meets it again and logs it.
void warmUpOnWorker(const QString &caFile)
{
    try {
        setUpLibraries();
        TrustStore::load(caFile);
        warmUpTls();
    } catch (...) {
        // Left to the sign-up.
    }
}

} // namespace

HttpsExchange::HttpsExchange(Endpoint endpoint, QThreadPool *workers)
    : m_endpoint(std::move(endpoint))
    , m_workers(workers)
{ }

QFuture<void> HttpsExchange::warmUp()
{
    return QtConcurrent::run(m_workers, warmUpOnWorker, m_endpoint.caFile);
}

QCoro::Task<> HttpsExchange::inscription(QString email, QString password, QByteArray imageBase64,
                                         runtime::Console console)
{
    // Taken before the task first waits: the rest does not need this object.
    const Endpoint endpoint = m_endpoint;
    QThreadPool *const workers = m_workers;
    try {
        const QUrl url = signupUrl(endpoint);
        Prepared prepared = co_await runtime::onWorker(
            prepareOnWorker(workers, std::move(email), std::move(password), std::move(imageBase64),
                            endpoint.caFile));
        // The client, and its connection, are gone once the answer is here.
        const HttpResponse response = co_await signupAnswer(
            url, std::move(prepared.body), std::move(prepared.trust), endpoint.timeouts);
        if (response.status == 200)
            console.logUtf8(answerText(response.contentType, response.body));
        console.log(QString::number(response.status));
    } catch (...) {
        console.log(runtime::errorText(std::current_exception()));
    }
}

} // namespace signup
