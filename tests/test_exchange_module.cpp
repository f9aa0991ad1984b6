// The account page with the sign-up exchange in its module, as the application has it: nothing
// of it is mapped before the first press, which loads it and signs up through it; a module that
// cannot be loaded is one line at the press, and the next press tries again.

#include "app/services.h"
#include "signup/exchange_loader.h"
#include "support/app_fixture.h"
#include "support/log_recorder.h"
#include "support/tls_server.h"
#include "toolkit/application.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

const QString kModule = QStringLiteral(KORVADEL_EXCHANGE_MODULE);

// Whether the module is mapped into this process.
bool moduleMapped()
{
#ifdef Q_OS_WIN
    const QString name = QFileInfo(kModule).fileName();
    return GetModuleHandleW(reinterpret_cast<LPCWSTR>(name.utf16())) != nullptr;
#else
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        qFatal("cannot read /proc/self/maps");
    return maps.readAll().contains(QFileInfo(kModule).fileName().toUtf8());
#endif
}

} // namespace

class TestExchangeModule : public WindowTest
{
    Q_OBJECT

    QTemporaryDir folder;
    FixedPicker picker;
    LogRecorder log;
    std::unique_ptr<TlsTestServer> server;

    // The page with the exchange looked for in moduleFolder, a picture picked and the texts
    // typed.
    void showPage(const QString &moduleFolder)
    {
        Services services = testServices(log.console(), &picker);
        services.exchange = std::make_shared<signup::ExchangeLoader>(
            signup::Endpoint { server->host(), server->caFile() }, QStringList { moduleFolder });
        window = showAppWindow(std::move(services));
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTest::mouseClick(find<QToolButton>("cameraButton"), Qt::LeftButton);
        QTRY_VERIFY(window->findChild<QWidget *>(QStringLiteral("previewPicture")));
        find<QLineEdit>("emailField")->setText(QStringLiteral("ana@example.org"));
        find<QLineEdit>("passwordField")->setText(QStringLiteral("secret"));
    }

    void press() { QTest::mouseClick(find<QPushButton>("primaryButton"), Qt::LeftButton); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(folder.isValid());
        QFile picture(folder.filePath(QStringLiteral("picture.bin")));
        QVERIFY(picture.open(QIODevice::WriteOnly));
        QCOMPARE(picture.write("hello"), 5);
        picker.path = picture.fileName();
        QVERIFY(QFileInfo(kModule).isFile());
    }

    void init()
    {
        log.clear();
        server = std::make_unique<TlsTestServer>();
        server->answer("/signup.php", 200, { { "Content-Type", "application/json" } },
                       R"({"ok": true})");
    }

    void cleanup()
    {
        window.reset();
        server.reset();
    }

    // First, while nothing has loaded the module yet in this process.
    void loadsTheModuleAtTheFirstPressAndSignsUp()
    {
        showPage(QFileInfo(kModule).path());
        QVERIFY(!moduleMapped());
        press();
        QTRY_COMPARE(log.entries(), QStringList({ "8", "{ok: true}", "200" }));
        QVERIFY(moduleMapped());
        QCOMPARE(server->requests().size(), 1);
        QCOMPARE(server->requests().first().body,
                 QByteArray("email=ana%40example.org&pass=secret&image=aGVsbG8%3D"));

        // The module stays loaded for the next press.
        press();
        QTRY_COMPARE(log.entries().size(), 6);
        QCOMPARE(server->requests().size(), 2);
    }

    void aModuleThatCannotBeLoadedIsOneLineAtThePress_data()
    {
        QTest::addColumn<QByteArray>("content"); // of the module's file; none when empty
        QTest::addColumn<QString>("reason");
        QTest::newRow("no module") << QByteArray() << QStringLiteral("no %1 in %2");
        // Windows names the file with its own separators.
        QTest::newRow("not a library")
            << QByteArray("not a shared library\n")
            << QStringLiteral("Cannot load library %2") + QDir::separator() + QStringLiteral("%1");
    }

    void aModuleThatCannotBeLoadedIsOneLineAtThePress()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        QTemporaryDir empty;
        QVERIFY(empty.isValid());
        const QString name = QFileInfo(kModule).fileName();
        if (!content.isEmpty()) {
            QFile fake(empty.filePath(name));
            QVERIFY(fake.open(QIODevice::WriteOnly));
            QCOMPARE(fake.write(content), content.size());
        }
        showPage(empty.path());
        const QString line = QStringLiteral("The sign-up exchange could not be loaded: ")
            + reason.arg(name, QDir::toNativeSeparators(empty.path()));

        press();
        QTRY_COMPARE(log.entries().size(), 1);
        QVERIFY2(log.entries().first().startsWith(line), qPrintable(log.entries().first()));
        // The page goes on, and the next press tries again.
        press();
        QTRY_COMPARE(log.entries().size(), 2);
        QCOMPARE(log.entries().last(), log.entries().first());
        QVERIFY(server->requests().isEmpty());
        QTest::mouseClick(find<QPushButton>("toggleButton"), Qt::LeftButton);
        QTRY_COMPARE(find<QPushButton>("primaryButton")->text(), QStringLiteral("Se connecter"));
    }
};

int main(int argc, char **argv)
{
    toolkit::Application app(argc, argv, runtime::Console());
    TestExchangeModule test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_exchange_module.moc"
