#include "connection_guard.h"

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace tools {

namespace {

using Clock = std::chrono::steady_clock;

enum class Phase { Handshake, Idle, Head, Body };

// One connection, known to the thread that serves it.
struct Connection
{
    const ConnectionGuard::Limits *limits = nullptr;
    Phase phase = Phase::Handshake;
    Clock::time_point phaseStart = Clock::now();
    std::size_t phaseBytes = 0;
    bool answered = false;
    bool refuse = false; // no thread could be had for it: it ends at its first read
    int fd = -1;
    SSL *ssl = nullptr;
    std::string peer = "an unknown peer";
    std::string dropped; // why the guard ended it (not yet told in a line)
    int droppedStatus = 0; // the answer that says so, if the library still writes one
    bool cut = false; // the guard has shut the socket
};

thread_local Connection *t_connection = nullptr;

std::string seconds(std::chrono::seconds s)
{
    return std::to_string(s.count()) + " s";
}

std::string peerAddress(int fd)
{
    sockaddr_storage address {};
    socklen_t length = sizeof address;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return "an unknown peer";
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET6) {
        const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(&address);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        return '[' + std::string(text) + "]:" + std::to_string(ntohs(v6->sin6_port));
    }
    const auto *v4 = reinterpret_cast<const sockaddr_in *>(&address);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    return std::string(text) + ':' + std::to_string(ntohs(v4->sin_port));
}

// Every read of the TLS layer from the socket comes here once done: the deadline and the size
// cap of the handshake and of request heads are checked at each, and a read refused makes the
// library end the connection.
long onSocketRead(BIO *bio, int operation, const char *, std::size_t, int, long, int result,
                  std::size_t *processed)
{
    Connection *connection = t_connection;
    if (operation != (BIO_CB_READ | BIO_CB_RETURN) || !connection)
        return result;
    const std::size_t got = result > 0 && processed ? *processed : 0;
    const Clock::time_point now = Clock::now();
    const ConnectionGuard::Limits &limits = *connection->limits;
    if (connection->phase == Phase::Idle && got > 0) {
        connection->phase = Phase::Head;
        connection->phaseStart = now;
        connection->phaseBytes = 0;
    }
    const bool handshake = connection->phase == Phase::Handshake;
    if (!connection->refuse && connection->phase != Phase::Head && !handshake)
        return result;
    connection->phaseBytes += got;
    if (connection->refuse) {
        connection->dropped = "no thread to serve it";
    } else if (now - connection->phaseStart > limits.headTimeout) {
        connection->dropped = (handshake ? "no TLS handshake within " : "no request head within ")
            + seconds(limits.headTimeout);
        connection->droppedStatus = 408;
    } else if (connection->phaseBytes > limits.maxHeadBytes) {
        connection->dropped = (handshake ? "TLS handshake over " : "request head over ")
            + std::to_string(limits.maxHeadBytes / 1024) + " KiB";
        connection->droppedStatus = 431;
    } else {
        return result;
    }
    BIO_clear_retry_flags(bio); // a failure, not a wait
    return -1;
}

void onTlsState(const SSL *ssl, int where, int)
{
    Connection *connection = t_connection;
    if (!connection)
        return;
    if ((where & SSL_CB_HANDSHAKE_START) && connection->fd < 0) {
        connection->fd = SSL_get_fd(ssl);
        connection->ssl = const_cast<SSL *>(ssl);
        connection->peer = peerAddress(connection->fd);
        BIO_set_callback_ex(SSL_get_rbio(ssl), onSocketRead);
    }
    if ((where & SSL_CB_HANDSHAKE_DONE) && connection->phase == Phase::Handshake) {
        connection->phase = Phase::Idle;
        connection->phaseStart = Clock::now();
    }
}

// The line for a connection that ends without an answer to its last request, when that is the
// server's doing or a failed handshake; a client that leaves while idle gets none.
std::string dropLine(const Connection &connection)
{
    const ConnectionGuard::Limits &limits = *connection.limits;
    const Clock::duration spent = Clock::now() - connection.phaseStart;
    std::string why = connection.dropped;
    if (!why.empty())
        return "connection from " + connection.peer + " dropped: " + why;
    if (connection.phase == Phase::Handshake && spent >= limits.headTimeout)
        why = "no TLS handshake within " + seconds(limits.headTimeout);
    else if (connection.phase == Phase::Handshake && connection.phaseBytes > 0)
        why = "TLS handshake failed";
    else if (connection.phase == Phase::Head && spent >= limits.headTimeout)
        why = "no request head within " + seconds(limits.headTimeout);
    else if (connection.phase == Phase::Idle && !connection.answered && spent >= limits.idleTimeout)
        why = "no request within " + seconds(limits.idleTimeout);
    else
        return {};
    return "connection from " + connection.peer + " dropped: " + why;
}

// A thread per connection, as many as the cap allows; while the cap is reached, the library's
// accept loop waits here and new clients wait in the listening socket's backlog.
class ConnectionThreads : public httplib::TaskQueue
{
public:
    ConnectionThreads(const ConnectionGuard::Limits &limits, ConnectionGuard::Print print)
        : m_limits(limits)
        , m_print(std::move(print))
    { }

    void enqueue(std::function<void()> serve) override
    {
        {
            std::unique_lock lock(m_mutex);
            if (m_open >= m_limits.maxConnections && !m_full) {
                m_full = true;
                m_print(std::to_string(m_open)
                        + " connections open, the most allowed: new ones wait to be accepted");
            }
            m_changed.wait(lock, [this] { return m_open < m_limits.maxConnections; });
            ++m_open;
        }
        auto task = std::make_shared<std::function<void()>>(std::move(serve));
        try {
            std::thread([this, task] { run(*task, false); }).detach();
        } catch (const std::system_error &) {
            run(*task, true);
        }
    }

    void shutdown() override
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_open == 0; });
    }

private:
    void run(const std::function<void()> &serve, bool refuse)
    {
        Connection connection;
        connection.limits = &m_limits;
        connection.refuse = refuse;
        t_connection = &connection;
        try {
            serve();
        } catch (const std::exception &e) {
            abandon(connection, e.what());
        } catch (...) {
            abandon(connection, "unknown exception");
        }
        t_connection = nullptr;
        if (const std::string line = dropLine(connection); !line.empty())
            m_print(line);
        // Notified under the lock: once shutdown() sees the last one go, this object may go too.
        std::lock_guard lock(m_mutex);
        --m_open;
        if (m_open < m_limits.maxConnections)
            m_full = false;
        m_changed.notify_all();
    }

    // An exception (a failed allocation, say) left the library before it freed the TLS state
    // and closed the socket: that connection ends here, and only that one.
    static void abandon(Connection &connection, const char *what)
    {
        connection.dropped = std::string("error: ") + what;
        if (connection.ssl)
            SSL_free(connection.ssl);
        if (connection.fd >= 0) {
            ::shutdown(connection.fd, SHUT_RDWR);
            ::close(connection.fd);
        }
    }

    const ConnectionGuard::Limits m_limits;
    const ConnectionGuard::Print m_print;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_open = 0;
    bool m_full = false;
};

} // namespace

ConnectionGuard::ConnectionGuard(const Limits &limits, Print print)
    : m_limits(limits)
    , m_print(std::move(print))
{ }

void ConnectionGuard::install(httplib::SSLServer &server)
{
    server.new_task_queue = [limits = m_limits, print = m_print] {
        return new ConnectionThreads(limits, print);
    };
    SSL_CTX_set_info_callback(server.ssl_context(), onTlsState);
    server.set_read_timeout(m_limits.headTimeout);
    server.set_write_timeout(m_limits.headTimeout);
    server.set_keep_alive_timeout(m_limits.idleTimeout.count());
}

void ConnectionGuard::headComplete()
{
    if (Connection *connection = t_connection)
        connection->phase = Phase::Body;
}

std::optional<ConnectionGuard::Refusal> ConnectionGuard::headRefusal()
{
    const Connection *connection = t_connection;
    if (!connection)
        return std::nullopt;
    if (!connection->dropped.empty() && connection->droppedStatus)
        return Refusal { connection->droppedStatus, connection->dropped };
    // The library's own wait for the next bytes ran out.
    const std::chrono::seconds limit = connection->limits->headTimeout;
    if (connection->phase == Phase::Head && Clock::now() - connection->phaseStart >= limit)
        return Refusal { 408, "no request head within " + seconds(limit) };
    return std::nullopt;
}

bool ConnectionGuard::answered(const httplib::Request &request, bool closes)
{
    Connection *connection = t_connection;
    if (!connection)
        return true;
    if (connection->cut)
        return false;
    connection->answered = true;
    connection->dropped.clear(); // this answer tells it
    connection->phase = Phase::Idle;
    connection->phaseStart = Clock::now();
    // Before the next request the library waits for the socket to be readable, not for
    // OpenSSL's buffer: a request that came in the same TLS record as this one would wait
    // there, unseen, until the idle time-out. It is refused at once instead.
    if (!closes && request.ssl && SSL_pending(request.ssl) > 0 && connection->fd >= 0) {
        pollfd socket { connection->fd, POLLIN, 0 };
        if (poll(&socket, 1, 0) == 0) {
            connection->dropped =
                "a request pipelined behind the one answered, which is not served";
            connection->cut = true;
            ::shutdown(connection->fd, SHUT_RDWR);
        }
    }
    return true;
}

std::string ConnectionGuard::peer()
{
    return t_connection ? t_connection->peer : std::string("an unknown peer");
}

} // namespace tools
