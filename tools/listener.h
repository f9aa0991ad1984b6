#pragma once

#include "limits.h"

#include <QtGlobal>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/error.hpp>

#include <openssl/ssl.h>

namespace tools {

namespace beast = boost::beast;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Accepts connections, at most maxConnections open at once: past that, new clients wait in the
// listening socket's backlog, and the first of them is told in a line.
class Listener
{
public:
    // Takes over the TLS context.
    Listener(net::io_context &io, SSL_CTX *tls, const Limits &limits);

    // Port 0 for any free port; the port, or 0 and why.
    quint16 listen(quint16 port, beast::error_code &ec);

private:
    void accept();
    void onAccept(beast::error_code ec, tcp::socket socket);
    void closed();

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

} // namespace tools
