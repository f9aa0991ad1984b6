#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace tools {

// What cpp-httplib 0.11 leaves to the program that serves with it. The library times each
// read on its own (a client that sends a byte now and then keeps its connection for ever),
// keeps reading a request line or a header line however long it gets, accepts every connection
// into a queue that grows without bound in front of a fixed number of threads (so a few idle
// clients hold up all the others), and says nothing of connections it drops. The guard serves
// each connection on a thread of its own, at most maxConnections at once (the next ones wait
// to be accepted); gives the TLS handshake and each request head a deadline and a size cap,
// checked at every read from the socket; keeps the client's address for the lines the program
// prints; and prints one line for each connection dropped before it had an answer.
class ConnectionGuard
{
public:
    struct Limits
    {
        int maxConnections = 256;
        // From the connection's start to the end of the TLS handshake, and from a request's
        // first byte to the end of its head; also the longest any read or write may wait.
        std::chrono::seconds headTimeout { 5 };
        // How long a connection may wait for its next request.
        std::chrono::seconds idleTimeout { 5 };
        // Bytes read from the socket during a TLS handshake or a request head.
        std::size_t maxHeadBytes = 64 * 1024;
    };
    using Print = std::function<void(const std::string &line)>;

    ConnectionGuard(const Limits &limits, Print print);

    // Takes over the server's threads, its TLS context's hooks and its time-outs.
    void install(httplib::SSLServer &server);

    // From the server's handlers, on the connection's own thread:
    // the request head is in, and the body is the handler's to read;
    static void headComplete();
    // why the library could not read a whole head, when that is a limit's doing: 408 for its
    // deadline, 431 for its size;
    struct Refusal
    {
        int status;
        std::string reason;
    };
    static std::optional<Refusal> headRefusal();
    // an answer has been written; unless it closes the connection, that waits for its next
    // request. False when the guard had already cut the connection, so the answer never left.
    static bool answered(const httplib::Request &request, bool closes);
    // The client's address and port, as "127.0.0.1:40312".
    static std::string peer();

private:
    Limits m_limits;
    Print m_print;
};

} // namespace tools
