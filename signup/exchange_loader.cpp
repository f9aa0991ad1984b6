#include "exchange_loader.h"

#include "runtime/console_log.h"
#include "runtime/errors.h"
#include "runtime/worker.h"
#include "signup/module_contract.h"
#include "signup/signup_config.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QtConcurrent>

namespace signup {

namespace {

runtime::Error loadFailure(const QString &reason)
{
    return runtime::Error(
        QStringLiteral("The sign-up exchange could not be loaded: %1").arg(reason));
}

// The module's file, as the build names it.
QString moduleFile(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral(KORVADEL_EXCHANGE_MODULE_FILE));
}

// The entry of library, once it is known to come from this build: a module of another build is
// never called.
ExchangeModuleEntry entryOf(QLibrary &library)
{
    const QString file = QDir::toNativeSeparators(library.fileName());
    const auto identity =
        reinterpret_cast<const char *const *>(library.resolve(exchangeModuleIdentity));
    const QLatin1StringView ours(build::identity);
    if (!identity || !*identity)
        throw loadFailure(
            QStringLiteral("%1 names no build (this program is of build %2)").arg(file, ours));
    // A text of the module's own: read no further than an identity can be long.
    const QLatin1StringView theirs(*identity, qstrnlen(*identity, 256));
    if (theirs != ours)
        throw loadFailure(QStringLiteral("%1 is of build %2, this program of build %3")
                              .arg(file, runtime::oneLine(theirs), ours));
    const auto entry = reinterpret_cast<ExchangeModuleEntry>(library.resolve(exchangeModuleEntry));
    if (!entry)
        throw loadFailure(
            QStringLiteral("%1 has no entry %2").arg(file, QLatin1StringView(exchangeModuleEntry)));
    return entry;
}

// The exchange of the module in the first of folders that holds it, for endpoint. On the loader:
// mapping the module maps libcurl, OpenSSL and theirs. Throws runtime::Error.
std::shared_ptr<Exchange> loadExchange(const QStringList &folders, const Endpoint &endpoint)
{
    for (const QString &folder : folders) {
        const QString file = moduleFile(folder);
        if (!QFileInfo(file).isFile())
            continue;
        // Never unloaded: the exchanges it made may still run, and its code with them. The name
        // is the file's whole, so QLibrary tries no other.
        QLibrary library(file);
        if (!library.load())
            throw loadFailure(library.errorString());
        ExchangeModuleEntry entry = nullptr;
        try {
            entry = entryOf(library);
        } catch (...) {
            // Refused before anything of it was called: let go of it, so that the next try
            // reads what is in its place then (a module mended meanwhile), not this one again.
            library.unload();
            throw;
        }
        const ModuleHost host { .workers = runtime::fileWorkPool() };
        return std::shared_ptr<Exchange>(entry(&endpoint, &host));
    }
    QStringList native;
    for (const QString &folder : folders)
        native.append(QDir::toNativeSeparators(folder));
    throw loadFailure(
        QStringLiteral("no %1 in %2")
            .arg(QStringLiteral(KORVADEL_EXCHANGE_MODULE_FILE), native.join(QStringLiteral(", "))));
}

} // namespace

ExchangeLoader::ExchangeLoader(Endpoint endpoint, QStringList folders)
    : m_endpoint(std::move(endpoint))
    , m_folders(std::move(folders))
{ }

QFuture<std::shared_ptr<Exchange>> ExchangeLoader::load()
{
    // Finished without a result: it threw.
    if (!m_load || (m_load->isFinished() && m_load->resultCount() == 0)) {
        if (m_folders.isEmpty())
            m_folders = exchangeModuleFolders();
        m_load = QtConcurrent::run(runtime::loaderPool(), loadExchange, m_folders, m_endpoint);
    }
    return *m_load;
}

QCoro::Task<> ExchangeLoader::inscription(QString email, QString password, QByteArray imageBase64,
                                          runtime::Console console)
{
    std::shared_ptr<Exchange> exchange;
    try {
        exchange = co_await runtime::sharedResult(load());
    } catch (...) {
        console.log(runtime::errorText(std::current_exception()));
        co_return;
    }
    co_await exchange->inscription(std::move(email), std::move(password), std::move(imageBase64),
                                   std::move(console));
}

QFuture<void> ExchangeLoader::warmUp()
{
    // The exchange's warm-up starts on the worker that ends the load (it only hands work on to
    // the pool), or here when the load has ended already. A load that fails ends it, unseen: the
    // press that needs the module tries again and says why.
    if (!m_warmUp)
        m_warmUp = load()
                       .then([](std::shared_ptr<Exchange> exchange) { return exchange->warmUp(); })
                       .unwrap();
    return *m_warmUp;
}

QStringList exchangeModuleFolders()
{
    const QString beside = QCoreApplication::applicationDirPath();
    return { beside,
             QDir::cleanPath(beside + QLatin1Char('/')
                             + QStringLiteral(KORVADEL_EXCHANGE_MODULE_DIR)) };
}

} // namespace signup
