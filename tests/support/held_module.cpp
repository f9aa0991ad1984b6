// A sign-up exchange module held where a slow disk or a virus scanner would hold the real one:
// at the place KORVADEL_TEST_HOLD names, it marks that it got there (a line more in the file
// <gate>.entered, where KORVADEL_TEST_GATE names gate) and goes on only once the file gate exists.
//  - "open": while the system maps it (its statics are made under the system loader's lock);
//  - "entry" (the default): in its entry, once mapped;
//  - "warm-up": on the file worker that warms it up, once loaded.
// Otherwise the module itself.

#include "signup/https/https_exchange.h"
#include "signup/module_contract.h"
#include "signup/signup_config.h"

#include <QFile>
#include <QThread>
#include <QtConcurrent>
#include <QtGlobal>

namespace {

bool holdsAt(const char *place)
{
    const QString hold = qEnvironmentVariable("KORVADEL_TEST_HOLD", QStringLiteral("entry"));
    return hold == QLatin1String(place) && qEnvironmentVariableIsSet("KORVADEL_TEST_GATE");
}

void hold()
{
    const QString gate = qEnvironmentVariable("KORVADEL_TEST_GATE");
    QFile entered(gate + QStringLiteral(".entered"));
    if (!entered.open(QIODevice::Append) || entered.write("\n") != 1)
        qFatal("cannot mark the load as held");
    entered.close();
    while (!QFile::exists(gate))
        QThread::msleep(10);
}

const bool heldWhileOpened = [] {
    if (holdsAt("open"))
        hold();
    return true;
}();

// The exchange, with its warm-up held first.
class HeldWarmUp final : public signup::Exchange
{
public:
    HeldWarmUp(const signup::Endpoint &endpoint, QThreadPool *workers)
        : m_exchange(endpoint, workers)
        , m_workers(workers)
    { }

    QCoro::Task<> inscription(QString email, QString password, QByteArray imageBase64,
                              runtime::Console console) override
    {
        return m_exchange.inscription(std::move(email), std::move(password), std::move(imageBase64),
                                      std::move(console));
    }

    QFuture<void> warmUp() override
    {
        return QtConcurrent::run(m_workers, [this] {
            hold();
            m_exchange.warmUp().waitForFinished();
        });
    }

private:
    signup::HttpsExchange m_exchange;
    QThreadPool *m_workers;
};

} // namespace

extern "C" Q_DECL_EXPORT const char *const korvadel_signup_build = signup::build::identity;

extern "C" Q_DECL_EXPORT signup::Exchange *
korvadel_signup_exchange(const signup::Endpoint *endpoint, const signup::ModuleHost *host)
{
    Q_UNUSED(heldWhileOpened);
    if (holdsAt("warm-up"))
        return new HeldWarmUp(*endpoint, host->workers);
    if (holdsAt("entry"))
        hold();
    return new signup::HttpsExchange(*endpoint, host->workers);
}
