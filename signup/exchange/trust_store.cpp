#include "trust_store.h"

#include "runtime/errors.h"
#include "signup/exchange/network_setup.h"

#include <QByteArray>
#include <QFile>
#include <QMutex>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <map>

namespace signup {

struct TrustStore::Store
{
    X509_STORE *store = X509_STORE_new();
    // True when it holds the system's certificates, and so replaces libcurl's own loading; false
    // where libcurl finds them itself (Windows' store): its certificates are then added to those.
    bool whole = false;

    Store() = default;
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;
    ~Store() { X509_STORE_free(store); }
};

namespace {

// The system's certificates and the PEM text's: X509_STORE is safe to share between threads.
std::shared_ptr<const TrustStore::Store> makeStore(const QByteArray &pem, const QString &caFile)
{
    initialiseNetwork();
    // Where this libcurl takes the system's certificates from.
    QByteArray systemFile;
    QByteArray systemFolder;
    if (CURL *probe = curl_easy_init()) {
        char *path = nullptr;
        if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &path) == CURLE_OK && path)
            systemFile = path;
        path = nullptr;
        if (curl_easy_getinfo(probe, CURLINFO_CAPATH, &path) == CURLE_OK && path)
            systemFolder = path;
        curl_easy_cleanup(probe);
    }
    const bool whole = !systemFile.isEmpty() || !systemFolder.isEmpty();
    if (!whole && pem.isEmpty())
        return nullptr;
    auto store = std::make_shared<TrustStore::Store>();
    store->whole = whole;
    if (!systemFile.isEmpty())
        X509_STORE_load_file(store->store, systemFile.constData());
    if (!systemFolder.isEmpty())
        X509_STORE_load_path(store->store, systemFolder.constData());
    int added = 0;
    if (!pem.isEmpty()) {
        BIO *bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
        while (X509 *certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
            added += X509_STORE_add_cert(store->store, certificate) == 1;
            X509_free(certificate);
        }
        BIO_free(bio);
    }
    // The reads end on the first block that is not a certificate: no failure. The worker's
    // thread lets go of the library's state for it, which it would keep until the thread ends.
    ERR_clear_error();
    OPENSSL_thread_stop();
    if (!caFile.isEmpty() && added == 0)
        throw runtime::Error(QStringLiteral("The CA file %1 holds no PEM certificate").arg(caFile));
    return store;
}

} // namespace

TrustStore TrustStore::load(const QString &caFile)
{
    QByteArray pem;
    if (!caFile.isEmpty()) {
        QFile file(caFile);
        if (!file.open(QIODevice::ReadOnly))
            throw runtime::Error(
                QStringLiteral("Cannot read the CA file %1: %2").arg(caFile, file.errorString()));
        pem = file.readAll();
    }
    // By the file's content: an edited file makes a store of its own.
    static QMutex mutex;
    static std::map<QByteArray, std::shared_ptr<const Store>> made;
    const QMutexLocker lock(&mutex);
    std::shared_ptr<const Store> &store = made[pem];
    if (!store)
        store = makeStore(pem, caFile);
    TrustStore trust;
    trust.m_store = store;
    return trust;
}

bool TrustStore::holdsSystemCertificates() const
{
    return m_store && m_store->whole;
}

void TrustStore::applyTo(void *sslContext) const
{
    if (!m_store)
        return;
    auto *context = static_cast<SSL_CTX *>(sslContext);
    if (m_store->whole) {
        SSL_CTX_set1_cert_store(context, m_store->store);
        return;
    }
    X509_STORE *own = SSL_CTX_get_cert_store(context);
    STACK_OF(X509) *certificates = X509_STORE_get1_all_certs(m_store->store);
    for (int i = 0; i < sk_X509_num(certificates); ++i)
        X509_STORE_add_cert(own, sk_X509_value(certificates, i));
    sk_X509_pop_free(certificates, X509_free);
}

} // namespace signup
