#pragma once

namespace signup {

// Sets up libcurl and OpenSSL once for the process, so that the environment configures neither:
// OpenSSL reads the system's configuration file from its compiled-in place, never the one that
// OPENSSL_CONF names, and loads providers from its own folder, never from OPENSSL_MODULES; on
// Windows it reads no configuration file at all. It must be the process's first use of OpenSSL,
// as it is in the application. Thread-safe; throws
// runtime::Error when libcurl cannot be set up.
void initialiseNetwork();

// Makes and drops one TLS client context, after initialiseNetwork(): OpenSSL looks up and keeps
// its algorithms at the first, which the first connection would otherwise wait for. Any thread.
void warmUpTls();

} // namespace signup
