#include "signup_server.h"

#include "content_length.h"
#include "read_deadline.h"
#include "runtime/console_log.h"
#include "signup_form.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

namespace tools {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

constexpr std::uint64_t kMaxBodyBytes = std::uint64_t(256) << 20;
// A request head, and what a client may send during its TLS handshake.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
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

// Beast's hooks on every transfer of the TCP stream, to count what the client sends: while the
// TLS handshake runs, reads past its cap wait (a byte a second) until the handshake's time is up.
class ReadMeter
{
public:
    std::uint64_t bytesRead() const { return m_read; }
    bool overCap() const { return m_read >= m_cap; }
    void lift() { m_cap = std::numeric_limits<std::uint64_t>::max(); }

private:
    friend class beast::rate_policy_access;
    std::size_t available_read_bytes() const { return m_read < m_cap ? m_cap - m_read : 0; }
    std::size_t available_write_bytes() const { return std::numeric_limits<std::size_t>::max(); }
    void transfer_read_bytes(std::size_t bytes) { m_read += bytes; }
    void transfer_write_bytes(std::size_t) { }
    void on_timer() { }

    std::uint64_t m_read = 0;
    std::uint64_t m_cap = kMaxHeadBytes;
};

using Transport = beast::basic_stream<tcp, net::any_io_executor, ReadMeter>;

// A request's body as it arrives: fed to the sign-up form when there is one, else dropped (the
// body of a refused request, read only to reach the next request).
struct FormBody
{
    using value_type = std::optional<SignupForm> *;

    struct reader
    {
        template<bool isRequest, class Fields>
        reader(http::header<isRequest, Fields> &, value_type &form)
            : form(form)
        { }
        void init(const boost::optional<std::uint64_t> &, beast::error_code &ec) { ec = {}; }
        void finish(beast::error_code &ec) { ec = {}; }

        template<class Buffers> std::size_t put(const Buffers &buffers, beast::error_code &ec)
        {
            ec = {};
            try {
                for (const net::const_buffer part : beast::buffers_range_ref(buffers))
                    if (*form)
                        (*form)->feed({ static_cast<const char *>(part.data()), part.size() });
            } catch (const std::bad_alloc &) { // the only thing the form throws
                ec = net::error::no_memory;
            }
            return beast::buffer_bytes(buffers);
        }

        value_type &form; // set once the head is in
    };
};

using Head = http::header<true>;

// What is decided from a request's head alone.
struct Verdict
{
    int status = 0; // 0: a sign-up form to read
    QString reason;
    bool readBody = false; // read the body (and drop it, for a refusal) before answering
    bool close = false; // a body may follow that will not be read: the connection ends
};

Verdict refusal(int status, const QString &reason = {})
{
    return { status,
             reason.isNull() ? text(http::obsolete_reason(http::int_to_status(status))) : reason,
             false, true };
}

// RFC 9110 5.5: names and values of header fields hold no control characters but tabs.
bool hasControls(std::string_view text)
{
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return (uchar(c) < 0x20 && c != '\t') || c == 0x7f; });
}

// The endpoint's checks of a whole head, in the order it has always made them.
Verdict judge(const Head &head)
{
    ContentLength length;
    bool controls = false;
    // A Content-Type given more than once: the last counts. Codings add up over the fields:
    // any but identity in any of them makes a coded body.
    std::string_view type;
    bool encoded = false;
    for (const auto &field : head) {
        controls = controls || hasControls(field.name_string()) || hasControls(field.value());
        if (field.name() == http::field::content_length)
            length.add(field.value());
        else if (field.name() == http::field::content_type)
            type = field.value();
        else if (field.name() == http::field::content_encoding)
            encoded = encoded || (!field.value().empty() && field.value() != "identity");
    }
    if (controls)
        return refusal(400, QStringLiteral("A header holds a control character"));
    if (head.count(http::field::transfer_encoding))
        return refusal(411);
    if (!length.valid())
        return refusal(400, QStringLiteral("The Content-Length is not one whole number"));
    if (length.value() > kMaxBodyBytes)
        return refusal(413, QStringLiteral("Content Too Large"));

    // Only these methods' bodies are read, and never one to decompress or split as multipart:
    // such bodies end the connection.
    const std::string_view method = head.method_string();
    const bool bodyMethod =
        method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
    const bool readable = bodyMethod && !encoded && !type.starts_with("multipart/form-data");
    const bool hasBody = length.value() > 0 || (length.absent() && (bodyMethod || method == "PRI"));
    const auto refuse = [&](int status) {
        const bool read = hasBody && readable && !length.absent();
        return Verdict { status, refusal(status).reason, read, hasBody && !read };
    };

    const std::string_view target = head.target();
    if (target.substr(0, target.find_first_of("?#")) != "/signup.php")
        return refuse(404);
    if (method != "POST")
        return refuse(405);
    // Without a length the rest of the stream cannot be framed: the connection ends here.
    if (length.absent())
        return refusal(411);
    if (encoded)
        return refusal(400, QStringLiteral("The body has a Content-Encoding"));
    if (!readable)
        return refusal(400, QStringLiteral("The form is not application/x-www-form-urlencoded"));
    return { 0, {}, true, false };
}

// Why a head whose request line was read could not be read whole, in the endpoint's words;
// rest is the head from the field that failed on.
Verdict parseFault(beast::error_code ec, const Head &head, std::string_view rest)
{
    const bool length =
        ec == http::error::bad_content_length || ec == http::error::multiple_content_length;
    if (ec == http::error::bad_transfer_encoding
        || (length && head.count(http::field::transfer_encoding)))
        return refusal(411);
    if (length)
        return refusal(400, QStringLiteral("The Content-Length is not one whole number"));
    std::string lines(rest.substr(0, rest.find("\r\n\r\n")));
    for (std::size_t end; (end = lines.find("\r\n")) != std::string::npos;)
        lines.erase(end, 2);
    return hasControls(lines) ? refusal(400, QStringLiteral("A header holds a control character"))
                              : refusal(400);
}

// RFC 9110 5.6.2 token characters, of which a method is made.
bool isTokenChar(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')
        || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// What Beast takes in a request target: visible characters, and any past ASCII.
bool isTargetChar(char c)
{
    return uchar(c) > 0x20 && c != 0x7f;
}

// "METHOD target" of the request line at the start of waiting, once its line end is in, for a
// head the parser did not take: it keeps nothing of a request line that came in parts until the
// rest of the head is in, nor of one whose version it refuses (HTTP/1.7, say). Such a line is
// named when its method and target are as Beast reads them: a token, a space, then visible
// characters up to the line's last space, after which comes the version. Null otherwise.
QString requestLine(std::string_view waiting)
{
    const std::string_view line = waiting.substr(0, waiting.find("\r\n"));
    const std::size_t methodEnd = line.find(' ');
    const std::size_t targetEnd = line.rfind(' ');
    if (line.size() == waiting.size() || methodEnd == 0 || methodEnd == targetEnd)
        return {};
    const std::string_view method = line.substr(0, methodEnd);
    const std::string_view target = line.substr(methodEnd + 1, targetEnd - methodEnd - 1);
    const bool wellFormed = std::all_of(method.begin(), method.end(), isTokenChar)
        && !target.empty() && std::all_of(target.begin(), target.end(), isTargetChar);
    return wellFormed ? text(method) + ' ' + text(target) : QString();
}

// One connection, on a strand of its own: the TLS handshake, then requests one after the other,
// each head judged before its body is read.
class Session : public std::enable_shared_from_this<Session>
{
public:
    Session(tcp::socket socket, net::ssl::context &tls, const Limits &limits,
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
        m_peer = ec ? QStringLiteral("an unknown peer")
                    : QString::fromStdString(peer.address().to_string()) + ':'
                + QString::number(peer.port());
    }

    ~Session() { m_ended(); }

private:
    Transport &transport() { return m_stream.next_layer(); }

    // A completion handler that runs step; what step throws is answered with 500, or ends the
    // connection once an answer is under way.
    auto then(void (Session::*step)(beast::error_code, std::size_t))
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

public:
    void start()
    {
        transport().expires_after(m_limits.headTimeout);
        m_stream.async_handshake(net::ssl::stream_base::server, then(&Session::onHandshake));
    }

private:
    void onHandshake(beast::error_code ec, std::size_t)
    {
        const ReadMeter &meter = transport().rate_policy();
        if (ec == beast::error::timeout)
            return drop(meter.overCap()
                            ? QStringLiteral("TLS handshake over %1 KiB").arg(kMaxHeadBytes / 1024)
                            : QStringLiteral("no TLS handshake within ")
                                + seconds(m_limits.headTimeout));
        if (ec && meter.bytesRead() > 0)
            return drop(QStringLiteral("TLS handshake failed"));
        if (ec)
            return; // the client left without a word
        transport().rate_policy().lift();
        m_secure = true;
        awaitRequest();
    }

    // Idle, until the next request's first bytes.
    void awaitRequest()
    {
        m_form.reset();
        m_parser.emplace();
        m_parser->header_limit(kMaxHeadBytes);
        m_parser->body_limit(kMaxBodyBytes);
        m_parser->get().body() = &m_form;
        m_answering = false;
        transport().expires_after(m_limits.idleTimeout);
        m_stream.async_read_some(m_buffer.prepare(kReadBytes), then(&Session::onFirstBytes));
    }

    void onFirstBytes(beast::error_code ec, std::size_t bytes)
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

    void onHead(beast::error_code ec, std::size_t headBytes)
    {
        // The parser's header limit bounds what it holds at once, not a head that came in parts:
        // the whole head, as the parser took it, is measured here.
        if (!ec && headBytes > kMaxHeadBytes)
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
                refusal(408,
                        QStringLiteral("No request head within ") + seconds(m_limits.headTimeout)),
                true);
        if (ec == http::error::header_limit)
            return answer(refusal(431, QStringLiteral("Request head over 64 KiB")), true);
        // Over the body cap every field has been read, and the head is judged whole.
        if (ec && ec != http::error::body_limit)
            return answer(
                head.method_string().empty() ? refusal(400) : parseFault(ec, head, waiting), true);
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

    void readBody(beast::error_code = {}, std::size_t = 0)
    {
        transport().expires_never();
        m_deadline.start();
        onBodyPart({}, 0);
    }

    // The body, a part at a time as it arrives; each part moves the read deadline on (none holds
    // for the whole body).
    void onBodyPart(beast::error_code ec, std::size_t)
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

    void answer(const Verdict &verdict, bool close)
    {
        answer(refused(verdict.status, verdict.reason), close);
    }

    // Writes the answer, then prints its line; detail replaces what the line says of it.
    void answer(const Outcome &outcome, bool close, const QString &detail = {})
    {
        m_answering = true;
        QJsonObject json;
        QString said;
        if (outcome.status == 200) {
            json.insert(QStringLiteral("email"), outcome.email);
            json.insert(QStringLiteral("imageBytes"), qint64(outcome.imageBytes));
            said = QStringLiteral("email=%1 image=%2 bytes")
                       .arg(outcome.email)
                       .arg(outcome.imageBytes);
        } else {
            json.insert(QStringLiteral("error"), outcome.error);
            said = outcome.email.isNull()
                ? outcome.error
                : outcome.error + QStringLiteral(", email=") + outcome.email;
        }
        const auto &request = m_parser->get();
        m_close = close || request.version() != 11 || !request.keep_alive()
            || ++m_requests >= kMaxRequests;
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
        m_line =
            QStringLiteral("%1 -> %2 %3 (from %4)")
                .arg(m_request.isNull() ? QStringLiteral("(no valid request line)") : m_request,
                     QString::number(outcome.status), detail.isNull() ? said : detail, m_peer);
        transport().expires_after(m_limits.headTimeout);
        http::async_write(m_stream, m_answer, then(&Session::onAnswered));
    }

    void onAnswered(beast::error_code ec, std::size_t)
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

    void drop(const QString &why)
    {
        runtime::Console().line(QStringLiteral("connection from %1 dropped: %2").arg(m_peer, why));
        end();
    }

    // Ends the connection: TLS's close_notify without waiting for the client's, then the socket
    // half closed, and what the client still sends read and dropped until it closes too (a reset
    // would lose an answer it has not read yet), for the head time-out at most.
    void end()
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

    void drain(beast::error_code ec, std::size_t)
    {
        if (!ec)
            transport().async_read_some(
                m_buffer.prepare(kReadBytes),
                beast::bind_front_handler(&Session::drain, shared_from_this()));
    }

    beast::ssl_stream<Transport> m_stream;
    ReadDeadline m_deadline; // the head's and the body's, whose lateness is answered
    const Limits &m_limits;
    const std::function<void()> m_ended;
    QString m_peer; // "127.0.0.1:40312"
    beast::flat_buffer m_buffer;
    std::optional<SignupForm> m_form;
    std::optional<http::request_parser<FormBody>> m_parser;
    http::response<http::empty_body> m_continue;
    http::response<http::string_body> m_answer;
    Verdict m_verdict;
    QString m_request; // "METHOD target" of the request answered; null for no valid one
    QString m_line;
    int m_requests = 0;
    bool m_secure = false;
    bool m_answering = false;
    bool m_answered = false; // an answer went out on this connection
    bool m_close = false;
};

// Accepts connections, at most maxConnections open at once: past that, new clients wait in the
// listening socket's backlog, and the first of them is told in a line.
class Listener
{
public:
    Listener(net::io_context &io, SSL_CTX *tls, const Limits &limits)
        : m_io(io)
        , m_tls(tls)
        , m_limits(limits)
        , m_strand(net::make_strand(io))
        , m_acceptor(m_strand)
        , m_retry(m_strand)
    { }

    // Port 0 for any free port; the port, or 0 and why.
    quint16 listen(quint16 port, beast::error_code &ec)
    {
        const tcp::endpoint at(net::ip::make_address_v4("127.0.0.1"), port);
        m_acceptor.open(at.protocol(), ec);
        // Not SO_REUSEPORT, which would let a second endpoint share the port.
        if (!ec)
            m_acceptor.set_option(net::socket_base::reuse_address(true), ec);
        if (!ec)
            m_acceptor.bind(at, ec);
        // Many clients may connect at once: a short backlog would drop their first SYNs.
        if (!ec)
            m_acceptor.listen(256, ec);
        if (!ec)
            net::dispatch(m_strand, [this] { accept(); });
        return ec ? 0 : m_acceptor.local_endpoint().port();
    }

private:
    void accept()
    {
        if (m_open < m_limits.maxConnections)
            return m_acceptor.async_accept(net::make_strand(m_io),
                                           beast::bind_front_handler(&Listener::onAccept, this));
        m_acceptor.async_wait(tcp::acceptor::wait_read, [this](beast::error_code ec) {
            if (ec || m_open < m_limits.maxConnections)
                return accept();
            if (!std::exchange(m_full, true))
                runtime::Console().line(QStringLiteral("%1 connections open, the most allowed: new "
                                                       "ones wait to be accepted")
                                            .arg(m_open));
            m_waiting = true;
        });
    }

    void onAccept(beast::error_code ec, tcp::socket socket)
    {
        if (ec) { // out of file descriptors, say: a moment later
            m_retry.expires_after(std::chrono::milliseconds(100));
            return m_retry.async_wait([this](beast::error_code) { accept(); });
        }
        ++m_open;
        socket.set_option(tcp::no_delay(true), ec);
        std::make_shared<Session>(std::move(socket), m_tls, m_limits, [this] {
            net::post(m_strand, [this] { closed(); });
        })->start();
        accept();
    }

    void closed()
    {
        if (--m_open >= m_limits.maxConnections)
            return;
        m_full = false;
        if (std::exchange(m_waiting, false))
            accept();
    }

    net::io_context &m_io;
    net::ssl::context m_tls;
    const Limits m_limits;
    net::strand<net::io_context::executor_type> m_strand;
    tcp::acceptor m_acceptor;
    net::steady_timer m_retry;
    int m_open = 0;
    bool m_full = false; // told that the cap is reached
    bool m_waiting = false; // no accept under way until a connection closes
};

} // namespace

int serveSignups(SSL_CTX *tls, const Limits &limits, quint16 port)
{
    net::io_context io;
    Listener listener(io, tls, limits);
    beast::error_code ec;
    const quint16 bound = listener.listen(port, ec);
    if (!bound) {
        std::fprintf(stderr, "Cannot listen on 127.0.0.1:%d: %s\n", port, ec.message().c_str());
        return 1;
    }
    runtime::Console().line(
        QStringLiteral("Listening on https://127.0.0.1:%1/signup.php").arg(bound));
    const auto serve = [&io] {
        for (;;) {
            try {
                io.run();
                return;
            } catch (const std::exception &e) {
                runtime::Console().line(QStringLiteral("error: ")
                                        + QString::fromLocal8Bit(e.what()));
            }
        }
    };
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
        threads.emplace_back(serve);
    serve();
    for (std::thread &thread : threads)
        thread.join();
    return 1;
}

} // namespace tools
