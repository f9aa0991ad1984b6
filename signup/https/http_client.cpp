#include "http_client.h"

#include "runtime/errors.h"
#include "signup/https/network_setup.h"
#include "signup/https/transfer.h"

namespace signup {

HttpClient::HttpClient(TrustStore trust, Timeouts timeouts)
    : m_trust(std::move(trust))
{
    initialiseNetwork();
    m_transfer = std::make_unique<Transfer>(m_trust, timeouts);
}

HttpClient::~HttpClient() = default;

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request)
{
    if (m_busy)
        throw runtime::Error(
            QStringLiteral("The HTTP client is sending a request already: one at a time"));
    m_busy = true;
    const auto done = qScopeGuard([this] { m_busy = false; });
    co_return co_await m_transfer->run(std::move(request));
}

} // namespace signup
