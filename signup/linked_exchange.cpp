/*
 * Forwards each call to the free function of the same name, adding the stored endpoint to
 * sign-ups.
 */
#include "linked_exchange.h"

#include "signup/inscription.h"

namespace signup {

LinkedExchange::LinkedExchange(Endpoint endpoint)
    : m_endpoint(std::move(endpoint))
{ }

QCoro::Task<QByteArray> LinkedExchange::readFileBase64(QString path)
{
    return signup::readFileBase64(std::move(path));
}

QCoro::Task<> LinkedExchange::inscription(QString email, QString password, QByteArray imageBase64,
                                          runtime::Console console)
{
    // m_endpoint is copied into the call, so it serves later sign-ups too.
    return signup::inscription(std::move(email), std::move(password), std::move(imageBase64),
                               m_endpoint, std::move(console));
}

} // namespace signup
