#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace signup {

// The certificates a request trusts: the system's (from where libcurl takes them), and those of
// an optional PEM file on top. Loading the system's takes tens of milliseconds, so load() runs
// off the UI thread, and a store once made serves every later exchange with the same file
// content (the system's certificates do not change while the application runs).
class TrustStore
{
public:
    // Throws runtime::Error when caFile (if set) cannot be read or holds no PEM certificate.
    static TrustStore load(const QString &caFile);

    struct Store;

private:
    friend class HttpClient;
    // Null: libcurl loads the system's certificates itself, at each connection.
    std::shared_ptr<const Store> m_store;
};

struct HttpRequest
{
    QByteArray url; // absolute, https
    // A POST of this form body (application/x-www-form-urlencoded; charset=utf-8) when set,
    // a GET otherwise.
    std::optional<QByteArray> formBody;
};

struct HttpResponse
{
    int status = 0;
    // Every Content-Type of the final answer joined by ", ", as one header; absent if none.
    std::optional<QByteArray> contentType;
    std::optional<QByteArray> location;
    // The body as received (decompressed), kept for status 200 only; other bodies are read
    // and dropped.
    QByteArray body;
};

// An HTTPS/1.1 client for one exchange: one libcurl easy handle, driven by the Qt event loop of
// the thread that made it (socket notifiers and one timer; no thread of its own). Each request
// goes on a connection of its own that is closed once its answer is read, so nothing is ever
// re-sent on a stale connection: a request is sent once or fails. Redirects are answers here;
// the caller decides whether to follow them. The body goes whole with its Content-Length, no
// Expect: 100-continue; an answer that comes before the upload is done ends the upload and
// counts. Answers are decompressed (gzip, deflate and what else the library knows); their
// headers are bounded by the library and their bodies by maxBodyBytes. TLS verification is
// always on.
class HttpClient : public QObject
{
    Q_OBJECT
public:
    static constexpr qsizetype maxBodyBytes = qsizetype(64) << 20;

    explicit HttpClient(TrustStore trust = {}, QObject *parent = nullptr);
    ~HttpClient() override;

    // Sends one request and waits for its whole answer, without blocking the event loop.
    // Failures throw runtime::Error with the library's own text, or a text naming the body's cap.
    // One request at a time.
    QCoro::Task<HttpResponse> send(HttpRequest request);

Q_SIGNALS:
    // The request under way has ended, one way or another.
    void finished();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace signup
