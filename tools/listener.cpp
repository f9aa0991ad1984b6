/*
 * Runs one chain of accepts on a loopback port: each accepted socket becomes a Session on a strand
 * of its own, and the next accept follows. The open count and both flags change only on the
 * listener's strand, so they need no lock. At the cap the chain stops, and a closing session's
 * callback starts it again.
 */
#include "listener.h"

#include "runtime/console_log.h"
#include "session.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>

#include <memory>
#include <utility>

namespace tools {

Listener::Listener(net::io_context &io, SSL_CTX *tls, const Limits &limits)
    : m_io(io)
    , m_tls(tls)
    , m_limits(limits)
    , m_strand(net::make_strand(io))
    , m_acceptor(m_strand)
    , m_retry(m_strand)
{ }

quint16 Listener::listen(quint16 port, beast::error_code &ec)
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
    // Asked of the socket, since port 0 has the system choose one.
    return ec ? 0 : m_acceptor.local_endpoint().port();
}

void Listener::accept()
{
    if (m_open < m_limits.maxConnections)
        return m_acceptor.async_accept(net::make_strand(m_io),
                                       beast::bind_front_handler(&Listener::onAccept, this));
    // Waits for a client without taking it, so the line below is printed only when one is held
    // back.
    m_acceptor.async_wait(tcp::acceptor::wait_read, [this](beast::error_code ec) {
        // A session may have closed during the wait; closed() then left the restart to this
        // handler, m_waiting being false.
        if (ec || m_open < m_limits.maxConnections)
            return accept();
        if (!std::exchange(m_full, true))
            runtime::Console().line(QStringLiteral("%1 connections open, the most allowed: new "
                                                   "ones wait to be accepted")
                                        .arg(m_open));
        m_waiting = true;
    });
}

void Listener::onAccept(beast::error_code ec, tcp::socket socket)
{
    if (ec) { // out of file descriptors, say: a moment later
        m_retry.expires_after(std::chrono::milliseconds(100));
        return m_retry.async_wait([this](beast::error_code) { accept(); });
    }
    ++m_open;
    socket.set_option(tcp::no_delay(true), ec);
    std::make_shared<Session>(std::move(socket), m_tls, m_limits, [this] {
        // Session's destructor calls this on its own strand or thread, hence the post.
        net::post(m_strand, [this] { closed(); });
    })->start();
    accept();
}

void Listener::closed()
{
    if (--m_open >= m_limits.maxConnections)
        return;
    m_full = false;
    // Restarts only a stopped chain: two accepts pending at 255 open could end at 257, past a cap
    // of 256.
    if (std::exchange(m_waiting, false))
        accept();
}

} // namespace tools
