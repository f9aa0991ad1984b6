#pragma once

namespace signup {

// One TLS handshake in memory, after setUpLibraries(), between a client and a server of its own
// (an ECDSA P-256 certificate made for it): OpenSSL looks up and keeps the algorithms of a first
// connection (its contexts, key exchange, signatures, certificate checks, ciphers), which the
// first sign-up would otherwise wait for. Any thread; nothing leaves the process. Whether the
// handshake went through, the server's certificate checked by the client against its name: a
// warm-up that silently did less would leave that work to the first sign-up.
bool warmUpTls();

} // namespace signup
