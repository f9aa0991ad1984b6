#pragma once

#include "runtime/secret.h"
#include "signup/https/curl_multi.h"
#include "signup/https/http_client.h"
#include "signup/timeouts.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>

#include <curl/curl.h>

#include <coroutine>
#include <memory>
#include <optional>

namespace signup {

class BodyDecoder;
class TrustStore;

// One libcurl easy handle and the transfers it makes, one after the other, on a multi handle of
// its own: each request's options, the final answer's headers (curl_easy_header()), the body's
// cap and decoding, and the idle rule. What HttpClient promises is kept here (http_client.h).
class Transfer final : private CurlMulti::Listener
{
public:
    // trust must outlive the transfer. Throws runtime::Error.
    Transfer(const TrustStore &trust, Timeouts timeouts);
    ~Transfer();
    Transfer(const Transfer &) = delete;
    Transfer &operator=(const Transfer &) = delete;

    // Sends request and waits for its whole answer. Throws runtime::Error.
    QCoro::Task<HttpResponse> run(HttpRequest request);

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
        Transfer *transfer;
        bool await_ready() const noexcept { return !transfer->m_running; }
        void await_suspend(std::coroutine_handle<> handle) noexcept
        {
            transfer->m_waiting = handle;
        }
        void await_resume() const noexcept { }
    };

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
    QElapsedTimer m_sinceActivity;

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
