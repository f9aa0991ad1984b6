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

QString overCap()
{
    return QStringLiteral("The answer is larger than the %1 MiB allowed")
        .arg(HttpClient::maxBodyBytes >> 20);
}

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

HttpClient::HttpClient(TrustStore trust, Timeouts timeouts)
    : m_trust(std::move(trust))
    , m_timeouts(timeouts)
    , m_multi(*this)
    , m_easy(curl_easy_init())
    , m_idle(timeouts.idle)
{
    if (!m_easy)
        throw runtime::Error(QStringLiteral("The HTTP client could not be created"));
    m_idleTimer.setSingleShot(true);
    QObject::connect(&m_idleTimer, &QTimer::timeout, &m_context, [this] { checkIdle(); });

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
    m_headDone = false;
    m_decoder.reset();
    m_kept = {};
    m_received = 0;
    m_droppedPastCap = false;
    m_failure.reset();
    m_result = CURLE_OK;
    m_errorText[0] = '\0';
    const QByteArray url = request.url; // NUL-terminated; libcurl keeps a copy
    setOption(m_easy.get(), CURLOPT_URL, url.constData());
    if (request.formBody) {
        m_body = std::move(*request.formBody);
        setOption(m_easy.get(), CURLOPT_POSTFIELDS, m_body.bytes().constData());
        setOption(m_easy.get(), CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(m_body.bytes().size()));
        setOption(m_easy.get(), CURLOPT_HTTPHEADER, m_postHeaders.get());
    } else {
        m_body = {};
        setOption(m_easy.get(), CURLOPT_HTTPGET, 1L);
        setOption(m_easy.get(), CURLOPT_HTTPHEADER, m_getHeaders.get());
    }
    m_multi.add(m_easy.get());
    m_running = true;
    m_idle.start(IdleRule::Clock::now());
    m_idleTimer.start(int(m_timeouts.idle.count()));
}

// Takes the easy handle out of the multi handle, which closes its connection if still open,
// and resumes the waiting request from the event loop, out of libcurl's call stack.
void HttpClient::ended()
{
    if (!m_running)
        return;
    m_running = false;
    m_idleTimer.stop();
    if (const std::optional<QString> complaint = m_multi.remove(m_easy.get());
        complaint && !m_failure)
        m_failure = complaint;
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
    if (!m_failure)
        m_failure = reason;
    ended();
}

HttpResponse HttpClient::outcome()
{
    m_body = {};
    const std::unique_ptr<BodyDecoder> decoded = std::move(m_decoder);
    if (m_failure)
        throw runtime::Error(*m_failure);
    // A dropped body cut off past the cap is no failure: its status stands.
    if (m_result != CURLE_OK && !m_droppedPastCap)
        throw runtime::Error(
            QString::fromUtf8(m_errorText[0] ? m_errorText : curl_easy_strerror(m_result)));
    if (decoded)
        decoded->finish();
    HttpResponse response;
    response.status = int(responseCode(m_easy.get()));
    response.contentType = lastHeader(m_easy.get(), "Content-Type");
    response.location = lastHeader(m_easy.get(), "Location");
    response.body = std::exchange(m_kept, {});
    return response;
}

void HttpClient::active()
{
    m_idle.moved(IdleRule::Clock::now());
}

void HttpClient::finished(CURLcode result)
{
    if (!m_running)
        return;
    m_result = result;
    ended();
}

void HttpClient::broke(const QString &reason)
{
    endWith(reason);
}

void HttpClient::checkIdle()
{
    const std::optional<std::chrono::milliseconds> wait =
        m_idle.check(IdleRule::Clock::now(), [this] { return m_multi.sentMeanwhile(); });
    if (wait)
        return m_idleTimer.start(int(wait->count()));
    endWith(QStringLiteral("The server stopped answering: nothing came or went for %1 s")
                .arg(double(m_timeouts.idle.count()) / 1000));
}

// At the blank line that ends a head; false ends the transfer.
bool HttpClient::headEnded()
{
    try {
        const long status = responseCode(m_easy.get());
        if (status < 200)
            return true; // informational: the final answer follows
        m_headDone = true;
        if (status != 200)
            return true;
        // Codings are lists: each occurrence adds the codings applied after the earlier ones.
        QList<QByteArray> codings;
        for (const char *name : { "Content-Encoding", "Transfer-Encoding" })
            for (const QByteArray &value : headerValues(m_easy.get(), name))
                appendCodings(codings, value);
        m_decoder = std::make_unique<BodyDecoder>(codings);
    } catch (const runtime::Error &error) {
        m_failure = QString::fromUtf8(error.what());
        return false;
    }
    return true;
}

// Keeps a piece of a 200's decoded body; false past the cap.
bool HttpClient::keep(QByteArrayView piece)
{
    if (m_kept.size() + piece.size() > maxBodyBytes) {
        m_failure = overCap();
        return false;
    }
    // Grown by doubling, but never past the cap: a buffer that grows holds its old and new
    // place for a moment.
    if (m_kept.size() + piece.size() > m_kept.capacity())
        m_kept.reserve(
            std::min(maxBodyBytes, std::max(2 * m_kept.capacity(), m_kept.size() + piece.size())));
    m_kept.append(piece);
    return true;
}

size_t HttpClient::onHeader(char *data, size_t size, size_t count, void *self)
{
    auto *client = static_cast<HttpClient *>(self);
    const QByteArrayView line(data, qsizetype(size * count));
    // A new answer begins (an informational one, or the final one): only the last counts.
    if (line.startsWith("HTTP/"))
        client->m_headDone = false;
    // Trailers after a chunked body change nothing about how it was to be read.
    else if (!client->m_headDone && line.trimmed().isEmpty() && !client->headEnded())
        return 0;
    return line.size();
}

size_t HttpClient::onBody(char *data, size_t size, size_t count, void *self)
{
    auto *client = static_cast<HttpClient *>(self);
    const qsizetype length = qsizetype(size * count);
    client->m_received += length;
    if (!client->m_decoder) {
        // Another status than 200: the body is dropped as it comes, whatever its coding. Past
        // the cap, reading stops and the connection closes; the answer still counts.
        if (client->m_received > maxBodyBytes) {
            client->m_droppedPastCap = true;
            return CURL_WRITEFUNC_ERROR;
        }
        return size_t(length);
    }
    // Coded data that decodes to nothing is bounded as well.
    if (client->m_received > maxBodyBytes) {
        client->m_failure = overCap();
        return CURL_WRITEFUNC_ERROR;
    }
    try {
        if (!client->m_decoder->decode(
                QByteArrayView(data, length),
                [client](QByteArrayView piece) { return client->keep(piece); }))
            return CURL_WRITEFUNC_ERROR;
    } catch (const runtime::Error &error) {
        client->m_failure = QString::fromUtf8(error.what());
        return CURL_WRITEFUNC_ERROR;
    }
    return size_t(length);
}

} // namespace signup
