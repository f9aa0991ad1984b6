// A sign-up exchange module whose load is held: its entry marks that the load reached it (the
// file <gate>.entered) and returns only once the file that KORVADEL_TEST_GATE names exists, as
// a load from a slow disk would keep the loader waiting. Otherwise the module itself.

#include "signup/https/https_exchange.h"
#include "signup/module_contract.h"

#include <QFile>
#include <QThread>
#include <QtGlobal>

extern "C" Q_DECL_EXPORT signup::Exchange *
korvadel_signup_exchange(const signup::Endpoint *endpoint)
{
    const QString gate = qEnvironmentVariable("KORVADEL_TEST_GATE");
    QFile entered(gate + QStringLiteral(".entered"));
    if (!entered.open(QIODevice::WriteOnly))
        qFatal("cannot mark the load as held");
    entered.close();
    while (!QFile::exists(gate))
        QThread::msleep(10);
    return new signup::HttpsExchange(*endpoint);
}
