#pragma once

namespace signup {

// Sets up libcurl and OpenSSL once for the process, so that the environment configures neither:
// OpenSSL reads the system's configuration file from its compiled-in place, never the one that
// OPENSSL_CONF names, and loads providers from its own folder, never from OPENSSL_MODULES; on
// Windows it reads no configuration file at all. It must be the process's first use of OpenSSL,
// as it is in the application. Thread-safe; throws
// runtime::Error when libcurl cannot be set up.
void initialiseNetwork();

// What every TLS context of an exchange gets before it connects: no callback that writes the
// session's secrets, which libcurl installs when SSLKEYLOGFILE is set. sslContext is OpenSSL's
// SSL_CTX, which libcurl hands over untyped.
void withoutKeyLog(void *sslContext);

} // namespace signup
