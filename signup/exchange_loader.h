#pragma once

#include "signup/endpoint.h"
#include "signup/exchange.h"

#include <QStringList>

#include <memory>

namespace signup {

// The exchange from its module (module_contract.h), loaded at the first call and kept for the
// rest of the run. Until then neither libcurl nor the libraries it needs are mapped. A module that
// cannot be loaded fails that call the way a failed exchange does: readFileBase64() throws
// runtime::Error naming the module and the reason, inscription() logs that text; a later call
// tries again.
class ExchangeLoader final : public Exchange
{
public:
    // Looks for the module in each of folders, in order; with none given, in
    // exchangeModuleFolders() as they are at the first call (once the application object is made).
    explicit ExchangeLoader(Endpoint endpoint, QStringList folders = {});
    ~ExchangeLoader() override;

    QCoro::Task<QByteArray> readFileBase64(QString path) override;
    QCoro::Task<> inscription(QString email, QString password, QByteArray imageBase64,
                              runtime::Console console) override;

private:
    // The module's exchange, loaded if it is not yet. Throws runtime::Error.
    Exchange &loaded();

    Endpoint m_endpoint;
    QStringList m_folders;
    std::unique_ptr<Exchange> m_loaded;
};

// Where the program looks for the module: beside its executable (a build tree, a Windows
// install), then in the library folder of the install it belongs to.
QStringList exchangeModuleFolders();

} // namespace signup
