#include "network_setup.h"

#include "runtime/errors.h"
#include "runtime/platform.h"

#include <QByteArray>
#include <QScopeGuard>
#include <QString>

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstring>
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

void initialiseNetwork()
{
    static const std::optional<QString> failure = initialiseOnce();
    if (failure)
        throw runtime::Error(*failure);
}

QString openSslReason()
{
    QString reason;
    while (const unsigned long code = ERR_get_error()) {
        if (ERR_SYSTEM_ERROR(code)) {
            reason = QString::fromLocal8Bit(std::strerror(int(ERR_GET_REASON(code))));
            ERR_clear_error();
            break;
        }
        if (const char *text = ERR_reason_error_string(code))
            reason = QString::fromUtf8(text);
    }
    return reason.isEmpty() ? QStringLiteral("no reason given") : reason;
}

void warmUpTls()
{
    EVP_PKEY *key = EVP_EC_gen("P-256");
    X509 *certificate = X509_new();
    SSL_CTX *clientContext = SSL_CTX_new(TLS_client_method());
    SSL_CTX *serverContext = SSL_CTX_new(TLS_server_method());
    SSL *client = clientContext ? SSL_new(clientContext) : nullptr;
    SSL *server = serverContext ? SSL_new(serverContext) : nullptr;
    BIO *clientEnd = nullptr;
    BIO *serverEnd = nullptr;
    const auto release = qScopeGuard([&] {
        SSL_free(client);
        SSL_free(server);
        SSL_CTX_free(clientContext);
        SSL_CTX_free(serverContext);
        X509_free(certificate);
        EVP_PKEY_free(key);
        ERR_clear_error();
        // The worker's thread lets go of the library's state for it now rather than at its end.
        OPENSSL_thread_stop();
    });
    if (!key || !certificate || !client || !server)
        return;

    // A certificate for the server, signed by its own key, that the client trusts.
    X509_NAME *name = X509_get_subject_name(certificate);
    if (X509_set_version(certificate, 2) != 1
        || ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1) != 1
        || !X509_gmtime_adj(X509_getm_notBefore(certificate), -60)
        || !X509_gmtime_adj(X509_getm_notAfter(certificate), 3600)
        || X509_set_pubkey(certificate, key) != 1
        || X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                      reinterpret_cast<const unsigned char *>("localhost"), -1, -1,
                                      0)
            != 1
        || X509_set_issuer_name(certificate, name) != 1
        || X509_sign(certificate, key, EVP_sha256()) == 0
        || SSL_use_certificate(server, certificate) != 1 || SSL_use_PrivateKey(server, key) != 1
        || X509_STORE_add_cert(SSL_CTX_get_cert_store(clientContext), certificate) != 1)
        return;
    SSL_set_verify(client, SSL_VERIFY_PEER, nullptr);
    SSL_set1_host(client, "localhost");
    if (BIO_new_bio_pair(&clientEnd, 0, &serverEnd, 0) != 1)
        return;
    SSL_set_bio(client, clientEnd, clientEnd);
    SSL_set_bio(server, serverEnd, serverEnd);
    SSL_set_connect_state(client);
    SSL_set_accept_state(server);
    // Each side takes its turn until both are done (a TLS 1.3 handshake takes two rounds) or
    // one fails.
    for (int turn = 0; turn < 8; ++turn) {
        const int clientDone = SSL_do_handshake(client);
        const int serverDone = SSL_do_handshake(server);
        if (clientDone == 1 && serverDone == 1)
            break;
        if ((clientDone != 1 && SSL_get_error(client, clientDone) != SSL_ERROR_WANT_READ)
            || (serverDone != 1 && SSL_get_error(server, serverDone) != SSL_ERROR_WANT_READ))
            break;
    }
}

} // namespace signup
