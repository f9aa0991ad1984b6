#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

namespace signup {

// The certificates a request trusts: the system's (from where libcurl takes them), and those of
// an optional PEM file on top. Loading the system's takes tens of milliseconds, so load() runs
// off the UI thread, and a store once made serves every later exchange with the same file
// content (the system's certificates do not change while the application runs).
class TrustStore
{
public:
    // Where the system's certificates are: a PEM file, a folder of hashed files, or both.
    struct SystemCertificates
    {
        QByteArray file;
        QByteArray folder;

        // Where this libcurl takes them from: none where it reads the system's own store
        // (Windows'). Throws runtime::Error.
        static SystemCertificates libcurls();
    };

    // Throws runtime::Error when caFile (if set) cannot be read or holds no PEM certificate, or
    // when the system's certificates cannot be loaded: one line that names the file or folder
    // and gives OpenSSL's reason.
    static TrustStore load(const QString &caFile,
                           const SystemCertificates &system = SystemCertificates::libcurls());

    // False for a store that adds nothing to what libcurl loads itself at each connection.
    bool isSet() const { return bool(m_store); }
    // True when it holds the system's certificates as well, and so replaces libcurl's own load.
    bool holdsSystemCertificates() const;
    // Makes an OpenSSL SSL_CTX about to connect trust these certificates (libcurl hands the
    // context over untyped). False when OpenSSL had no memory for it.
    bool applyTo(void *sslContext) const;

    struct Store;

private:
    std::shared_ptr<const Store> m_store;
};

} // namespace signup
