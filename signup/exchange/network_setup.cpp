#include "network_setup.h"

#include "runtime/errors.h"

#include <QByteArray>
#include <QString>

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>

namespace signup {

namespace {

#ifdef Q_OS_WIN
// OpenSSL reads no configuration file at all: on a user's PC its compiled-in folder is not one
// this program installs, and a file there could load code (engines, providers) into it or change
// the protocols and ciphers offered. libcurl's own request to load it later finds the matter
// settled. (The library itself is built without engines or loadable modules.)
void configureOpenSsl()
{
    OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
}
#else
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
#endif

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

void withoutKeyLog(void *sslContext)
{
    SSL_CTX_set_keylog_callback(static_cast<SSL_CTX *>(sslContext), nullptr);
}

} // namespace signup
