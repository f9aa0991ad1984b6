#pragma once

#include "signup/timeouts.h"

#include <QString>

class QUrl;

namespace signup {

// Where sign-up requests go: https://<host>/signup.php. The certificates of caFile (PEM), when
// it is set, are trusted for these requests in addition to the system's; timeouts say how long
// the server may keep the exchange waiting.
struct Endpoint
{
    QString host; // host or host:port
    QString caFile;
    Timeouts timeouts = {};
};

// The endpoint chosen when the application was built; users have no run-time setting.
Endpoint configuredEndpoint();

// The request's URL. Throws runtime::Error when the host is empty or not a valid authority.
QUrl signupUrl(const Endpoint &endpoint);

} // namespace signup
