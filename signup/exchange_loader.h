#pragma once

#include "signup/endpoint.h"
#include "signup/exchange.h"

#include <QFuture>
#include <QStringList>

#include <memory>
#include <optional>

namespace signup {

// The exchange from its module (module_contract.h), loaded on the loader's thread
// (runtime::loaderPool()) at the first sign-up or warm-up, and kept for the rest of the run. Until
// then neither libcurl nor the libraries it needs are mapped. The load is one future that every
// caller awaits: presses during the warm-up's load wait for that load, without blocking the UI
// thread, and start no other. A module of another build (its identity is not this program's) is
// refused before anything of it is called. A module that cannot be loaded fails the sign-up that
// waited for it the way a failed exchange does, with one log entry naming the module and the
// reason; the next sign-up tries again. A warm-up that cannot load it says nothing. Used on the UI
// thread; nothing here waits for the load, the destructor neither.
class ExchangeLoader final : public Exchange
{
public:
    // Looks for the module in each of folders, in order; with none given, in
    // exchangeModuleFolders() as they are at the first call (once the application object is made).
    explicit ExchangeLoader(Endpoint endpoint, QStringList folders = {});

    QCoro::Task<> inscription(QString email, QString password, QByteArray imageBase64,
                              runtime::Console console) override;
    // Loads the module on the loader, then warms its exchange up on the file workers. Started once:
    // later calls return the same future.
    QFuture<void> warmUp() override;

private:
    // The load under way or done; a new one when none was started or the last one failed.
    QFuture<std::shared_ptr<Exchange>> load();

    Endpoint m_endpoint;
    QStringList m_folders;
    std::optional<QFuture<std::shared_ptr<Exchange>>> m_load;
    std::optional<QFuture<void>> m_warmUp;
};

// Where the program looks for the module: beside its executable (a build tree, a Windows
// install), then in the library folder of the install it belongs to.
QStringList exchangeModuleFolders();

} // namespace signup
