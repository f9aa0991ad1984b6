/*
 * Forwards file reading and sign-ups to an exchange made by a shared library, which is looked for
 * and loaded at the first call that needs it. Both methods go through loaded(), which keeps the
 * exchange for later calls. A failed load leaves nothing kept, so the next call tries again.
 */
#include "module_exchange.h"

#include "runtime/errors.h"
#include "signup/exchange_module.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

namespace signup {

namespace {

QString moduleFile(const QString &folder)
{
#ifdef Q_OS_WIN
    const QLatin1StringView suffix(".dll");
#else
    const QLatin1StringView suffix(".so");
#endif
    return QDir(folder).filePath(QLatin1StringView(exchangeModuleName) + suffix);
}

} // namespace

ModuleExchange::ModuleExchange(Endpoint endpoint, QStringList folders)
    : m_endpoint(std::move(endpoint))
    , m_folders(std::move(folders))
{ }

ModuleExchange::~ModuleExchange() = default;

Exchange &ModuleExchange::loaded()
{
    if (m_loaded)
        return *m_loaded;
    // An empty list stands for the default folders, looked up here rather than in the constructor.
    if (m_folders.isEmpty())
        m_folders = exchangeModuleFolders();
    // The first folder that has the file decides: if that file does not load or lacks the entry
    // function, the error is thrown and later folders are not tried.
    for (const QString &folder : std::as_const(m_folders)) {
        const QString file = moduleFile(folder);
        if (!QFileInfo(file).isFile())
            continue;
        // Never unloaded: the exchanges it made may still run, and its code with them.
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
    // fileName() drops the folder part, so the message gives the bare file name once, followed by
    // the folders searched.
    throw runtime::Error(
        QStringLiteral("The sign-up exchange could not be loaded: no %1 in %2")
            .arg(QFileInfo(moduleFile(QString())).fileName(), folders.join(QStringLiteral(", "))));
}

QCoro::Task<QByteArray> ModuleExchange::readFileBase64(QString path)
{
    // A load error thrown here is kept in the task and reaches whoever awaits it, unlike in
    // inscription().
    Exchange &exchange = loaded();
    co_return co_await exchange.readFileBase64(std::move(path));
}

QCoro::Task<> ModuleExchange::inscription(QString email, QString password, QByteArray imageBase64,
                                          runtime::Console console)
{
    // A pointer, because it is set inside the try block and used after it. A load error becomes a
    // console entry here, and the sign-up ends without throwing.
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

QStringList exchangeModuleFolders()
{
    const QString beside = QCoreApplication::applicationDirPath();
    // The program's own folder comes first and so wins when both hold the module.
    return { beside,
             QDir::cleanPath(beside + QLatin1Char('/')
                             + QStringLiteral(KORVADEL_EXCHANGE_MODULE_DIR)) };
}

} // namespace signup
