#include "exchange_loader.h"

#include "runtime/errors.h"
#include "runtime/worker.h"
#include "signup/module_contract.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QtConcurrent>

namespace signup {

namespace {

// The module's file, as the build names it.
QString moduleFile(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral(KORVADEL_EXCHANGE_MODULE_FILE));
}

} // namespace

ExchangeLoader::ExchangeLoader(Endpoint endpoint, QStringList folders)
    : m_endpoint(std::move(endpoint))
    , m_folders(std::move(folders))
{ }

ExchangeLoader::~ExchangeLoader()
{
    // Its task uses this object.
    if (m_warmUp)
        m_warmUp->waitForFinished();
}

Exchange &ExchangeLoader::loaded()
{
    const std::lock_guard lock(m_mutex);
    if (m_loaded)
        return *m_loaded;
    if (m_folders.isEmpty())
        m_folders = exchangeModuleFolders();
    for (const QString &folder : std::as_const(m_folders)) {
        const QString file = moduleFile(folder);
        if (!QFileInfo(file).isFile())
            continue;
        // Never unloaded: the exchanges it made may still run, and its code with them. The name
        // is the file's whole, so QLibrary tries no other.
        QLibrary library(file);
        if (!library.load())
            throw runtime::Error(QStringLiteral("The sign-up exchange could not be loaded: %1")
                                     .arg(library.errorString()));
        const auto entry =
            reinterpret_cast<ExchangeModuleEntry>(library.resolve(exchangeModuleEntry));
        if (!entry)
            throw runtime::Error(QStringLiteral("The sign-up exchange could not be loaded: %1")
                                     .arg(library.errorString()));
        m_loaded.reset(entry(&m_endpoint));
        return *m_loaded;
    }
    QStringList folders;
    for (const QString &folder : std::as_const(m_folders))
        folders.append(QDir::toNativeSeparators(folder));
    throw runtime::Error(QStringLiteral("The sign-up exchange could not be loaded: no %1 in %2")
                             .arg(QStringLiteral(KORVADEL_EXCHANGE_MODULE_FILE),
                                  folders.join(QStringLiteral(", "))));
}

QCoro::Task<QByteArray> ExchangeLoader::readFileBase64(QString path)
{
    Exchange &exchange = loaded();
    co_return co_await exchange.readFileBase64(std::move(path));
}

QCoro::Task<> ExchangeLoader::inscription(QString email, QString password, QByteArray imageBase64,
                                          runtime::Console console)
{
    Exchange *exchange = nullptr;
    try {
        exchange = &loaded();
    } catch (...) {
        console.log(runtime::errorText(std::current_exception()));
        co_return;
    }
    co_await exchange->inscription(std::move(email), std::move(password), std::move(imageBase64),
                                   std::move(console));
}

QFuture<void> ExchangeLoader::warmUp()
{
    const std::lock_guard lock(m_mutex);
    if (m_warmUp)
        return *m_warmUp;
    // Found on the caller's thread: the application's folder is read without a lock.
    if (m_folders.isEmpty())
        m_folders = exchangeModuleFolders();
    m_warmUp = QtConcurrent::run(runtime::fileWorkPool(), [this] {
        try {
            // Waiting cannot hold the exchange's own warm-up up, even where it runs on this same
            // pool: a task still queued is run here.
            loaded().warmUp().waitForFinished();
        } catch (...) {
            // Nothing to tell yet: the press that needs the module tries again and says why.
        }
    });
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
