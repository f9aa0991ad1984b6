#include "http_client.h"

#include "runtime/errors.h"
#include "signup/https/curl_result.h"
#include "signup/https/library_setup.h"
#include "signup/https/tls_hooks.h"
#include "signup/signup_config.h"
#include "signup/wire/content_coding.h"

#include <QScopeGuard>

namespace signup {

namespace {

// korVadel/<version> libcurl/<version>: this build's version, and the libcurl that runs.
QByteArray userAgent()
{
    return QByteArray("korVadel/") + build::version + " libcurl/"
        + curl_version_info(CURLVERSION_NOW)->version;
}

// Every value of the final answer's header name, in the order they came (neither an
// informational answer's nor a trailer).
QList<QByteArray> headerValues(CURL *easy, const char *name)
{
    QList<QByteArray> values;
    for (size_t index = 0;; ++index) {
        curl_header *header = nullptr;
        const CURLHcode code = curl_easy_header(easy, name, index, CURLH_HEADER, -1, &header);
        if (code == CURLHE_MISSING || code == CURLHE_NOHEADERS)
            return values;
        if (code != CURLHE_OK)
            throw runtime::Error(
                QStringLiteral("libcurl could not give the answer's %1 header (error %2)")
                    .arg(QLatin1StringView(name))
                    .arg(int(code)));
        values.append(QByteArray(header->value));
        if (index + 1 == header->amount)
            return values;
    }
}

// A header that comes more than once: the last occurrence alone counts.
std::optional<QByteArray> lastHeader(CURL *easy, const char *name)
{
    const QList<QByteArray> values = headerValues(easy, name);
    return values.isEmpty() ? std::nullopt : std::optional(values.last());
}

long responseCode(CURL *easy)
{
    long status = 0;
    check(curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status));
    return status;
}

} // namespace

HttpClient::LibrariesSetUp::LibrariesSetUp()
{
    setUpLibraries();
}

HttpClient::HttpClient(TrustStore trust, Timeouts timeouts, TransferSenses *senses)
    : m_trust(std::move(trust))
    , m_timeouts(timeouts)
    , m_systemSenses(senses ? nullptr : systemSenses())
    , m_senses(senses ? *senses : *m_systemSenses)
    , m_multi(*this, m_senses)
    , m_easy(curl_easy_init())
{
    if (!m_easy)
        throw runtime::Error(QStringLiteral("The HTTP client could not be created"));

    setOption(m_easy.get(), CURLOPT_ERRORBUFFER, m_errorText);
    setOption(m_easy.get(), CURLOPT_NOSIGNAL, 1L);
    setOption(m_easy.get(), CURLOPT_PROTOCOLS_STR, "https");
    setOption(m_easy.get(), CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    // A connection serves one request and is closed after its answer: libcurl re-sends a
    // request by itself only on a connection it reuses.
    setOption(m_easy.get(), CURLOPT_FORBID_REUSE, 1L);
    setOption(m_easy.get(), CURLOPT_FRESH_CONNECT, 1L);
    // TCP connection and TLS handshake; the idle limit is ours (checkIdle), and there is no
    // total one.
    setOption(m_easy.get(), CURLOPT_CONNECTTIMEOUT_MS, long(timeouts.connect.count()));
    // Nothing from the environment: no proxy for any host (*_proxy, ALL_PROXY and NO_PROXY are
    // not read), no credentials from a .netrc.
    setOption(m_easy.get(), CURLOPT_PROXY, "");
    setOption(m_easy.get(), CURLOPT_NOPROXY, "*");
    setOption(m_easy.get(), CURLOPT_NETRC, long(CURL_NETRC_IGNORED));
    setOption(m_easy.get(), CURLOPT_USERAGENT, userAgent().constData());
    // Bodies are decoded here, and only a 200's: libcurl passes them on as they came. The
    // codings offered are those BodyDecoder reads.
    setOption(m_easy.get(), CURLOPT_HTTP_CONTENT_DECODING, 0L);
    setOption(m_easy.get(), CURLOPT_HEADERFUNCTION, &HttpClient::onHeader);
    setOption(m_easy.get(), CURLOPT_HEADERDATA, this);
    setOption(m_easy.get(), CURLOPT_WRITEFUNCTION, &HttpClient::onBody);
    setOption(m_easy.get(), CURLOPT_WRITEDATA, this);
    setTlsHooks(m_easy.get(), m_trust);

    const QByteArray accept = QByteArray("Accept-Encoding: ") + kAcceptedCodings;
    append(m_getHeaders, accept.constData());
    append(m_postHeaders, accept.constData());
    append(m_postHeaders, "content-type: application/x-www-form-urlencoded; charset=utf-8");
    // The body goes whole with its length: no Expect: 100-continue first.
    append(m_postHeaders, "Expect:");
}

// A failure of the multi handle here is a programming error (a handle that is not what it
// should be): nothing is left to do about it but let go. The easy handle goes before the multi
// handle.
HttpClient::~HttpClient()
{
    m_senses.stopWaking();
    if (m_running) {
        [[maybe_unused]] const std::optional<QString> complaint = m_multi.remove(m_easy.get());
        Q_ASSERT(!complaint);
    }
}

void HttpClient::append(HeaderList &list, const char *header)
{
    curl_slist *longer = curl_slist_append(list.get(), header);
    if (!longer)
        throw runtime::Error(QStringLiteral("The HTTP client could not be created"));
    static_cast<void>(list.release());
    list.reset(longer);
}

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request)
{
    if (m_busy)
        throw runtime::Error(
            QStringLiteral("The HTTP client is sending a request already: one at a time"));
    m_busy = true;
    const auto done = qScopeGuard([this] { m_busy = false; });
    start(std::move(request));
    co_await Completion { this };
    co_return outcome();
}

void HttpClient::start(HttpRequest request)
{
    m_transfer.emplace(
        Transfer { request.formBody ? std::move(*request.formBody) : runtime::SecretBytes(),
                   AnswerReader(maxBodyBytes),
                   IdleRule(m_timeouts.idle),
                   {} });
    const QByteArray url = request.url; // NUL-terminated; libcurl keeps a copy
    setOption(m_easy.get(), CURLOPT_URL, url.constData());
    if (request.formBody) {
        const QByteArray &body = m_transfer->body.bytes();
        setOption(m_easy.get(), CURLOPT_POSTFIELDS, body.constData());
        setOption(m_easy.get(), CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
        setOption(m_easy.get(), CURLOPT_HTTPHEADER, m_postHeaders.get());
    } else {
        setOption(m_easy.get(), CURLOPT_HTTPGET, 1L);
        setOption(m_easy.get(), CURLOPT_HTTPHEADER, m_getHeaders.get());
    }
    m_multi.add(m_easy.get());
    m_running = true;
    m_transfer->idle.start(m_senses.now());
    m_senses.wakeIn(m_timeouts.idle, [this] { checkIdle(); });
}

// Takes the easy handle out of the multi handle, which closes its connection if still open,
// and resumes the waiting request from the event loop, out of libcurl's call stack.
void HttpClient::ended()
{
    if (!m_running)
        return;
    m_running = false;
    m_senses.stopWaking();
    if (const std::optional<QString> complaint = m_multi.remove(m_easy.get()))
        m_transfer->answer.fail(*complaint);
    QMetaObject::invokeMethod(
        &m_context,
        [this] {
            if (const std::coroutine_handle<> handle = std::exchange(m_waiting, {}))
                handle.resume();
        },
        Qt::QueuedConnection);
}

void HttpClient::endWith(const QString &reason)
{
    if (!m_running)
        return;
    m_transfer->answer.fail(reason);
    ended();
}

// The transfer's state goes with it, the request's secret body first of all.
HttpResponse HttpClient::outcome()
{
    Transfer transfer = *std::exchange(m_transfer, std::nullopt);
    HttpResponse response;
    response.body = transfer.answer.finish(transfer.libraryFailure);
    response.status = int(responseCode(m_easy.get()));
    response.contentType = lastHeader(m_easy.get(), "Content-Type");
    response.location = lastHeader(m_easy.get(), "Location");
    return response;
}

// Only while a transfer runs: a socket's last event may come after its end.
void HttpClient::active()
{
    if (m_running)
        m_transfer->idle.moved(m_senses.now());
}

void HttpClient::finished(CURLcode result)
{
    if (!m_running)
        return;
    if (result != CURLE_OK)
        m_transfer->libraryFailure =
            QString::fromUtf8(m_errorText[0] ? m_errorText : curl_easy_strerror(result));
    ended();
}

void HttpClient::broke(const QString &reason)
{
    endWith(reason);
}

void HttpClient::checkIdle()
{
    const std::optional<std::chrono::milliseconds> wait =
        m_transfer->idle.check(m_senses.now(), [this] { return m_multi.sentMeanwhile(); });
    if (wait)
        return m_senses.wakeIn(*wait, [this] { checkIdle(); });
    endWith(QStringLiteral("The server stopped answering: nothing came or went for %1 s")
                .arg(double(m_timeouts.idle.count()) / 1000));
}

size_t HttpClient::onHeader(char *data, size_t size, size_t count, void *self)
{
    auto *client = static_cast<HttpClient *>(self);
    CURL *easy = client->m_easy.get();
    const QByteArrayView line(data, qsizetype(size * count));
    const AnswerReader::Head head { [easy] { return responseCode(easy); },
                                    [easy](const char *name) { return headerValues(easy, name); } };
    return client->m_transfer->answer.headerLine(line, head) ? line.size() : 0;
}

size_t HttpClient::onBody(char *data, size_t size, size_t count, void *self)
{
    auto *client = static_cast<HttpClient *>(self);
    const QByteArrayView piece(data, qsizetype(size * count));
    return client->m_transfer->answer.bodyPiece(piece) ? size_t(piece.size())
                                                       : CURL_WRITEFUNC_ERROR;
}

} // namespace signup
