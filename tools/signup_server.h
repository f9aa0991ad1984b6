#pragma once

#include "limits.h"

#include <QtGlobal>

#include <openssl/ssl.h>

namespace tools {

// The HTTPS sign-up endpoint on 127.0.0.1:port (0: any free port), on Boost.Beast, with this TLS
// context (its certificate and key set), which it takes over. POST /signup.php takes the form
// fields email, pass and image (Base64), read as they arrive, and is answered with a small JSON
// object. Standard output gets a line once it listens, then one per answer and one per
// connection dropped without one; the password is never printed. Returns 1, with why on
// standard error, when it cannot listen; otherwise serves for good.
int serveSignups(SSL_CTX *tls, const Limits &limits, quint16 port);

} // namespace tools
