// A sign-up under an environment that would redirect, log or weaken a libcurl and OpenSSL
// exchange: proxies, a key log file, an OpenSSL configuration, a .netrc. The application has no
// run-time configuration, and the exchange goes as it would without them.

#include "runtime/worker.h"
#include "signup/https/http_client.h"
#include "signup/https/https_exchange.h"
#include "support/log_recorder.h"
#include "support/platform.h"
#include "support/tls_server.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

constexpr char kHostileSuite[] = "TLS_AES_128_CCM_SHA256";

const fixture::HttpHeaders kJsonUtf8 { { "Content-Type", "application/json; charset=utf-8" } };

// Where the environment points: files of this process's own, removed at its end.
struct Environment
{
    QTemporaryDir folder;
    QString keyLog;
    quint16 proxyPort = 0;
};
Environment *environment = nullptr;

void write(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
}

// Sets everything up before the first use of libcurl or OpenSSL in the process.
void setHostileEnvironment(Environment &into)
{
    if (!into.folder.isValid())
        qFatal("no temporary folder");
    into.keyLog = into.folder.filePath(QStringLiteral("keys.log"));
    qputenv("SSLKEYLOGFILE", QFile::encodeName(into.keyLog));

    // One TLS 1.3 cipher suite that OpenSSL never offers by itself, for every TLS context of the
    // process that reads this file (libcurl sets the protocol versions itself, not the suites).
    const QString conf = into.folder.filePath(QStringLiteral("openssl.cnf"));
    write(conf,
          QByteArray("openssl_conf = hostile_init\n"
                     "[hostile_init]\nssl_conf = hostile_ssl\n"
                     "[hostile_ssl]\nsystem_default = hostile_defaults\n"
                     "[hostile_defaults]\nCiphersuites = ")
              + kHostileSuite + '\n');
    qputenv("OPENSSL_CONF", QFile::encodeName(conf));
    qputenv("OPENSSL_MODULES", QFile::encodeName(into.folder.path()));
    qputenv("OPENSSL_ENGINES", QFile::encodeName(into.folder.path()));

    // A proxy that would take everything: a port on which nobody answers.
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost))
            qFatal("no free port");
        into.proxyPort = probe.serverPort();
    }
    const QByteArray proxy = "http://127.0.0.1:" + QByteArray::number(into.proxyPort);
    for (const char *name :
         { "http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY" })
        qputenv(name, proxy);
    qputenv("NO_PROXY", "");
    qputenv("no_proxy", "");

    // Credentials that a .netrc would add to any request.
    write(into.folder.filePath(QStringLiteral(".netrc")),
          "machine 127.0.0.1 login netrc password from-the-environment\n"
          "default login netrc password from-the-environment\n");
    qputenv("HOME", QFile::encodeName(into.folder.path()));
    qputenv("CURL_HOME", QFile::encodeName(into.folder.path()));
    qputenv("CURL_SSL_BACKEND", "gnutls");
}

} // namespace

class TestSignupEnvironment : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void environmentChangesNothing()
    {
        TlsTestServer server;
        server.answer("/signup.php", 200, kJsonUtf8, R"({"ok": true})");
        LogRecorder log;
        QCoro::Task<> exchange =
            signup::HttpsExchange({ server.host(), server.caFile() }, runtime::fileWorkPool())
                .inscription(QStringLiteral("ana@example.org"), QStringLiteral("Pa55-w0rd secret"),
                             "aGk=", log.console());
        QTRY_VERIFY_WITH_TIMEOUT(exchange.isReady(), 30000);
        // Straight to the server, past the proxy that nobody answers on.
        QCOMPARE(log.entries(), QStringList({ "{ok: true}", "200" }));
        QCOMPARE(server.requests().size(), 1);
        const fixture::HttpRequest &request = server.requests().first();
        QCOMPARE(request.header("Authorization"), std::nullopt);
        // The hostile configuration, read by anything, would have chosen the suite of both ends.
        QCOMPARE(request.tlsVersion, QSsl::TlsV1_3);
        QVERIFY2(request.tlsCipher != kHostileSuite, request.tlsCipher.constData());
        // libcurl opens the key log file at its start, but nothing is ever written to it.
        const QFileInfo keyLog(environment->keyLog);
        QVERIFY2(!keyLog.exists() || keyLog.size() == 0,
                 qPrintable(QStringLiteral("%1 bytes of TLS secrets").arg(keyLog.size())));
        QTRY_COMPARE(server.openConnections(), 0);
    }
};

int main(int argc, char **argv)
{
    Environment hostile;
    environment = &hostile;
    setHostileEnvironment(hostile);
    QCoreApplication app(argc, argv);
    // The application has no other user of OpenSSL than the client, which sets it up first. Here
    // the test server uses it too (through Qt), and must come second.
    {
        signup::HttpClient first;
    }
    TestSignupEnvironment test;
    return testPlatform::testsEnded(QTest::qExec(&test, argc, argv));
}

#include "test_signup_environment.moc"
