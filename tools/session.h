#pragma once

#include "form_body.h"
#include "handshake_meter.h"
#include "read_deadline.h"
#include "signup_form.h"
#include "verdict.h"

#include <QString>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/basic_stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <functional>
#include <memory>
#include <optional>

namespace tools {

struct Limits;

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// One connection, on a strand of its own: the TLS handshake, then requests one after the other,
// each head judged before its body is read, each answer followed by its line. One deadline holds
// at a time: Beast's own time-out, which ends the connection, over the handshake, the wait for a
// request and every write; the read deadline, whose lateness is answered (408), over a head from
// its first byte and over a body from part to part.
class Session : public std::enable_shared_from_this<Session>
{
public:
    // ended runs once the session is gone.
    Session(tcp::socket socket, net::ssl::context &tls, const Limits &limits,
            std::function<void()> ended);
    ~Session();

    void start();

private:
    using Transport = beast::basic_stream<tcp, net::any_io_executor, HandshakeMeter>;

    Transport &transport() { return m_stream.next_layer(); }
    auto then(void (Session::*step)(beast::error_code, std::size_t));

    void onHandshake(beast::error_code ec, std::size_t);
    void awaitRequest();
    void onFirstBytes(beast::error_code ec, std::size_t bytes);
    void onHead(beast::error_code ec, std::size_t headBytes);
    void readBody(beast::error_code = {}, std::size_t = 0);
    void onBodyPart(beast::error_code ec, std::size_t);
    void answer(const Verdict &verdict, bool close);
    void answer(const Outcome &outcome, bool close, const QString &detail = {});
    void onAnswered(beast::error_code ec, std::size_t);
    void drop(const QString &why);
    void end();
    void drain(beast::error_code ec, std::size_t);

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

} // namespace tools
