#pragma once

#include "signup/endpoint.h"
#include "signup/exchange.h"

#include <QFuture>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>

namespace signup {

// The exchange from its module (module_contract.h), loaded at the first call or warm-up and kept
// for the rest of the run. Until then neither libcurl nor the libraries it needs are mapped. A
// module that cannot be loaded fails that call the way a failed exchange does: readFileBase64()
// throws runtime::Error naming the module and the reason, inscription() logs that text; a later
// call tries again. A warm-up that cannot load it says nothing.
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
    // Loads the module on a file worker, then warms its exchange up. Started once: later calls
    // return the same future. The destructor waits for it.
    QFuture<void> warmUp() override;

private:
    // The module's exchange, loaded if it is not yet; from any thread (a press may come while
    // the warm-up is loading it: one waits for the other). Throws runtime::Error.
    Exchange &loaded();

    Endpoint m_endpoint;
    std::mutex m_mutex; // over the three below
    QStringList m_folders;
    std::unique_ptr<Exchange> m_loaded;
    std::optional<QFuture<void>> m_warmUp;
};

// Where the program looks for the module: beside its executable (a build tree, a Windows
// install), then in the library folder of the install it belongs to.
QStringList exchangeModuleFolders();

} // namespace signup
