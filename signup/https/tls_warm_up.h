#pragma once

namespace signup {

// One TLS handshake in memory, after setUpLibraries(), between a client and a server of its own
// (an ECDSA P-256 certificate made for it): OpenSSL looks up and keeps the algorithms of a first
// connection (its contexts, key exchange, signatures, certificate checks, ciphers), which the
// first sign-up would otherwise wait for. Any thread; nothing leaves the process.
void warmUpTls();

} // namespace signup
