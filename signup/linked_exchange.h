#pragma once

#include "signup/endpoint.h"
#include "signup/exchange.h"

namespace signup {

// The exchange linked into the program it runs in, with endpoint.
class LinkedExchange final : public Exchange
{
public:
    explicit LinkedExchange(Endpoint endpoint);

    QCoro::Task<QByteArray> readFileBase64(QString path) override;
    QCoro::Task<> inscription(QString email, QString password, QByteArray imageBase64,
                              runtime::Console console) override;

private:
    Endpoint m_endpoint;
};

} // namespace signup
