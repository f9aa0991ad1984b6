#include "library_setup.h"

#include "runtime/errors.h"
#include "runtime/platform.h"
#include "signup/https/openssl_error.h"

#include <QByteArray>
#include <QScopeGuard>
#include <QString>

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>

#include <optional>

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
bool configureOpenSsl()
{
    // Where OpenSSL comes with the program, its compiled-in folder is none of the program's: a
    // file there could load code (engines, providers) or change the protocols and ciphers
    // offered. No configuration file is read at all then.
    if (!runtime::systemConfiguresOpenSsl())
        return OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
    // Providers that the system's file activates come from OpenSSL's folder, whatever
    // OPENSSL_MODULES says; this touches no configuration yet.
    const QByteArray modules = compiledFolder(OPENSSL_MODULES_DIR);
    if (!modules.isEmpty()
        && OSSL_PROVIDER_set_default_search_path(nullptr, modules.constData()) != 1)
        return false;
    const QByteArray file = compiledFolder(OPENSSL_DIR) + "/openssl.cnf";
    OPENSSL_INIT_SETTINGS *settings = OPENSSL_INIT_new();
    const auto release = qScopeGuard([settings] { OPENSSL_INIT_free(settings); });
    // Settings without the file's name would load the one the environment names.
    if (!settings || OPENSSL_INIT_set_config_filename(settings, file.constData()) != 1)
        return false;
    return OPENSSL_init_ssl(OPENSSL_INIT_LOAD_CONFIG, settings) == 1;
}

// What went wrong, if anything.
std::optional<QString> initialiseOnce()
{
    if (!configureOpenSsl())
        return QStringLiteral("OpenSSL could not be set up: %1").arg(openSslReason());
    if (const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
        return QString::fromUtf8(curl_easy_strerror(code));
    return std::nullopt;
}

} // namespace

void setUpLibraries()
{
    static const std::optional<QString> failure = initialiseOnce();
    if (failure)
        throw runtime::Error(*failure);
}

} // namespace signup
