#pragma once

#include "runtime/secret.h"
#include "signup/https/curl_multi.h"
#include "signup/https/idle_rule.h"
#include "signup/https/trust_store.h"
#include "signup/timeouts.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QTimer>

#include <curl/curl.h>

#include <coroutine>
#include <memory>
#include <optional>

namespace signup {

class BodyDecoder;

struct HttpRequest
{
    QByteArray url; // absolute, https
    // A POST of this form body (application/x-www-form-urlencoded; charset=utf-8) when set,
    // a GET otherwise. Its secret part is overwritten once no one holds it any more.
    std::optional<runtime::SecretBytes> formBody;
};

struct HttpResponse
{
    int status = 0;
    // The value of the final answer's last Content-Type header, alone; absent if none.
    std::optional<QByteArray> contentType;
    std::optional<QByteArray> location;
    // For status 200, the body with its codings undone. Any other status's body is read and
    // dropped as it comes, never decoded; past maxBodyBytes the client stops reading it and
    // closes the connection, and the answer still counts.
    QByteArray body;
};

// An HTTPS/1.1 client for one exchange: one libcurl easy handle, driven by the Qt event loop of
// the thread that made it (socket notifiers and timers; no thread of its own: curl_multi.h), its
// TLS connections set up by tls_hooks.h. Each request goes on a connection of its own that is
// closed once its answer is read, so nothing is ever re-sent on a stale connection: a request is
// sent once or fails. Redirects are answers here; the caller decides whether to follow them. The
// body goes whole with its Content-Length, no Expect: 100-continue; an answer that comes before
// the upload is done ends the upload and counts. Headers sent besides the request's own: Host,
// User-Agent ("korVadel/<version> libcurl/<version>") and Accept-Encoding (gzip, deflate).
// Answer headers are bounded by the library (the final answer's read with curl_easy_header()),
// 200 bodies by maxBodyBytes. Nothing in the environment changes what is sent or where (no
// proxy, no key log, no netrc). TLS verification is always on.
class HttpClient final : private CurlMulti::Listener
{
public:
    static constexpr qsizetype maxBodyBytes = qsizetype(64) << 20;

    // Throws runtime::Error when the libraries cannot be set up or the handles made.
    explicit HttpClient(TrustStore trust = {}, Timeouts timeouts = {});
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    // Sends one request and waits for its whole answer, without blocking the event loop.
    // Failures throw runtime::Error with the library's own text, or a text naming the body's cap,
    // the time the server stayed silent, or a coding the body is not in. One request at a time:
    // a send() while another is under way throws at once and leaves that one alone.
    QCoro::Task<HttpResponse> send(HttpRequest request);

private:
    void start(HttpRequest request);
    void ended();
    void endWith(const QString &reason);
    HttpResponse outcome();
    void checkIdle();
    bool headEnded();
    bool keep(QByteArrayView piece);

    void active() override;
    void finished(CURLcode result) override;
    void broke(const QString &reason) override;

    static size_t onHeader(char *data, size_t size, size_t count, void *self);
    static size_t onBody(char *data, size_t size, size_t count, void *self);

    // Awaited by run(): resumed by ended(), or not suspended at all once it has run.
    struct Completion
    {
        HttpClient *client;
        bool await_ready() const noexcept { return !client->m_running; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { client->m_waiting = handle; }
        void await_resume() const noexcept { }
    };

    // First: libcurl and OpenSSL are set up before any handle is made.
    struct LibrariesSetUp
    {
        LibrariesSetUp();
    } m_librariesSetUp;
    TrustStore m_trust; // before the handles, whose TLS hooks use it
    Timeouts m_timeouts;
    // The receiver of the idle timer and of the queued resumption.
    QObject m_context;
    CurlMulti m_multi;
    struct EasyCleanup
    {
        void operator()(CURL *easy) const { curl_easy_cleanup(easy); }
    };
    struct ListFree
    {
        void operator()(curl_slist *list) const { curl_slist_free_all(list); }
    };
    using HeaderList = std::unique_ptr<curl_slist, ListFree>;
    static void append(HeaderList &list, const char *header);

    std::unique_ptr<CURL, EasyCleanup> m_easy;
    HeaderList m_postHeaders;
    HeaderList m_getHeaders;
    char m_errorText[CURL_ERROR_SIZE] = {};
    QTimer m_idleTimer;
    IdleRule m_idle;

    // From send() to its return.
    bool m_busy = false;
    // The request under way: running while the easy handle is in the multi handle.
    bool m_running = false;
    std::coroutine_handle<> m_waiting;
    runtime::SecretBytes m_body; // the request's, kept for the whole transfer
    bool m_headDone = false;
    // Made at the end of a 200's head: only such a body is decoded and kept.
    std::unique_ptr<BodyDecoder> m_decoder;
    QByteArray m_kept; // the 200's body, decoded
    qsizetype m_received = 0; // body bytes as they came, of whatever status
    bool m_droppedPastCap = false;
    // Why the transfer ended, when it was not libcurl's doing.
    std::optional<QString> m_failure;
    CURLcode m_result = CURLE_OK;
};

} // namespace signup
