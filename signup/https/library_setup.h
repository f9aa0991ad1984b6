#pragma once

namespace signup {

// Sets up libcurl and OpenSSL once for the process, so that the environment configures neither:
// OpenSSL reads the system's configuration file from its compiled-in place, never the one that
// OPENSSL_CONF names, and loads providers from its own folder, never from OPENSSL_MODULES; on
// Windows it reads no configuration file at all. It must be the process's first use of OpenSSL,
// as it is in the application. Thread-safe; throws runtime::Error, at this call and every later
// one, when OpenSSL cannot be set up so (with OpenSSL's reason) or libcurl cannot be.
void setUpLibraries();

} // namespace signup
