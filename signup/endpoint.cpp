#include "endpoint.h"

#include "runtime/errors.h"
#include "signup/signup_config.h"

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
        throw runtime::Error(QStringLiteral(
            "No sign-up host: this build was configured without KORVADEL_SIGNUP_HOST"));
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setAuthority(endpoint.host, QUrl::StrictMode);
    url.setPath(QStringLiteral("/signup.php"));
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        throw runtime::Error(QStringLiteral("Invalid sign-up host \"%1\"").arg(endpoint.host));
    return url;
}

} // namespace signup
