#pragma once

#include "runtime/secret.h"
#include "signup/https/trust_store.h"
#include "signup/timeouts.h"

#include <QByteArray>
#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace signup {

class Transfer;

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
// the thread that made it (socket notifiers and timers; no thread of its own: curl_multi.h),
// its transfers made by transfer.h, its TLS connections set up by tls_hooks.h. Each request goes
// on a connection of its own that is closed once its answer is read, so nothing is ever re-sent
// on a stale connection: a request is sent once or fails. Redirects are answers here; the caller
// decides whether to follow them. The body goes whole with its Content-Length, no Expect:
// 100-continue; an answer that comes before the upload is done ends the upload and counts.
// Headers sent besides the request's own: Host, User-Agent ("korVadel/<version>
// libcurl/<version>") and Accept-Encoding (gzip, deflate). Answer headers are bounded by the
// library, 200 bodies by maxBodyBytes. Nothing in the environment changes what is sent or where
// (no proxy, no key log, no netrc). TLS verification is always on.
class HttpClient
{
public:
    static constexpr qsizetype maxBodyBytes = qsizetype(64) << 20;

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
    TrustStore m_trust; // before the transfer, whose TLS hooks use it
    std::unique_ptr<Transfer> m_transfer;
    bool m_busy = false;
};

} // namespace signup
