#include "trust_store.h"

#include "runtime/errors.h"
#include "signup/https/library_setup.h"
#include "signup/https/openssl_error.h"

#include <QByteArray>
#include <QFile>
#include <QMutex>
#include <QScopeGuard>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <map>
#include <tuple>
#include <utility>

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
std::shared_ptr<const TrustStore::Store> makeStore(const QByteArray &pem, const QString &caFile,
                                                   const TrustStore::SystemCertificates &system)
{
    const bool whole = !system.file.isEmpty() || !system.folder.isEmpty();
    if (!whole && pem.isEmpty())
        return nullptr;
    setUpLibraries();
    // The worker's thread lets go of the library's state for it when done, which it would keep
    // until the thread ends.
    const auto release = qScopeGuard([] {
        ERR_clear_error();
        OPENSSL_thread_stop();
    });
    auto store = std::make_shared<TrustStore::Store>();
    if (!store->store)
        throw runtime::Error(
            QStringLiteral("The certificate store could not be made: %1").arg(openSslReason()));
    store->whole = whole;
    if (!system.file.isEmpty() && X509_STORE_load_file(store->store, system.file.constData()) != 1)
        throw runtime::Error(
            QStringLiteral("The system's certificates could not be loaded from %1: %2")
                .arg(QString::fromLocal8Bit(system.file), openSslReason()));
    if (!system.folder.isEmpty()
        && X509_STORE_load_path(store->store, system.folder.constData()) != 1)
        throw runtime::Error(
            QStringLiteral("The system's certificate folder %1 could not be used: %2")
                .arg(QString::fromLocal8Bit(system.folder), openSslReason()));
    int added = 0;
    if (!pem.isEmpty()) {
        BIO *bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
        if (!bio)
            throw runtime::Error(QStringLiteral("The CA file %1 could not be read: %2")
                                     .arg(caFile, openSslReason()));
        while (X509 *certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
            added += X509_STORE_add_cert(store->store, certificate) == 1;
            X509_free(certificate);
        }
        BIO_free(bio);
    }
    // The reads end on the first block that is not a certificate: no failure.
    if (!caFile.isEmpty() && added == 0)
        throw runtime::Error(QStringLiteral("The CA file %1 holds no PEM certificate").arg(caFile));
    return store;
}

} // namespace

TrustStore::SystemCertificates TrustStore::SystemCertificates::libcurls()
{
    setUpLibraries();
    CURL *probe = curl_easy_init();
    if (!probe)
        throw runtime::Error(QStringLiteral("The HTTP client could not be created"));
    const auto cleanup = qScopeGuard([probe] { curl_easy_cleanup(probe); });
    SystemCertificates system;
    for (auto [info, where] :
         { std::pair(CURLINFO_CAINFO, &system.file), std::pair(CURLINFO_CAPATH, &system.folder) }) {
        char *path = nullptr;
        // Options that this libcurl was built without are no failure: it has no such place.
        if (const CURLcode code = curl_easy_getinfo(probe, info, &path);
            code != CURLE_OK && code != CURLE_UNKNOWN_OPTION && code != CURLE_NOT_BUILT_IN)
            throw runtime::Error(QString::fromUtf8(curl_easy_strerror(code)));
        *where = path;
    }
    return system;
}

TrustStore TrustStore::load(const QString &caFile, const SystemCertificates &system)
{
    QByteArray pem;
    if (!caFile.isEmpty()) {
        QFile file(caFile);
        if (!file.open(QIODevice::ReadOnly))
            throw runtime::Error(
                QStringLiteral("Cannot read the CA file %1: %2").arg(caFile, file.errorString()));
        pem = file.readAll();
    }
    // By the file's content and the system's places: an edited file makes a store of its own.
    static QMutex mutex;
    static std::map<std::tuple<QByteArray, QByteArray, QByteArray>, std::shared_ptr<const Store>>
        made;
    const QMutexLocker lock(&mutex);
    std::shared_ptr<const Store> &store = made[{ pem, system.file, system.folder }];
    if (!store) {
        try {
            store = makeStore(pem, caFile, system);
        } catch (...) {
            made.erase({ pem, system.file, system.folder });
            throw;
        }
    }
    TrustStore trust;
    trust.m_store = store;
    return trust;
}

bool TrustStore::holdsSystemCertificates() const
{
    return m_store && m_store->whole;
}

bool TrustStore::applyTo(void *sslContext) const
{
    if (!m_store)
        return true;
    auto *context = static_cast<SSL_CTX *>(sslContext);
    if (m_store->whole) {
        SSL_CTX_set1_cert_store(context, m_store->store);
        return true;
    }
    X509_STORE *own = SSL_CTX_get_cert_store(context);
    STACK_OF(X509) *certificates = X509_STORE_get1_all_certs(m_store->store);
    if (!certificates)
        return false;
    bool added = true;
    for (int i = 0; i < sk_X509_num(certificates); ++i)
        added = X509_STORE_add_cert(own, sk_X509_value(certificates, i)) == 1 && added;
    sk_X509_pop_free(certificates, X509_free);
    return added;
}

} // namespace signup
