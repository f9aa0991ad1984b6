#include "http_client.h"

#include "runtime/errors.h"
#include "signup/exchange/network_setup.h"
#include "signup/signup_config.h"
#include "signup/wire/content_coding.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <curl/curl.h>

#if defined(Q_OS_LINUX)
#include <linux/sockios.h>
#include <sys/ioctl.h>
#elif defined(Q_OS_WIN)
#include <mstcpip.h>
#include <winsock2.h>
#endif

#include <climits>
#include <coroutine>
#include <map>

namespace signup {

namespace {

void checkMulti(CURLMcode code)
{
    if (code != CURLM_OK)
        throw runtime::Error(QString::fromUtf8(curl_multi_strerror(code)));
}

QString overCap()
{
    return QStringLiteral("The answer is larger than the %1 MiB allowed")
        .arg(HttpClient::maxBodyBytes >> 20);
}

// A mark of what a socket's kernel side has got across so far, where the system tells (Linux):
// it changes while bytes handed over earlier leave, as the last megabytes of an upload that
// libcurl has written whole do. Elsewhere the socket's readiness alone shows movement; send
// buffers sized to the link (Windows') hold a few round trips' worth.
std::optional<quint64> sentMark(curl_socket_t socket)
{
#ifdef Q_OS_LINUX
    // Bytes written and not yet acknowledged by the other side.
    int queued = 0;
    if (ioctl(socket, SIOCOUTQ, &queued) == 0)
        return quint64(queued);
#else
    Q_UNUSED(socket);
#endif
    return std::nullopt;
}

// korVadel/<version> libcurl/<version>: this build's version, and the libcurl that runs.
QByteArray userAgent()
{
    return QByteArray("korVadel/") + build::version + " libcurl/"
        + curl_version_info(CURLVERSION_NOW)->version;
}

} // namespace

struct HttpClient::Private
{
    Private(TrustStore store, Timeouts limits)
        : trust(std::move(store))
        , timeouts(limits)
    { }
    Private(const Private &) = delete;
    Private &operator=(const Private &) = delete;

    // Here rather than in the client's destructor, so that a constructor that throws half-way
    // releases what it had made. Failures of the multi handle here are programming errors (a
    // handle that is not what it should be): nothing is left to do about them but let go.
    ~Private()
    {
        if (running) {
            [[maybe_unused]] const CURLMcode removed = curl_multi_remove_handle(multi, easy);
            Q_ASSERT(removed == CURLM_OK);
        }
        curl_easy_cleanup(easy);
        [[maybe_unused]] const CURLMcode cleaned = curl_multi_cleanup(multi);
        Q_ASSERT(cleaned == CURLM_OK);
        curl_slist_free_all(postHeaders);
        curl_slist_free_all(getHeaders);
        // The notifiers go with context.
    }

    TrustStore trust;
    Timeouts timeouts;
    // Parent of the socket notifiers, and the receiver of the timers and of the completion.
    QObject context;
    CURLM *multi = nullptr;
    CURL *easy = nullptr;
    curl_slist *postHeaders = nullptr;
    curl_slist *getHeaders = nullptr;
    char errorText[CURL_ERROR_SIZE] = {};
    QTimer timer; // libcurl's
    QTimer idleTimer;
    QElapsedTimer sinceActivity;
    // Each socket that libcurl watches: its notifiers, and how much it had got across when it
    // was last seen active.
    struct Watched
    {
        QSocketNotifier *reader = nullptr;
        QSocketNotifier *writer = nullptr;
        std::optional<quint64> sent;
    };
    std::map<curl_socket_t, Watched> sockets;

    // The request under way. busy lasts from send() until its outcome is handed over; running,
    // while the easy handle is in the multi handle.
    bool busy = false;
    bool running = false;
    std::coroutine_handle<> waiting;
    runtime::SecretBytes body; // the request's, kept for the whole transfer
    HttpResponse response;
    QList<QByteArray> contentCodings;
    QList<QByteArray> transferCodings;
    bool headDone = false;
    // Made at the end of a 200's head: only such a body is decoded and kept.
    std::unique_ptr<BodyDecoder> decoder;
    qsizetype received = 0; // body bytes as they came, of whatever status
    bool droppedPastCap = false;
    // Why the exchange ended, when it was not libcurl's doing.
    std::optional<QString> failure;
    CURLcode result = CURLE_OK;

    void setOption(CURLoption option, auto value)
    {
        if (const CURLcode code = curl_easy_setopt(easy, option, value); code != CURLE_OK)
            throw runtime::Error(QString::fromUtf8(curl_easy_strerror(code)));
    }

    void start(HttpRequest request)
    {
        response = {};
        contentCodings.clear();
        transferCodings.clear();
        headDone = false;
        decoder.reset();
        received = 0;
        droppedPastCap = false;
        failure.reset();
        result = CURLE_OK;
        errorText[0] = '\0';
        const QByteArray url = request.url; // NUL-terminated; libcurl keeps a copy
        setOption(CURLOPT_URL, url.constData());
        if (request.formBody) {
            body = std::move(*request.formBody);
            setOption(CURLOPT_POSTFIELDS, body.bytes().constData());
            setOption(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.bytes().size()));
            setOption(CURLOPT_HTTPHEADER, postHeaders);
        } else {
            body = {};
            setOption(CURLOPT_HTTPGET, 1L);
            setOption(CURLOPT_HTTPHEADER, getHeaders);
        }
        checkMulti(curl_multi_add_handle(multi, easy));
        running = true;
        sinceActivity.start();
        idleTimer.start(int(timeouts.idle.count()));
    }

    // Awaited by send(): resumed by ended(), or not suspended at all once it has run.
    struct Completion
    {
        Private *d;
        bool await_ready() const noexcept { return !d->running; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { d->waiting = handle; }
        void await_resume() const noexcept { }
    };

    // Takes the easy handle out of the multi handle, which closes its connection if still open,
    // and resumes the waiting request from the event loop, out of libcurl's call stack.
    void ended()
    {
        if (!running)
            return;
        running = false;
        idleTimer.stop();
        if (const CURLMcode removed = curl_multi_remove_handle(multi, easy);
            removed != CURLM_OK && !failure)
            failure = QString::fromUtf8(curl_multi_strerror(removed));
        QMetaObject::invokeMethod(
            &context,
            [this] {
                if (const std::coroutine_handle<> handle = std::exchange(waiting, {}))
                    handle.resume();
            },
            Qt::QueuedConnection);
    }

    void endWith(const QString &reason)
    {
        if (!failure)
            failure = reason;
        ended();
    }

    // The outcome of the request that ended.
    HttpResponse outcome()
    {
        body = {};
        const std::unique_ptr<BodyDecoder> decoded = std::move(decoder);
        if (failure)
            throw runtime::Error(*failure);
        // A dropped body cut off past the cap is no failure: its status stands.
        if (result != CURLE_OK && !droppedPastCap)
            throw runtime::Error(
                QString::fromUtf8(errorText[0] ? errorText : curl_easy_strerror(result)));
        if (decoded)
            decoded->finish();
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        response.status = int(status);
        return std::exchange(response, {});
    }

    void watch(curl_socket_t socket, int what)
    {
        auto &[reader, writer, sent] = sockets[socket];
        const auto notifier = [&](QSocketNotifier *&held, QSocketNotifier::Type type, int event) {
            if (!held) {
                held = new QSocketNotifier(qintptr(socket), type, &context);
                QObject::connect(held, &QSocketNotifier::activated, &context,
                                 [this, socket, event] { act(socket, event); });
            }
            held->setEnabled(true);
        };
        if (what & CURL_POLL_IN)
            notifier(reader, QSocketNotifier::Read, CURL_CSELECT_IN);
        else if (reader)
            reader->setEnabled(false);
        if (what & CURL_POLL_OUT)
            notifier(writer, QSocketNotifier::Write, CURL_CSELECT_OUT);
        else if (writer)
            writer->setEnabled(false);
    }

    void unwatch(curl_socket_t socket)
    {
        const auto found = sockets.find(socket);
        if (found == sockets.end())
            return;
        // Possibly inside the notifier's own signal: disabled now, deleted later.
        for (QSocketNotifier *notifier : { found->second.reader, found->second.writer }) {
            if (notifier) {
                notifier->setEnabled(false);
                notifier->deleteLater();
            }
        }
        sockets.erase(found);
    }

    void act(curl_socket_t socket, int events)
    {
        int stillRunning = 0;
        if (const CURLMcode code = curl_multi_socket_action(multi, socket, events, &stillRunning);
            code != CURLM_OK) {
            endWith(QString::fromUtf8(curl_multi_strerror(code)));
            return;
        }
        // A socket that libcurl watches has become readable (bytes came) or writable (bytes
        // went, and there is room for more): the exchange is not idle.
        if (socket != CURL_SOCKET_TIMEOUT) {
            sinceActivity.restart();
            if (const auto found = sockets.find(socket); found != sockets.end())
                found->second.sent = sentMark(socket);
        }
        int queued = 0;
        while (CURLMsg *message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy && running) {
                result = message->data.result;
                ended();
            }
        }
    }

    // Whether bytes handed to a socket's kernel side earlier have left it since it was last
    // seen active: libcurl has then nothing to do, but the transfer moves.
    bool sentMeanwhile()
    {
        bool moved = false;
        for (auto &[socket, watched] : sockets) {
            const std::optional<quint64> now = sentMark(socket);
            moved = moved || (now && now != watched.sent);
            watched.sent = now;
        }
        return moved;
    }

    void checkIdle()
    {
        if (sinceActivity.elapsed() >= timeouts.idle.count() && sentMeanwhile())
            sinceActivity.restart();
        const qint64 quiet = sinceActivity.elapsed();
        const qint64 allowed = timeouts.idle.count();
        if (quiet < allowed) {
            idleTimer.start(int(allowed - quiet));
            return;
        }
        endWith(QStringLiteral("The server stopped answering: nothing came or went for %1 s")
                    .arg(double(allowed) / 1000));
    }

    // At the blank line that ends a head; false ends the transfer.
    bool headEnded()
    {
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200)
            return true; // informational: the final answer follows
        headDone = true;
        if (status != 200)
            return true;
        try {
            decoder = std::make_unique<BodyDecoder>(contentCodings + transferCodings);
        } catch (const runtime::Error &error) {
            failure = QString::fromUtf8(error.what());
            return false;
        }
        return true;
    }

    // Keeps a piece of a 200's decoded body; false past the cap.
    bool keep(QByteArrayView piece)
    {
        QByteArray &kept = response.body;
        if (kept.size() + piece.size() > maxBodyBytes) {
            failure = overCap();
            return false;
        }
        // Grown by doubling, but never past the cap: a buffer that grows holds its old and new
        // place for a moment.
        if (kept.size() + piece.size() > kept.capacity())
            kept.reserve(
                std::min(maxBodyBytes, std::max(2 * kept.capacity(), kept.size() + piece.size())));
        kept.append(piece);
        return true;
    }

    static int onSocket(CURL *, curl_socket_t socket, int what, void *self, void *)
    {
        auto *d = static_cast<Private *>(self);
        if (what == CURL_POLL_REMOVE)
            d->unwatch(socket);
        else
            d->watch(socket, what);
        return 0;
    }

    static int onTimer(CURLM *, long milliseconds, void *self)
    {
        auto *d = static_cast<Private *>(self);
        if (milliseconds < 0)
            d->timer.stop();
        else
            d->timer.start(int(std::min<long>(milliseconds, INT_MAX)));
        return 0;
    }

    static size_t onHeader(char *data, size_t size, size_t count, void *self)
    {
        auto *d = static_cast<Private *>(self);
        const QByteArrayView line(data, qsizetype(size * count));
        if (line.startsWith("HTTP/")) {
            // A new answer begins (an informational one, or the final one): only the last counts.
            d->response = {};
            d->contentCodings.clear();
            d->transferCodings.clear();
            d->headDone = false;
            return line.size();
        }
        // Trailers after a chunked body change nothing about how it was to be read.
        if (d->headDone)
            return line.size();
        if (line.trimmed().isEmpty())
            return d->headEnded() ? line.size() : 0;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return line.size();
        const QByteArrayView name = line.first(colon).trimmed();
        const QByteArrayView value = line.sliced(colon + 1).trimmed();
        // A header that comes more than once: the last occurrence alone counts.
        if (name.compare("content-type", Qt::CaseInsensitive) == 0)
            d->response.contentType = value.toByteArray();
        else if (name.compare("location", Qt::CaseInsensitive) == 0)
            d->response.location = value.toByteArray();
        // Codings are lists: each occurrence adds the codings applied after the earlier ones.
        else if (name.compare("content-encoding", Qt::CaseInsensitive) == 0)
            appendCodings(d->contentCodings, value);
        else if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0)
            appendCodings(d->transferCodings, value);
        return line.size();
    }

    static size_t onBody(char *data, size_t size, size_t count, void *self)
    {
        auto *d = static_cast<Private *>(self);
        const qsizetype length = qsizetype(size * count);
        d->received += length;
        if (!d->decoder) {
            // Another status than 200: the body is dropped as it comes, whatever its coding. Past
            // the cap, reading stops and the connection closes; the answer still counts.
            if (d->received > maxBodyBytes) {
                d->droppedPastCap = true;
                return CURL_WRITEFUNC_ERROR;
            }
            return size_t(length);
        }
        // Coded data that decodes to nothing is bounded as well.
        if (d->received > maxBodyBytes) {
            d->failure = overCap();
            return CURL_WRITEFUNC_ERROR;
        }
        try {
            if (!d->decoder->decode(QByteArrayView(data, length),
                                    [d](QByteArrayView piece) { return d->keep(piece); }))
                return CURL_WRITEFUNC_ERROR;
        } catch (const runtime::Error &error) {
            d->failure = QString::fromUtf8(error.what());
            return CURL_WRITEFUNC_ERROR;
        }
        return size_t(length);
    }

    // Every TLS context: no secrets written whatever the environment holds, and the store.
    static CURLcode onTlsContext(CURL *, void *context, void *self)
    {
        withoutKeyLog(context);
        static_cast<Private *>(self)->trust.applyTo(context);
        return CURLE_OK;
    }
};

HttpClient::HttpClient(TrustStore trust, Timeouts timeouts)
    : d(std::make_unique<Private>(std::move(trust), timeouts))
{
    initialiseNetwork();
    d->multi = curl_multi_init();
    d->easy = curl_easy_init();
    if (!d->multi || !d->easy)
        throw runtime::Error(QStringLiteral("The HTTP client could not be created"));
    checkMulti(curl_multi_setopt(d->multi, CURLMOPT_SOCKETFUNCTION, &Private::onSocket));
    checkMulti(curl_multi_setopt(d->multi, CURLMOPT_SOCKETDATA, d.get()));
    checkMulti(curl_multi_setopt(d->multi, CURLMOPT_TIMERFUNCTION, &Private::onTimer));
    checkMulti(curl_multi_setopt(d->multi, CURLMOPT_TIMERDATA, d.get()));
    d->timer.setSingleShot(true);
    QObject::connect(&d->timer, &QTimer::timeout, &d->context,
                     [d = d.get()] { d->act(CURL_SOCKET_TIMEOUT, 0); });
    d->idleTimer.setSingleShot(true);
    QObject::connect(&d->idleTimer, &QTimer::timeout, &d->context,
                     [d = d.get()] { d->checkIdle(); });

    d->setOption(CURLOPT_ERRORBUFFER, d->errorText);
    d->setOption(CURLOPT_NOSIGNAL, 1L);
    d->setOption(CURLOPT_PROTOCOLS_STR, "https");
    d->setOption(CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    // A connection serves one request and is closed after its answer: libcurl re-sends a
    // request by itself only on a connection it reuses.
    d->setOption(CURLOPT_FORBID_REUSE, 1L);
    d->setOption(CURLOPT_FRESH_CONNECT, 1L);
    // TCP connection and TLS handshake; the idle limit is ours (checkIdle), and there is no
    // total one.
    d->setOption(CURLOPT_CONNECTTIMEOUT_MS, long(timeouts.connect.count()));
    // Nothing from the environment: no proxy for any host (*_proxy, ALL_PROXY and NO_PROXY are
    // not read), no credentials from a .netrc.
    d->setOption(CURLOPT_PROXY, "");
    d->setOption(CURLOPT_NOPROXY, "*");
    d->setOption(CURLOPT_NETRC, long(CURL_NETRC_IGNORED));
    d->setOption(CURLOPT_USERAGENT, userAgent().constData());
    // Bodies are decoded here, and only a 200's: libcurl passes them on as they came. The
    // codings offered are those BodyDecoder reads.
    d->setOption(CURLOPT_HTTP_CONTENT_DECODING, 0L);
#ifdef Q_OS_WIN
    // OpenSSL has no certificate store of its own there: Windows' is the system's.
    d->setOption(CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_NATIVE_CA));
#endif
    d->setOption(CURLOPT_HEADERFUNCTION, &Private::onHeader);
    d->setOption(CURLOPT_HEADERDATA, d.get());
    d->setOption(CURLOPT_WRITEFUNCTION, &Private::onBody);
    d->setOption(CURLOPT_WRITEDATA, d.get());
    if (d->trust.holdsSystemCertificates()) {
        // The store made off the UI thread replaces what libcurl would load at each connection.
        d->setOption(CURLOPT_CAINFO, static_cast<const char *>(nullptr));
        d->setOption(CURLOPT_CAPATH, static_cast<const char *>(nullptr));
    }
    d->setOption(CURLOPT_SSL_CTX_FUNCTION, &Private::onTlsContext);
    d->setOption(CURLOPT_SSL_CTX_DATA, d.get());

    const QByteArray accept = QByteArray("Accept-Encoding: ") + kAcceptedCodings;
    for (curl_slist **headers : { &d->postHeaders, &d->getHeaders }) {
        *headers = curl_slist_append(*headers, accept.constData());
        if (!*headers)
            throw runtime::Error(QStringLiteral("The HTTP client could not be created"));
    }
    // The body goes whole with its length: no Expect: 100-continue first.
    for (const char *header :
         { "content-type: application/x-www-form-urlencoded; charset=utf-8", "Expect:" }) {
        curl_slist *longer = curl_slist_append(d->postHeaders, header);
        if (!longer)
            throw runtime::Error(QStringLiteral("The HTTP client could not be created"));
        d->postHeaders = longer;
    }
}

HttpClient::~HttpClient() = default;

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request)
{
    if (d->busy)
        throw runtime::Error(
            QStringLiteral("The HTTP client is sending a request already: one at a time"));
    d->busy = true;
    try {
        d->start(std::move(request));
    } catch (...) {
        d->busy = false;
        throw;
    }
    co_await Private::Completion { d.get() };
    d->busy = false;
    co_return d->outcome();
}

} // namespace signup
