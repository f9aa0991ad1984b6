#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QSsl>
#include <QSslConfiguration>

#include <functional>
#include <optional>
#include <utility>

class QHostAddress;
class QSslServer;

namespace fixture {

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

// One HTTP/1.1 request as it arrived: the header names keep their spelling and order.
struct HttpRequest
{
    QByteArray method;
    QByteArray target;
    QByteArray version;
    HttpHeaders headers;
    QByteArray body;
    // The protocol chosen by ALPN for its connection; empty when none was.
    QByteArray alpn;
    // The TLS version and cipher (OpenSSL's name) of its connection.
    QSsl::SslProtocol tlsVersion = QSsl::UnknownProtocol;
    QByteArray tlsCipher;

    // The first header of that name (names compare without regard to case).
    std::optional<QByteArray> header(QByteArrayView name) const;
};

// What goes back: the bytes as they are, then, when more is set, what it gives each time the
// socket has room for more (or, with an interval, once per interval: a trickle), until it gives
// nothing (so that an answer can be endless without being held); then optionally the end of
// the connection.
struct HttpAnswer
{
    QByteArray bytes;
    bool close = false;
    std::function<QByteArray()> more = {};
    int intervalMs = 0;
    // With an interval: an empty piece is nothing this time, and more is asked again until the
    // connection ends (bytes sent when a test says).
    bool endless = false;
};

// An HTTP/1.1 answer whose body length is given by Content-Length (RFC 7230 3.3.2).
QByteArray httpResponse(int status, const HttpHeaders &headers, QByteArrayView body);

// The tests' HTTPS/1.1 server, kept hand-made so that it can send what no library would:
// keep-alive, pipelined requests, bodies framed by Content-Length (chunked bodies are refused
// with 411). Each complete request goes to the handler, whose answer is written back in order,
// whenever it comes. A head handler can answer a request before its body: the body is then read
// and dropped until the client closes. Buffers grow linearly: a body is reserved once from its
// Content-Length and never copied while it arrives.
class HttpsServer : public QObject
{
    Q_OBJECT
public:
    // Sends the answer to one request, at once or later (once). Requests that follow on the
    // same connection wait for it: HTTP/1.1 answers in order.
    using Reply = std::function<void(HttpAnswer)>;
    using Handler = std::function<void(const HttpRequest &, Reply)>;
    // Given a request without its body; an answer it gives goes back at once.
    using HeadHandler = std::function<std::optional<HttpAnswer>(const HttpRequest &)>;

    HttpsServer(const QSslConfiguration &tls, Handler handler, QObject *parent = nullptr);
    ~HttpsServer() override;

    void setHeadHandler(HeadHandler handler) { m_headHandler = std::move(handler); }
    // For the connections accepted from now on: read at most bytes every intervalMs (a slow
    // reader, whose client's uploads crawl); bytes 0 reads as fast as they come.
    void setReadPace(qint64 bytes, int intervalMs)
    {
        m_paceBytes = bytes;
        m_paceMs = intervalMs;
    }
    // Every connection, open or to come, reads as fast as bytes come again.
    void readFreely();
    // For the connections accepted from now on.
    void setTlsConfiguration(const QSslConfiguration &tls);

    bool listen(const QHostAddress &address, quint16 port = 0);
    quint16 port() const;
    QString errorString() const;

    // Connections accepted (after their TLS handshake) and not yet closed.
    int openConnections() const { return m_open; }
    // Body bytes read and dropped after an answer given on the head.
    qint64 droppedBodyBytes() const { return m_dropped; }

    static constexpr qsizetype maxHeaderBytes = 64 * 1024;
    static constexpr qsizetype maxBodyBytes = qsizetype(1) << 30;

private:
    class Connection;
    void accept();

    QSslServer *m_server;
    Handler m_handler;
    HeadHandler m_headHandler;
    int m_open = 0;
    qint64 m_dropped = 0;
    qint64 m_paceBytes = 0;
    int m_paceMs = 0;
};

} // namespace fixture
