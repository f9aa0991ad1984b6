#pragma once

#include "runtime/secret.h"
#include "signup/https/answer_reader.h"
#include "signup/https/curl_multi.h"
#include "signup/https/idle_rule.h"
#include "signup/https/transfer_senses.h"
#include "signup/https/trust_store.h"
#include "signup/timeouts.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>

#include <curl/curl.h>

#include <coroutine>
#include <memory>
#include <optional>

namespace signup {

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

    // Throws runtime::Error when the libraries cannot be set up or the handles made. senses are
    // the system's unless given (a test's), and then must outlive the client.
    explicit HttpClient(TrustStore trust = {}, Timeouts timeouts = {},
                        TransferSenses *senses = nullptr);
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
    std::unique_ptr<TransferSenses> m_systemSenses; // when no others were given
    TransferSenses &m_senses;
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
    char m_errorText[CURL_ERROR_SIZE] = {}; // libcurl empties it as a transfer starts

    // From send() to its return.
    bool m_busy = false;
    // The request under way: running while the easy handle is in the multi handle.
    bool m_running = false;
    std::coroutine_handle<> m_waiting;
    // The request's own, made anew by start(): nothing of one carries into the next.
    struct Transfer
    {
        runtime::SecretBytes body; // the request's, kept for the whole transfer
        AnswerReader answer;
        IdleRule idle;
        std::optional<QString> libraryFailure; // libcurl's text, when it ended it with an error
    };
    std::optional<Transfer> m_transfer;
};

} // namespace signup
