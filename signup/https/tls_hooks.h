#pragma once

#include "signup/https/trust_store.h"

#include <curl/curl.h>

namespace signup {

// What every TLS connection of easy gets before it connects: trust's certificates, in place of
// those libcurl would load itself at each connection when the store holds the system's, and no
// callback that writes the session's secrets (libcurl installs one when SSLKEYLOGFILE is set).
// Where the system keeps its certificates in a store of its own (Windows), libcurl is told to
// read it. trust must outlive easy. Throws runtime::Error.
void setTlsHooks(CURL *easy, const TrustStore &trust);

} // namespace signup
