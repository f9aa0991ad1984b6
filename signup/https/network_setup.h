#pragma once

#include <QString>

namespace signup {

// Sets up libcurl and OpenSSL once for the process, so that the environment configures neither:
// OpenSSL reads the system's configuration file from its compiled-in place, never the one that
// OPENSSL_CONF names, and loads providers from its own folder, never from OPENSSL_MODULES; on
// Windows it reads no configuration file at all. It must be the process's first use of OpenSSL,
// as it is in the application. Thread-safe; throws runtime::Error, at this call and every later
// one, when OpenSSL cannot be set up so (with OpenSSL's reason) or libcurl cannot be.
void initialiseNetwork();

// OpenSSL's reason for its latest failure, with its error queue emptied: the system's own text
// where a system call failed (a file that is not there), which OpenSSL's last entry only calls
// "system lib".
QString openSslReason();

// One TLS handshake in memory, after initialiseNetwork(), between a client and a server of its
// own (an ECDSA P-256 certificate made for it): OpenSSL looks up and keeps the algorithms of a
// first connection (its contexts, key exchange, signatures, certificate checks, ciphers), which
// the first sign-up would otherwise wait for. Any thread; nothing leaves the process.
void warmUpTls();

} // namespace signup
