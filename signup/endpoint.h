#pragma once

#include <QString>

#include <optional>

class QSslConfiguration;
class QUrl;

namespace signup {

// Where sign-up requests go: https://<host>/signup.php. The certificates of caFile (PEM), when
// it is set, are trusted for these requests in addition to the system's.
struct Endpoint
{
    QString host; // host or host:port
    QString caFile;
};

// The endpoint chosen when the application was built, unless a ScopedEndpoint replaced it.
Endpoint configuredEndpoint();

// Points configuredEndpoint() elsewhere while it lives, then restores the one before it.
// Tests aim the page at their own server with it; users have no run-time setting.
class ScopedEndpoint
{
public:
    explicit ScopedEndpoint(Endpoint replacement);
    ~ScopedEndpoint();
    ScopedEndpoint(const ScopedEndpoint &) = delete;
    ScopedEndpoint &operator=(const ScopedEndpoint &) = delete;

private:
    std::optional<Endpoint> m_previous;
};

// The request's URL. Throws signup::Error when the host is empty or not a valid authority.
QUrl signupUrl(const Endpoint &endpoint);

// TLS settings for the request: Qt's defaults, with caFile's certificates added to the system's
// when caFile is set. Verification stays on. Reads files (the first call also loads the system's
// certificates, about 0.1 s): call it off the UI thread. Throws signup::Error when caFile cannot
// be read or holds no certificate.
QSslConfiguration tlsConfiguration(const QString &caFile);

} // namespace signup
