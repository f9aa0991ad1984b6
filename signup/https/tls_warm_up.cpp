/*
 * Runs a whole TLS handshake between two connections joined by an in-memory BIO pair, and returns
 * true only if the client has verified the server's certificate. Keys, contexts and connections
 * come first, then the certificate is filled, signed and given to both sides, and one thread steps
 * the two handshakes alternately.
 */
#include "tls_warm_up.h"

#include <QScopeGuard>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace signup {

bool warmUpTls()
{
    EVP_PKEY *key = EVP_EC_gen("P-256");
    X509 *certificate = X509_new();
    SSL_CTX *clientContext = SSL_CTX_new(TLS_client_method());
    SSL_CTX *serverContext = SSL_CTX_new(TLS_server_method());
    SSL *client = clientContext ? SSL_new(clientContext) : nullptr;
    SSL *server = serverContext ? SSL_new(serverContext) : nullptr;
    BIO *clientEnd = nullptr;
    BIO *serverEnd = nullptr;
    // The free functions accept null, so one guard also covers a setup that failed halfway.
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
        return false;

    // A certificate for the server, signed by its own key, that the client trusts.
    X509_NAME *name = X509_get_subject_name(certificate);
    // Version 2 means X.509 v3, as the field counts from zero. Signing follows the other fields
    // because the signature covers them. The server connection takes the certificate directly,
    // since SSL_new() has already copied its context's settings.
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
        return false;
    SSL_set_verify(client, SSL_VERIFY_PEER, nullptr);
    SSL_set1_host(client, "localhost");
    if (BIO_new_bio_pair(&clientEnd, 0, &serverEnd, 0) != 1)
        return false;
    // Each connection now owns its end of the pair, so the guard frees no BIO.
    SSL_set_bio(client, clientEnd, clientEnd);
    SSL_set_bio(server, serverEnd, serverEnd);
    SSL_set_connect_state(client);
    SSL_set_accept_state(server);
    // Each side takes its turn until both are done (a TLS 1.3 handshake takes two rounds) or
    // one fails.
    for (int turn = 0; turn < 8; ++turn) {
        const int clientDone = SSL_do_handshake(client);
        const int serverDone = SSL_do_handshake(server);
        // The verify result is also X509_V_OK when no certificate was presented, hence the second
        // test.
        if (clientDone == 1 && serverDone == 1)
            return SSL_get_verify_result(client) == X509_V_OK
                && SSL_get0_peer_certificate(client) != nullptr;
        // Wanting to read means waiting for the peer's next turn; any other error ends the loop
        // early.
        if ((clientDone != 1 && SSL_get_error(client, clientDone) != SSL_ERROR_WANT_READ)
            || (serverDone != 1 && SSL_get_error(server, serverDone) != SSL_ERROR_WANT_READ))
            return false;
    }
    return false;
}

} // namespace signup
