#pragma once

#include <QtGlobal>

#include <openssl/ssl.h>

#include <chrono>

namespace tools {

// What a client may take of the server.
struct Limits
{
    // From a connection's start to the end of its TLS handshake, and from a request's first byte
    // to the end of its head; also the longest any other read or write may wait.
    std::chrono::seconds headTimeout { 5 };
    // How long a connection may wait for its next request.
    std::chrono::seconds idleTimeout { 5 };
    // Connections served at once; the next ones wait in the listening socket's backlog.
    int maxConnections = 256;
};

// The HTTPS sign-up endpoint on 127.0.0.1:port (0: any free port), on Boost.Beast, with this TLS
// context (its certificate and key set), which it takes over. POST /signup.php takes the form
// fields email, pass and image (Base64), read as they arrive, and is answered with a small JSON
// object. Standard output gets a line once it listens, then one per answer and one per
// connection dropped without one; the password is never printed. Returns 1, with why on
// standard error, when it cannot listen; otherwise serves for good.
int serveSignups(SSL_CTX *tls, const Limits &limits, quint16 port);

} // namespace tools
