#include "http_client.h"

#include "runtime/errors.h"

#include <QCoro/QCoroSignal>
#include <QFile>
#include <QMutex>
#include <QSocketNotifier>
#include <QTimer>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <map>

namespace signup {

namespace {

void initialiseLibrary()
{
    static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (initialised != CURLE_OK)
        throw runtime::Error(QString::fromUtf8(curl_easy_strerror(initialised)));
}

} // namespace

struct TrustStore::Store
{
    X509_STORE *store = X509_STORE_new();
    // True when it holds the system's certificates, and so replaces libcurl's own loading; false
    // where libcurl finds them itself (Windows' store): its certificates are then added to those.
    bool whole = false;

    Store() = default;
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;
    ~Store() { X509_STORE_free(store); }
};

namespace {

// The system's certificates and the PEM text's: X509_STORE is safe to share between threads.
std::shared_ptr<const TrustStore::Store> makeStore(const QByteArray &pem, const QString &caFile)
{
    initialiseLibrary();
    // Where this libcurl takes the system's certificates from.
    QByteArray systemFile;
    QByteArray systemFolder;
    if (CURL *probe = curl_easy_init()) {
        char *path = nullptr;
        if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &path) == CURLE_OK && path)
            systemFile = path;
        path = nullptr;
        if (curl_easy_getinfo(probe, CURLINFO_CAPATH, &path) == CURLE_OK && path)
            systemFolder = path;
        curl_easy_cleanup(probe);
    }
    const bool whole = !systemFile.isEmpty() || !systemFolder.isEmpty();
    if (!whole && pem.isEmpty())
        return nullptr;
    auto store = std::make_shared<TrustStore::Store>();
    store->whole = whole;
    if (!systemFile.isEmpty())
        X509_STORE_load_file(store->store, systemFile.constData());
    if (!systemFolder.isEmpty())
        X509_STORE_load_path(store->store, systemFolder.constData());
    int added = 0;
    if (!pem.isEmpty()) {
        BIO *bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
        while (X509 *certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
            added += X509_STORE_add_cert(store->store, certificate) == 1;
            X509_free(certificate);
        }
        BIO_free(bio);
    }
    // The reads end on the first block that is not a certificate: no failure. The worker's
    // thread lets go of the library's state for it, which it would keep until the thread ends.
    ERR_clear_error();
    OPENSSL_thread_stop();
    if (!caFile.isEmpty() && added == 0)
        throw runtime::Error(QStringLiteral("The CA file %1 holds no PEM certificate").arg(caFile));
    return store;
}

} // namespace

TrustStore TrustStore::load(const QString &caFile)
{
    QByteArray pem;
    if (!caFile.isEmpty()) {
        QFile file(caFile);
        if (!file.open(QIODevice::ReadOnly))
            throw runtime::Error(
                QStringLiteral("Cannot read the CA file %1: %2").arg(caFile, file.errorString()));
        pem = file.readAll();
    }
    // By the file's content: an edited file makes a store of its own.
    static QMutex mutex;
    static std::map<QByteArray, std::shared_ptr<const Store>> made;
    const QMutexLocker lock(&mutex);
    std::shared_ptr<const Store> &store = made[pem];
    if (!store)
        store = makeStore(pem, caFile);
    TrustStore trust;
    trust.m_store = store;
    return trust;
}

struct HttpClient::Private
{
    Private(HttpClient *client, TrustStore store)
        : q(client)
        , trust(std::move(store))
    { }
    Private(const Private &) = delete;
    Private &operator=(const Private &) = delete;

    // Here rather than in the client's destructor, so that a constructor that throws half-way
    // releases what it had made.
    ~Private()
    {
        if (running)
            curl_multi_remove_handle(multi, easy);
        curl_easy_cleanup(easy);
        curl_multi_cleanup(multi);
        curl_slist_free_all(postHeaders);
        for (const auto &[socket, notifiers] : sockets) {
            delete notifiers.first;
            delete notifiers.second;
        }
    }

    HttpClient *q;
    TrustStore trust;
    CURLM *multi = nullptr;
    CURL *easy = nullptr;
    curl_slist *postHeaders = nullptr;
    char errorText[CURL_ERROR_SIZE] = {};
    QTimer timer;
    // Read and write notifiers of each socket that libcurl watches.
    std::map<curl_socket_t, std::pair<QSocketNotifier *, QSocketNotifier *>> sockets;

    QByteArray body; // the request's, kept for the whole transfer
    HttpResponse response;
    qsizetype received = 0;
    bool overCap = false;
    bool running = false;
    CURLcode result = CURLE_OK;

    void setOption(CURLoption option, auto value)
    {
        if (const CURLcode code = curl_easy_setopt(easy, option, value); code != CURLE_OK)
            throw runtime::Error(QString::fromUtf8(curl_easy_strerror(code)));
    }

    void watch(curl_socket_t socket, int what)
    {
        auto &[reader, writer] = sockets[socket];
        const auto notifier = [&](QSocketNotifier *&held, QSocketNotifier::Type type, int event) {
            if (!held) {
                held = new QSocketNotifier(qintptr(socket), type, q);
                QObject::connect(held, &QSocketNotifier::activated, q,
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
        for (QSocketNotifier *notifier : { found->second.first, found->second.second }) {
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
        curl_multi_socket_action(multi, socket, events, &stillRunning);
        int queued = 0;
        while (CURLMsg *message = curl_multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE || message->easy_handle != easy || !running)
                continue;
            running = false;
            result = message->data.result;
            curl_multi_remove_handle(multi, easy);
            // Resumes the waiting request from the event loop, out of libcurl's call stack.
            QMetaObject::invokeMethod(
                q, [q = q] { Q_EMIT q->finished(); }, Qt::QueuedConnection);
        }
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
            return line.size();
        }
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return line.size();
        const QByteArrayView name = line.first(colon).trimmed();
        const QByteArray value = line.sliced(colon + 1).trimmed().toByteArray();
        if (name.compare("content-type", Qt::CaseInsensitive) == 0) {
            std::optional<QByteArray> &joined = d->response.contentType;
            joined = joined ? *joined + ", " + value : value;
        } else if (name.compare("location", Qt::CaseInsensitive) == 0) {
            d->response.location = value;
        }
        return line.size();
    }

    static size_t onBody(char *data, size_t size, size_t count, void *self)
    {
        auto *d = static_cast<Private *>(self);
        const qsizetype length = qsizetype(size * count);
        d->received += length;
        if (d->received > maxBodyBytes) {
            d->overCap = true;
            return CURL_WRITEFUNC_ERROR;
        }
        long status = 0;
        curl_easy_getinfo(d->easy, CURLINFO_RESPONSE_CODE, &status);
        if (status != 200)
            return size_t(length);
        QByteArray &body = d->response.body;
        // Grown by doubling, but never past the cap: a buffer that grows holds its old and new
        // place for a moment.
        if (body.size() + length > body.capacity())
            body.reserve(
                std::min(maxBodyBytes, std::max(2 * body.capacity(), body.size() + length)));
        body.append(data, length);
        return size_t(length);
    }

    static CURLcode onTlsContext(CURL *, void *context, void *self)
    {
        const TrustStore::Store &trusted = *static_cast<Private *>(self)->trust.m_store;
        auto *tls = static_cast<SSL_CTX *>(context);
        if (trusted.whole) {
            SSL_CTX_set1_cert_store(tls, trusted.store);
            return CURLE_OK;
        }
        X509_STORE *own = SSL_CTX_get_cert_store(tls);
        STACK_OF(X509) *certificates = X509_STORE_get1_all_certs(trusted.store);
        for (int i = 0; i < sk_X509_num(certificates); ++i)
            X509_STORE_add_cert(own, sk_X509_value(certificates, i));
        sk_X509_pop_free(certificates, X509_free);
        return CURLE_OK;
    }
};

HttpClient::HttpClient(TrustStore trust, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>(this, std::move(trust)))
{
    initialiseLibrary();
    d->multi = curl_multi_init();
    d->easy = curl_easy_init();
    if (!d->multi || !d->easy)
        throw runtime::Error(QStringLiteral("The HTTP client could not be created"));
    curl_multi_setopt(d->multi, CURLMOPT_SOCKETFUNCTION, &Private::onSocket);
    curl_multi_setopt(d->multi, CURLMOPT_SOCKETDATA, d.get());
    curl_multi_setopt(d->multi, CURLMOPT_TIMERFUNCTION, &Private::onTimer);
    curl_multi_setopt(d->multi, CURLMOPT_TIMERDATA, d.get());
    d->timer.setSingleShot(true);
    connect(&d->timer, &QTimer::timeout, this, [this] { d->act(CURL_SOCKET_TIMEOUT, 0); });

    d->setOption(CURLOPT_ERRORBUFFER, d->errorText);
    d->setOption(CURLOPT_NOSIGNAL, 1L);
    d->setOption(CURLOPT_PROTOCOLS_STR, "https");
    d->setOption(CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    // A connection serves one request and is closed after its answer: libcurl re-sends a
    // request by itself only on a connection it reuses.
    d->setOption(CURLOPT_FORBID_REUSE, 1L);
    d->setOption(CURLOPT_FRESH_CONNECT, 1L);
    // No proxy from the environment: the application has no run-time configuration.
    d->setOption(CURLOPT_PROXY, "");
    d->setOption(CURLOPT_ACCEPT_ENCODING, "");
#ifdef Q_OS_WIN
    // OpenSSL has no certificate store of its own there: Windows' is the system's.
    d->setOption(CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_NATIVE_CA));
#endif
    d->setOption(CURLOPT_HEADERFUNCTION, &Private::onHeader);
    d->setOption(CURLOPT_HEADERDATA, d.get());
    d->setOption(CURLOPT_WRITEFUNCTION, &Private::onBody);
    d->setOption(CURLOPT_WRITEDATA, d.get());
    if (d->trust.m_store) {
        if (d->trust.m_store->whole) {
            // The store made off the UI thread replaces what libcurl would load at each
            // connection.
            d->setOption(CURLOPT_CAINFO, static_cast<const char *>(nullptr));
            d->setOption(CURLOPT_CAPATH, static_cast<const char *>(nullptr));
        }
        d->setOption(CURLOPT_SSL_CTX_FUNCTION, &Private::onTlsContext);
        d->setOption(CURLOPT_SSL_CTX_DATA, d.get());
    }
    // The body goes whole with its length: no Expect: 100-continue first.
    d->postHeaders = curl_slist_append(
        d->postHeaders, "content-type: application/x-www-form-urlencoded; charset=utf-8");
    d->postHeaders = curl_slist_append(d->postHeaders, "Expect:");
}

HttpClient::~HttpClient() = default;

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request)
{
    d->response = {};
    d->received = 0;
    d->overCap = false;
    d->errorText[0] = '\0';
    const QByteArray url = request.url; // NUL-terminated for libcurl
    d->setOption(CURLOPT_URL, url.constData());
    if (request.formBody) {
        d->body = std::move(*request.formBody);
        d->setOption(CURLOPT_POSTFIELDS, d->body.constData());
        d->setOption(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(d->body.size()));
        d->setOption(CURLOPT_HTTPHEADER, d->postHeaders);
    } else {
        d->body = QByteArray();
        d->setOption(CURLOPT_HTTPGET, 1L);
        d->setOption(CURLOPT_HTTPHEADER, static_cast<curl_slist *>(nullptr));
    }
    if (const CURLMcode code = curl_multi_add_handle(d->multi, d->easy); code != CURLM_OK)
        throw runtime::Error(QString::fromUtf8(curl_multi_strerror(code)));
    d->running = true;
    co_await qCoro(this, &HttpClient::finished);
    d->body = QByteArray();

    if (d->overCap)
        throw runtime::Error(
            QStringLiteral("The answer is larger than the %1 MiB allowed").arg(maxBodyBytes >> 20));
    if (d->result != CURLE_OK)
        throw runtime::Error(
            QString::fromUtf8(d->errorText[0] ? d->errorText : curl_easy_strerror(d->result)));
    long status = 0;
    curl_easy_getinfo(d->easy, CURLINFO_RESPONSE_CODE, &status);
    d->response.status = int(status);
    co_return std::exchange(d->response, {});
}

} // namespace signup
