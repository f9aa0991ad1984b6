/*
 * Serves HTTP/1 over TLS, parsing requests by hand and writing a handler's bytes as given. Each
 * accepted socket gets a connection object: read() takes bytes in, feed() cuts them into heads and
 * bodies, finishRequest() passes a whole request to the handler, and send() writes the answer
 * whole, by timer or as room allows. answered() then closes the connection or turns to the next
 * head. Requests on a connection are served one after another, and its phase decides what arriving
 * bytes mean. Connections keep counts in the server, so they must be gone before it is.
 */
#include "raw_https_server.h"

#include "tools/content_length.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSslCipher>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>

#include <boost/beast/http/status.hpp>

#include <cstring>

namespace fixture {

namespace {

// RFC 7230 3.2.6 token characters.
bool isToken(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        // Through uchar a byte such as 0xE9 compares as 233 on every platform; a signed char would
        // make it negative.
        const auto u = uchar(c);
        if (u <= 32 || u >= 127 || QByteArrayView("\"(),/:;<=>?@[\\]{}").contains(c))
            return false;
    }
    return true;
}

// Does a comma-separated header value hold this token (case-insensitive)?
bool listHasToken(QByteArrayView list, QByteArrayView token)
{
    // Parts are compared whole: "keep-alive, Close" holds close, but "closed" does not.
    for (QByteArrayView part : list.toByteArray().split(','))
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// The status's reason phrase, from the table the endpoint's library keeps.
QByteArray reasonPhrase(int status)
{
    const auto reason =
        boost::beast::http::obsolete_reason(boost::beast::http::int_to_status(status));
    return QByteArray(reason.data(), qsizetype(reason.size()));
}

QByteArray jsonError(int status)
{
    return QJsonDocument(QJsonObject { { QStringLiteral("error"),
                                         QString::fromLatin1(reasonPhrase(status)) } })
        .toJson(QJsonDocument::Compact);
}

} // namespace

std::optional<QByteArray> HttpRequest::header(QByteArrayView name) const
{
    // The first field of that name wins; nullopt means there is none, which differs from a field
    // with an empty value.
    for (const auto &[key, value] : headers)
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return std::nullopt;
}

QByteArray httpResponse(int status, const HttpHeaders &headers, QByteArrayView body)
{
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    for (const auto &[name, value] : headers)
        head += name + ": " + value + "\r\n";
    // The length is added here, so headers must not bring one of their own.
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
    QByteArray all;
    all.reserve(head.size() + body.size());
    all += head;
    all += body;
    return all;
}

// One client's socket, which it owns. It is a child of the server and deletes itself once the
// socket disconnects; the server's destructor deletes those still left. It has no Q_OBJECT, so the
// server finds it among its children by dynamic_cast.
class HttpsServer::Connection : public QObject
{
public:
    Connection(QTcpSocket *socket, HttpsServer *server)
        : QObject(server)
        , m_socket(socket)
        , m_server(server)
    {
        socket->setParent(this);
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(socket, &QTcpSocket::readyRead, this, &Connection::read);
        connect(static_cast<QSslSocket *>(socket), &QSslSocket::encryptedBytesWritten, this,
                &Connection::pump);
        connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        if (server->m_paceBytes > 0) {
            // Qt reads no more from the kernel than its buffer holds, and the kernel holds little
            // more: the rest waits on the client's side, which sees it go as it is read.
            socket->setReadBufferSize(server->m_paceBytes);
            socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 64 * 1024);
            m_budget = server->m_paceBytes;
            auto *pace = new QTimer(this);
            connect(pace, &QTimer::timeout, this, [this] {
                m_budget = m_server->m_paceBytes;
                read();
            });
            pace->start(server->m_paceMs);
        }
        ++m_server->m_open;
        // A socket that went down before the signals were connected will not report it again, so
        // it is dealt with here. For a live one, bytes that came before readyRead was connected
        // are read now.
        if (socket->state() != QAbstractSocket::ConnectedState)
            deleteLater();
        else
            read();
    }

    ~Connection() override { --m_server->m_open; }

    void readFreely()
    {
        m_budget = -1;
        m_socket->setReadBufferSize(0);
        read();
    }

private:
    // Head and Body take a request in, Answering waits for the handler, and Streaming sends an
    // answer that comes in chunks. Dropping reads and counts what still arrives without parsing
    // it, and Closing takes in nothing more. No later request is served from either of these two.
    enum class Phase { Head, Body, Answering, Streaming, Dropping, Closing };

    void read()
    {
        if (m_phase == Phase::Dropping) {
            m_server->m_dropped += m_socket->skip(m_socket->bytesAvailable());
            return;
        }
        // While an answer is due, bytes stay in the socket, and answered() calls read() again for
        // them. A budget of 0 also stops the loop.
        while ((m_phase == Phase::Head || m_phase == Phase::Body) && m_socket->bytesAvailable() > 0
               && m_budget != 0) {
            if (m_phase == Phase::Body) {
                // Straight into the body's place: no chunk to allocate, fill and copy again.
                const qint64 got = m_socket->read(m_request.body.data() + m_received,
                                                  allowance(m_bodyLength - m_received));
                if (got <= 0)
                    return;
                spend(got);
                m_received += got;
                if (m_received == m_bodyLength)
                    finishRequest();
            } else {
                const QByteArray data = m_socket->read(
                    allowance(std::min<qint64>(m_socket->bytesAvailable(), maxHeaderBytes)));
                spend(data.size());
                feed(data);
            }
        }
    }

    // At most wanted, within what a slow reader may still read now.
    qint64 allowance(qint64 wanted) const
    {
        // With a budget of 1000, a wish for 4096 gives 1000; with -1 it gives 4096.
        return m_budget < 0 ? wanted : std::min(wanted, m_budget);
    }
    void spend(qint64 bytes)
    {
        // Stops at 0, since a budget below it means no limit.
        if (m_budget > 0)
            m_budget -= std::min(bytes, m_budget);
    }

    // Takes bytes that arrived while a request head was awaited; they may hold more than
    // one pipelined request.
    void feed(QByteArray data)
    {
        while (!data.isEmpty()) {
            if (m_phase == Phase::Answering || m_phase == Phase::Streaming) {
                // Answers must leave in the order of their requests, so the next one waits here
                // until answered() feeds it back in.
                m_pending = std::move(data);
                return;
            }
            if (m_phase == Phase::Closing)
                return;
            if (m_phase == Phase::Dropping) {
                m_server->m_dropped += data.size();
                return;
            }
            if (m_phase == Phase::Head) {
                // Only the last three bytes of what came before can start the blank line.
                const qsizetype from = std::max<qsizetype>(0, m_head.size() - 3);
                m_head += data;
                data.clear();
                const qsizetype end = m_head.indexOf("\r\n\r\n", from);
                if (end < 0) {
                    if (m_head.size() > maxHeaderBytes)
                        refuse(431);
                    return;
                }
                data = m_head.sliced(end + 4);
                m_head.truncate(end);
                if (!takeHead())
                    return;
                // Asked before the body gets its memory and before 100 Continue goes out; an
                // answer on the head alone spares both.
                if (answerOnHead()) {
                    m_server->m_dropped += data.size();
                    return;
                }
                // Uninitialised until the bytes arrive; sized once, never regrown.
                m_request.body.resize(m_bodyLength);
                m_received = 0;
                m_phase = Phase::Body;
                if (m_bodyLength == 0) {
                    finishRequest();
                    continue;
                }
                // RFC 7231 5.1.1: a client that asked may wait for this before sending the body.
                const std::optional<QByteArray> expect = m_request.header("Expect");
                if (expect && expect->compare("100-continue", Qt::CaseInsensitive) == 0)
                    m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
            }
            // Bytes beyond the body belong to the next request: with 5 due and 12 at hand, 5 are
            // copied and 7 go round the loop as the start of a new head.
            const qsizetype take = std::min(m_bodyLength - m_received, data.size());
            std::memcpy(m_request.body.data() + m_received, data.constData(), size_t(take));
            m_received += take;
            data.remove(0, take);
            if (m_received == m_bodyLength)
                finishRequest();
        }
    }

    // Parses the request line and headers held in m_head; false when the request was refused.
    bool takeHead()
    {
        QByteArray head = std::exchange(m_head, {});
        while (head.startsWith("\r\n")) // RFC 7230 3.5: blank lines before a request are ignored
            head.remove(0, 2);
        head += "\r\n"; // now every line ends with CRLF
        QList<QByteArrayView> lines;
        for (qsizetype pos = 0; pos < head.size();) {
            const qsizetype end = head.indexOf("\r\n", pos);
            lines.append(QByteArrayView(head).sliced(pos, end - pos));
            pos = end + 2;
        }
        m_request = {};
        const QList<QByteArray> start = lines.first().toByteArray().split(' ');
        // "GET /a HTTP/1.1" splits into three parts; a doubled space makes four and is refused, as
        // is a version outside HTTP/1.
        if (start.size() != 3 || !isToken(start[0]) || start[1].isEmpty()
            || !start[2].startsWith("HTTP/1.")) {
            refuse(400);
            return false;
        }
        m_request.alpn =
            static_cast<QSslSocket *>(m_socket)->sslConfiguration().nextNegotiatedProtocol();
        m_request.tlsVersion = static_cast<QSslSocket *>(m_socket)->sessionProtocol();
        m_request.tlsCipher =
            static_cast<QSslSocket *>(m_socket)->sessionCipher().name().toLatin1();
        m_request.method = start[0];
        m_request.target = start[1];
        m_request.version = start[2];
        for (QByteArrayView line : lines.sliced(1)) {
            const qsizetype colon = line.indexOf(':');
            // Refuses a missing colon (-1), an empty name (0), a space before the colon and
            // continuation lines, which begin with a space or tab. Lines were cut at CRLF only, so
            // a lone CR or LF is still inside one and is caught here.
            if (colon <= 0 || !isToken(line.first(colon)) || line.contains('\n')
                || line.contains('\r')) {
                refuse(400);
                return false;
            }
            m_request.headers.append({ line.first(colon).toByteArray(),
                                       line.sliced(colon + 1).trimmed().toByteArray() });
        }

        // Chunked bodies are not decoded: a body's end is known from its Content-Length alone.
        if (m_request.header("Transfer-Encoding")) {
            refuse(411);
            return false;
        }
        tools::ContentLength length;
        for (const auto &[name, value] : std::as_const(m_request.headers))
            if (QByteArrayView(name).compare("Content-Length", Qt::CaseInsensitive) == 0)
                length.add({ value.constData(), size_t(value.size()) });
        if (!length.valid()) {
            refuse(400);
            return false;
        }
        // Checked before the cast and before the body is given memory, so m_bodyLength stays
        // within maxBodyBytes.
        if (length.value() > quint64(maxBodyBytes)) {
            refuse(413);
            return false;
        }
        m_bodyLength = qsizetype(length.value());
        return true;
    }

    bool answerOnHead()
    {
        if (!m_server->m_headHandler)
            return false;
        std::optional<HttpAnswer> answer = m_server->m_headHandler(m_request);
        if (!answer)
            return false;
        m_request = {};
        // Without close the connection stays open and swallows the body, so the client can finish
        // sending it.
        m_phase = Phase::Dropping;
        m_socket->write(answer->bytes);
        if (answer->close) {
            m_phase = Phase::Closing;
            m_socket->disconnectFromHost();
        }
        return true;
    }

    void finishRequest()
    {
        const HttpRequest request = std::exchange(m_request, {});
        const std::optional<QByteArray> connection = request.header("Connection");
        // Without a Connection header the version decides: HTTP/1.0 closes, HTTP/1.1 stays open.
        // HTTP/1.0 with keep-alive stays open too, as its header lacks close.
        m_clientCloses =
            connection ? listHasToken(*connection, "close") : request.version == "HTTP/1.0";
        m_phase = Phase::Answering;
        m_inHandler = true;
        // The answer may come after the client has gone and this object with it; the QPointer is
        // then null and the answer is discarded.
        m_server->m_handler(request, [self = QPointer<Connection>(this)](HttpAnswer answer) {
            if (self)
                self->send(std::move(answer));
        });
        m_inHandler = false;
    }

    void send(HttpAnswer answer)
    {
        // An answer is taken only while one is due: a second call during streaming or after
        // closing does nothing.
        if (m_phase != Phase::Answering)
            return;
        m_socket->write(answer.bytes);
        m_closeAfter = answer.close || m_clientCloses;
        if (answer.more && answer.intervalMs > 0) {
            m_more = std::move(answer.more);
            m_phase = Phase::Streaming;
            auto *trickle = new QTimer(this);
            connect(trickle, &QTimer::timeout, this, [this, trickle, endless = answer.endless] {
                // One chunk a tick. An empty chunk ends the answer, unless it is endless: then the
                // timer goes on asking.
                const QByteArray chunk = m_more();
                if (!chunk.isEmpty()) {
                    m_socket->write(chunk);
                    return;
                }
                if (endless)
                    return;
                // This runs inside the timer's own signal, so the timer must not be deleted on the
                // spot.
                trickle->deleteLater();
                m_more = {};
                m_phase = Phase::Answering;
                answered();
            });
            trickle->start(answer.intervalMs);
            return;
        }
        if (answer.more) {
            m_more = std::move(answer.more);
            m_phase = Phase::Streaming;
            // The first chunks go out now; encryptedBytesWritten calls pump() for later ones as
            // the socket empties.
            m_pumped = true;
            pump();
            return;
        }
        answered();
    }

    // Writes what the streamed answer gives while little is waiting to go out.
    void pump()
    {
        constexpr qint64 enough = 1024 * 1024;
        const auto waiting = [this] {
            return m_socket->bytesToWrite()
                + static_cast<QSslSocket *>(m_socket)->encryptedBytesToWrite();
        };
        // The limit is checked before a chunk is added, so one chunk can pass it. With chunks of
        // 300 KiB and nothing leaving meanwhile, the fourth is written at 900 KiB and the loop
        // stops at 1200.
        while (m_phase == Phase::Streaming && m_pumped && waiting() < enough) {
            const QByteArray chunk = m_more();
            if (chunk.isEmpty()) {
                // Cleared before answered(), which may start the next request and with it set a
                // new m_more.
                m_more = {};
                m_pumped = false;
                m_phase = Phase::Answering;
                answered();
                return;
            }
            m_socket->write(chunk);
        }
    }

    void answered()
    {
        if (m_closeAfter) {
            m_phase = Phase::Closing;
            m_socket->disconnectFromHost();
            return;
        }
        m_phase = Phase::Head;
        // An answer given inside the handler lets feed() go on by itself; a later one resumes
        // the requests that waited behind it.
        if (!m_inHandler) {
            // The held bytes arrived first, so they go before those still in the socket.
            feed(std::exchange(m_pending, {}));
            read();
        }
    }

    void refuse(int status)
    {
        m_phase = Phase::Closing;
        m_socket->write(httpResponse(
            status,
            { { "Content-Type", "application/json; charset=utf-8" }, { "Connection", "close" } },
            jsonError(status)));
        // Closes only after the bytes written above have gone out.
        m_socket->disconnectFromHost();
    }

    QTcpSocket *m_socket;
    HttpsServer *m_server;
    Phase m_phase = Phase::Head;
    QByteArray m_head;
    HttpRequest m_request;
    qsizetype m_bodyLength = 0;
    qsizetype m_received = 0;
    QByteArray m_pending; // pipelined bytes waiting for the answer before them
    bool m_clientCloses = false;
    bool m_closeAfter = false;
    bool m_inHandler = false;
    std::function<QByteArray()> m_more;
    bool m_pumped = false; // m_more runs whenever there is room, not on a timer
    qint64 m_budget = -1; // what a slow reader may still read before its next turn; -1: no limit
};

HttpsServer::HttpsServer(const QSslConfiguration &tls, Handler handler, QObject *parent)
    : QObject(parent)
    , m_server(new QSslServer(this))
    , m_handler(std::move(handler))
{
    m_server->setSslConfiguration(tls);
    // Many clients may handshake at once; a small backlog would drop their first SYNs.
    m_server->setMaxPendingConnections(256);
    connect(m_server, &QSslServer::pendingConnectionAvailable, this, &HttpsServer::accept);
}

HttpsServer::~HttpsServer()
{
    // Before QObject's destructor would: a connection counts itself out of this server.
    const QObjectList children = this->children();
    for (QObject *child : children)
        delete dynamic_cast<Connection *>(child);
}

void HttpsServer::readFreely()
{
    m_paceBytes = 0;
    const QObjectList children = this->children();
    for (QObject *child : children) {
        if (auto *connection = dynamic_cast<Connection *>(child))
            connection->readFreely();
    }
}

void HttpsServer::setTlsConfiguration(const QSslConfiguration &tls)
{
    // Holds for connections that come in from now on; those already open keep theirs.
    m_server->setSslConfiguration(tls);
}

bool HttpsServer::listen(const QHostAddress &address, quint16 port)
{
    // Port 0 lets the system choose a free one, which port() then tells.
    return m_server->listen(address, port);
}

quint16 HttpsServer::port() const
{
    return m_server->serverPort();
}

QString HttpsServer::errorString() const
{
    return m_server->errorString();
}

void HttpsServer::accept()
{
    // One signal may stand for several waiting connections, so the queue is emptied. Each
    // Connection belongs to this server as its child.
    while (QTcpSocket *socket = m_server->nextPendingConnection())
        new Connection(socket, this);
}

} // namespace fixture
