#include "endpoint.h"

#include "signup/error.h"
#include "signup/signup_config.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>

namespace signup {

namespace {

std::optional<Endpoint> &replacedEndpoint()
{
    static std::optional<Endpoint> endpoint;
    return endpoint;
}

} // namespace

Endpoint configuredEndpoint()
{
    if (const std::optional<Endpoint> &replaced = replacedEndpoint())
        return *replaced;
    return { QString::fromUtf8(build::signupHost), QString::fromUtf8(build::signupCaFile) };
}

ScopedEndpoint::ScopedEndpoint(Endpoint replacement)
    : m_previous(std::exchange(replacedEndpoint(), std::move(replacement)))
{ }

ScopedEndpoint::~ScopedEndpoint()
{
    replacedEndpoint() = std::move(m_previous);
}

QUrl signupUrl(const Endpoint &endpoint)
{
    if (endpoint.host.isEmpty())
        throw Error(QStringLiteral(
            "No sign-up host: this build was configured without KORVADEL_SIGNUP_HOST"));
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setAuthority(endpoint.host, QUrl::StrictMode);
    url.setPath(QStringLiteral("/signup.php"));
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        throw Error(QStringLiteral("Invalid sign-up host \"%1\"").arg(endpoint.host));
    return url;
}

QSslConfiguration tlsConfiguration(const QString &caFile)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    if (caFile.isEmpty())
        return tls; // the system's certificates, loaded by Qt as needed
    QFile file(caFile);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(
            QStringLiteral("Cannot read the CA file %1: %2").arg(caFile, file.errorString()));
    const QList<QSslCertificate> added = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    if (added.isEmpty())
        throw Error(QStringLiteral("The CA file %1 holds no PEM certificate").arg(caFile));
    // Setting any CA list stops Qt from loading the system's on demand, so they are added
    // explicitly; read once, they do not change while the application runs.
    static const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    tls.setCaCertificates(system + added);
    return tls;
}

} // namespace signup
