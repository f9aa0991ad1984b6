/*
 * Supplies the host and CA file fixed at build time, and turns a host into the request's URL or
 * throws.
 */
#include "endpoint.h"

#include "runtime/errors.h"
#include "signup/signup_config.h"

#include <QUrl>

namespace signup {

Endpoint configuredEndpoint()
{
    return { QString::fromUtf8(build::signupHost), QString::fromUtf8(build::signupCaFile) };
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
    // StrictMode leaves the URL invalid when the host is malformed; "user@host" does parse, and is
    // refused for its user part.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        throw runtime::Error(QStringLiteral("Invalid sign-up host \"%1\"").arg(endpoint.host));
    return url;
}

} // namespace signup
