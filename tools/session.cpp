#include "session.h"

#include "limits.h"
#include "request_line.h"
#include "runtime/console_log.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <new>
#include <string>
#include <utility>

namespace tools {

namespace {

// Requests on one connection: the last one's answer closes it.
constexpr int kMaxRequests = 1000;
constexpr std::size_t kReadBytes = 64 * 1024;

QString text(std::string_view bytes)
{
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

QString seconds(std::chrono::seconds limit)
{
    return QStringLiteral("%1 s").arg(limit.count());
}

} // namespace

Session::Session(tcp::socket socket, net::ssl::context &tls, const Limits &limits,
                 std::function<void()> ended)
    : m_stream(std::move(socket), tls)
    , m_deadline(m_stream.get_executor(), limits.headTimeout, [this] { transport().cancel(); })
    , m_limits(limits)
    , m_ended(std::move(ended))
{
    // Asio has OpenSSL free its record buffers after each record, and allocate them again
    // for the next: a large body would cost two allocations a record.
    SSL_clear_mode(m_stream.native_handle(), SSL_MODE_RELEASE_BUFFERS);
    beast::error_code ec;
    const tcp::endpoint peer = transport().socket().remote_endpoint(ec);
    m_peer = ec
        ? QStringLiteral("an unknown peer")
        : QString::fromStdString(peer.address().to_string()) + ':' + QString::number(peer.port());
}

Session::~Session()
{
    m_ended();
}

// A completion handler that runs step; what step throws is answered with 500, or ends the
// connection once an answer is under way.
auto Session::then(void (Session::*step)(beast::error_code, std::size_t))
{
    return [self = shared_from_this(), step](beast::error_code ec, std::size_t bytes = 0) {
        try {
            ((*self).*step)(ec, bytes);
        } catch (const std::exception &e) {
            const QString why = QString::fromLocal8Bit(e.what());
            if (self->m_answering)
                return self->drop(QStringLiteral("error: ") + why);
            self->answer(refused(500, QStringLiteral("Internal Server Error")), true,
                         QStringLiteral("Internal Server Error: ") + why);
        }
    };
}

void Session::start()
{
    transport().expires_after(m_limits.headTimeout);
    m_stream.async_handshake(net::ssl::stream_base::server, then(&Session::onHandshake));
}

void Session::onHandshake(beast::error_code ec, std::size_t)
{
    const HandshakeMeter &meter = transport().rate_policy();
    if (ec == beast::error::timeout)
        return drop(
            meter.overCap()
                ? QStringLiteral("TLS handshake over %1 KiB").arg(Limits::maxHeadBytes / 1024)
                : QStringLiteral("no TLS handshake within ") + seconds(m_limits.headTimeout));
    if (ec && meter.bytesRead() > 0)
        return drop(QStringLiteral("TLS handshake failed"));
    if (ec)
        return; // the client left without a word
    transport().rate_policy().lift();
    m_secure = true;
    awaitRequest();
}

// Idle, until the next request's first bytes.
void Session::awaitRequest()
{
    m_form.reset();
    m_parser.emplace();
    m_parser->header_limit(Limits::maxHeadBytes);
    m_parser->body_limit(Limits::maxBodyBytes);
    m_parser->get().body() = &m_form;
    m_answering = false;
    transport().expires_after(m_limits.idleTimeout);
    m_stream.async_read_some(m_buffer.prepare(kReadBytes), then(&Session::onFirstBytes));
}

void Session::onFirstBytes(beast::error_code ec, std::size_t bytes)
{
    if (ec == beast::error::timeout && !m_answered)
        return drop(QStringLiteral("no request within ") + seconds(m_limits.idleTimeout));
    if (ec)
        return;
    m_buffer.commit(bytes);
    // The head's time runs from its first byte, under the read deadline alone.
    transport().expires_never();
    m_deadline.start();
    http::async_read_header(m_stream, m_buffer, *m_parser, then(&Session::onHead));
}

void Session::onHead(beast::error_code ec, std::size_t headBytes)
{
    // The parser's header limit bounds what it holds at once, not a head that came in parts:
    // the whole head, as the parser took it, is measured here.
    if (!ec && headBytes > Limits::maxHeadBytes)
        ec = http::error::header_limit;
    const bool late = m_deadline.stop() && ec;
    const Head &head = m_parser->get();
    const std::string_view waiting(static_cast<const char *>(m_buffer.data().data()),
                                   m_buffer.size());
    m_request = head.method_string().empty()
        ? requestLine(waiting)
        : text(head.method_string()) + ' ' + text(head.target());
    if (late && m_request.isNull())
        return drop(QStringLiteral("no request head within ") + seconds(m_limits.headTimeout));
    if (late)
        return answer(
            refusal(408, QStringLiteral("No request head within ") + seconds(m_limits.headTimeout)),
            true);
    if (ec == http::error::header_limit)
        return answer(refusal(431, QStringLiteral("Request head over 64 KiB")), true);
    // Over the body cap every field has been read, and the head is judged whole.
    if (ec && ec != http::error::body_limit)
        return answer(head.method_string().empty() ? refusal(400) : parseFault(ec, head, waiting),
                      true);
    m_verdict = judge(head);
    const bool expects =
        head.version() == 11 && beast::iequals(head[http::field::expect], "100-continue");
    // A client that waits for a 100 before it sends its body may send it all the same: a
    // refusal then ends the connection.
    if (m_verdict.status != 0 && (expects || !m_verdict.readBody))
        return answer(m_verdict, m_verdict.close || expects);
    if (m_verdict.status == 0)
        m_form.emplace();
    if (!expects)
        return readBody();
    m_continue.result(http::status::continue_);
    transport().expires_after(m_limits.headTimeout);
    // A 100 that cannot be written ends it as a body that does not come.
    http::async_write(m_stream, m_continue, then(&Session::readBody));
}

void Session::readBody(beast::error_code, std::size_t)
{
    transport().expires_never();
    m_deadline.start();
    onBodyPart({}, 0);
}

// The body, a part at a time as it arrives; each part moves the read deadline on (none holds
// for the whole body).
void Session::onBodyPart(beast::error_code ec, std::size_t)
{
    if (!ec && !m_parser->is_done()) {
        m_deadline.moveOn();
        return http::async_read_some(m_stream, m_buffer, *m_parser, then(&Session::onBodyPart));
    }
    m_deadline.stop();
    if (ec == net::error::no_memory)
        throw std::bad_alloc();
    if (ec)
        return answer(refusal(408, QStringLiteral("The body stopped arriving")), true);
    if (m_verdict.status)
        return answer(m_verdict, m_verdict.close);
    answer((*m_form).finish(), false);
}

void Session::answer(const Verdict &verdict, bool close)
{
    answer(refused(verdict.status, verdict.reason), close);
}

// Writes the answer, then prints its line; detail replaces what the line says of it.
void Session::answer(const Outcome &outcome, bool close, const QString &detail)
{
    m_answering = true;
    QJsonObject json;
    QString said;
    if (outcome.status == 200) {
        json.insert(QStringLiteral("email"), outcome.email);
        json.insert(QStringLiteral("imageBytes"), qint64(outcome.imageBytes));
        said = QStringLiteral("email=%1 image=%2 bytes").arg(outcome.email).arg(outcome.imageBytes);
    } else {
        json.insert(QStringLiteral("error"), outcome.error);
        said = outcome.email.isNull() ? outcome.error
                                      : outcome.error + QStringLiteral(", email=") + outcome.email;
    }
    const auto &request = m_parser->get();
    m_close =
        close || request.version() != 11 || !request.keep_alive() || ++m_requests >= kMaxRequests;
    const std::string body = QJsonDocument(json).toJson(QJsonDocument::Compact).toStdString();
    m_answer = {};
    m_answer.result(outcome.status);
    if (outcome.status == 405)
        m_answer.set(http::field::allow, "POST");
    if (m_close)
        m_answer.set(http::field::connection, "close");
    m_answer.content_length(body.size());
    m_answer.set(http::field::content_type, "application/json; charset=utf-8");
    // The answer to HEAD says how long its body would be, without it.
    if (request.method() != http::verb::head)
        m_answer.body() = body;
    m_line = QStringLiteral("%1 -> %2 %3 (from %4)")
                 .arg(m_request.isNull() ? QStringLiteral("(no valid request line)") : m_request,
                      QString::number(outcome.status), detail.isNull() ? said : detail, m_peer);
    transport().expires_after(m_limits.headTimeout);
    http::async_write(m_stream, m_answer, then(&Session::onAnswered));
}

void Session::onAnswered(beast::error_code ec, std::size_t)
{
    m_answered = true;
    runtime::Console().line(m_line);
    if (ec)
        return;
    if (m_close)
        return end();
    // A request that came with the one answered is not served (HTTP/1.1 pipelining).
    if (m_buffer.size() > 0)
        return drop(
            QStringLiteral("a request pipelined behind the one answered, which is not served"));
    awaitRequest();
}

void Session::drop(const QString &why)
{
    runtime::Console().line(QStringLiteral("connection from %1 dropped: %2").arg(m_peer, why));
    end();
}

// Ends the connection: TLS's close_notify without waiting for the client's, then the socket
// half closed, and what the client still sends read and dropped until it closes too (a reset
// would lose an answer it has not read yet), for the head time-out at most.
void Session::end()
{
    if (!m_secure || !transport().socket().is_open())
        return;
    SSL_set_shutdown(m_stream.native_handle(), SSL_RECEIVED_SHUTDOWN);
    transport().expires_after(m_limits.headTimeout);
    m_stream.async_shutdown([self = shared_from_this()](beast::error_code ec) {
        if (!ec)
            self->transport().socket().shutdown(tcp::socket::shutdown_send, ec);
        if (!ec)
            self->drain({}, 0);
    });
}

void Session::drain(beast::error_code ec, std::size_t)
{
    if (!ec)
        transport().async_read_some(m_buffer.prepare(kReadBytes),
                                    beast::bind_front_handler(&Session::drain, shared_from_this()));
}

} // namespace tools
