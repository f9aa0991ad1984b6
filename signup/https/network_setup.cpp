#include "network_setup.h"

#include "runtime/errors.h"
#include "runtime/platform.h"

#include <QByteArray>
#include <QString>

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>

namespace signup {

namespace {

// One of OpenSSL's compiled-in folders: OpenSSL_version() gives it as NAME: "folder".
QByteArray compiledFolder(int which)
{
    const QByteArray text = OpenSSL_version(which);
    const qsizetype open = text.indexOf('"');
    const qsizetype close = text.lastIndexOf('"');
    return open >= 0 && close > open ? text.sliced(open + 1, close - open - 1) : QByteArray();
}

// OpenSSL loads its configuration once, at the first call that needs it, from the file that
// OPENSSL_CONF names if set: a file that can load engines and providers (code) or change the
// protocols and ciphers offered. Loading the system's file by its path first leaves the
// environment nothing to choose; libcurl's own request to load it later finds it done.
void configureOpenSsl()
{
    // Where OpenSSL comes with the program, its compiled-in folder is none of the program's: a
    // file there could load code (engines, providers) or change the protocols and ciphers
    // offered. No configuration file is read at all then.
    if (!runtime::systemConfiguresOpenSsl()) {
        OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
        return;
    }
    // Providers that the system's file activates come from OpenSSL's folder, whatever
    // OPENSSL_MODULES says; this touches no configuration yet.
    const QByteArray modules = compiledFolder(OPENSSL_MODULES_DIR);
    if (!modules.isEmpty())
        OSSL_PROVIDER_set_default_search_path(nullptr, modules.constData());
    const QByteArray file = compiledFolder(OPENSSL_DIR) + "/openssl.cnf";
    OPENSSL_INIT_SETTINGS *settings = OPENSSL_INIT_new();
    if (settings)
        OPENSSL_INIT_set_config_filename(settings, file.constData());
    // Without settings (no memory), no configuration rather than the environment's.
    OPENSSL_init_ssl(settings ? OPENSSL_INIT_LOAD_CONFIG : OPENSSL_INIT_NO_LOAD_CONFIG, settings);
    OPENSSL_INIT_free(settings);
}

CURLcode initialiseOnce()
{
    configureOpenSsl();
    return curl_global_init(CURL_GLOBAL_DEFAULT);
}

} // namespace

void initialiseNetwork()
{
    static const CURLcode initialised = initialiseOnce();
    if (initialised != CURLE_OK)
        throw runtime::Error(QString::fromUtf8(curl_easy_strerror(initialised)));
}

void warmUpTls()
{
    SSL_CTX *context = SSL_CTX_new(TLS_client_method());
    if (context) {
        if (SSL *connection = SSL_new(context))
            SSL_free(connection);
        SSL_CTX_free(context);
    }
    ERR_clear_error();
    // The worker's thread lets go of the library's state for it now rather than at its end.
    OPENSSL_thread_stop();
}

} // namespace signup
