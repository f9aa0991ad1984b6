#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tools {

// What a client may take of the server.
struct Limits
{
    // A request's declared body.
    static constexpr std::uint64_t maxBodyBytes = std::uint64_t(256) << 20;
    // A request head, and what a client may send during its TLS handshake.
    static constexpr std::size_t maxHeadBytes = 64 * 1024;

    // From a connection's start to the end of its TLS handshake, and from a request's first byte
    // to the end of its head; also the longest any other read or write may wait.
    std::chrono::seconds headTimeout { 5 };
    // How long a connection may wait for its next request.
    std::chrono::seconds idleTimeout { 5 };
    // Connections served at once; the next ones wait in the listening socket's backlog.
    int maxConnections = 256;
};

} // namespace tools
