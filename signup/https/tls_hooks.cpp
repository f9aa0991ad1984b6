#include "tls_hooks.h"

#include "runtime/platform.h"
#include "signup/https/curl_result.h"

#include <openssl/ssl.h>

namespace signup {

namespace {

// libcurl hands OpenSSL's SSL_CTX over untyped.
CURLcode onTlsContext(CURL *, void *context, void *trust)
{
    auto *tls = static_cast<SSL_CTX *>(context);
    SSL_CTX_set_keylog_callback(tls, nullptr);
    return static_cast<const TrustStore *>(trust)->applyTo(tls) ? CURLE_OK : CURLE_OUT_OF_MEMORY;
}

} // namespace

void setTlsHooks(CURL *easy, const TrustStore &trust)
{
    if (runtime::certificatesInSystemStore())
        setOption(easy, CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_NATIVE_CA));
    if (trust.holdsSystemCertificates()) {
        // The store made off the UI thread replaces what libcurl would load at each connection.
        setOption(easy, CURLOPT_CAINFO, static_cast<const char *>(nullptr));
        setOption(easy, CURLOPT_CAPATH, static_cast<const char *>(nullptr));
    }
    setOption(easy, CURLOPT_SSL_CTX_FUNCTION, &onTlsContext);
    setOption(easy, CURLOPT_SSL_CTX_DATA, const_cast<TrustStore *>(&trust));
}

} // namespace signup
