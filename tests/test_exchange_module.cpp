// The account page with the sign-up exchange in its module, as the application has it: nothing
// of it is mapped at the window's first frame; once that is out the module is loaded and warmed
// up, and every press signs up through it once; a module that cannot be loaded is nothing at the
// warm-up and, at the press, one line after the picture's length; the next press tries again.

#include "app/services.h"
#include "signup/exchange_loader.h"
#include "support/app_fixture.h"
#include "support/log_recorder.h"
#include "support/platform.h"
#include "support/tls_server.h"
#include "toolkit/application.h"
#include "toolkit/first_frame.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <optional>

namespace {

const QString kModule = QStringLiteral(KORVADEL_EXCHANGE_MODULE);

// Whether the module is mapped into this process.
bool moduleMapped()
{
    return testPlatform::libraryMapped(QFileInfo(kModule).fileName());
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
    std::shared_ptr<signup::ExchangeLoader> loader;
    // The first frame's loading and warm-up can take seconds in a sanitized build on a busy
    // machine.
    static constexpr int kWarmUpTimeoutMs = 60000;

    // The window with the exchange looked for in moduleFolder; its first frame is still to come.
    void openWindow(const QString &moduleFolder)
    {
        Services services = testServices(log.console(), &picker);
        loader = std::make_shared<signup::ExchangeLoader>(
            signup::Endpoint { server->host(), server->caFile() }, QStringList { moduleFolder });
        services.exchange = loader;
        window = showAppWindow(std::move(services));
    }

    // A picture picked and the texts typed.
    void fillForm()
    {
        QTest::mouseClick(find<QToolButton>("cameraButton"), Qt::LeftButton);
        QTRY_VERIFY(window->findChild<QWidget *>(QStringLiteral("previewPicture")));
        find<QLineEdit>("emailField")->setText(QStringLiteral("ana@example.org"));
        find<QLineEdit>("passwordField")->setText(QStringLiteral("secret"));
    }

    // The page with the exchange looked for in moduleFolder, a picture picked and the texts
    // typed.
    void showPage(const QString &moduleFolder)
    {
        openWindow(moduleFolder);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        fillForm();
    }

    void press() { QTest::mouseClick(find<QPushButton>("primaryButton"), Qt::LeftButton); }

    // The one sign-up's lines and request.
    void checkSignedUpOnce()
    {
        QTRY_COMPARE(log.entries(), QStringList({ "8", "{ok: true}", "200" }));
        QCOMPARE(server->requests().size(), 1);
        QCOMPARE(server->requests().first().body,
                 QByteArray("email=ana%40example.org&pass=secret&image=aGVsbG8%3D"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(folder.isValid());
        picker.path = writeTestFile(folder.path(), QStringLiteral("picture.bin"), "hello");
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
        loader.reset();
        server.reset();
    }

    // First, while nothing has loaded the module yet in this process.
    void loadsTheModuleOnceTheFirstFrameIsOutAndSignsUp()
    {
        std::optional<bool> mappedAtFirstFrame;
        const toolkit::FirstFrame check([&] { mappedAtFirstFrame = moduleMapped(); });
        showPage(QFileInfo(kModule).path());
        QTRY_VERIFY(mappedAtFirstFrame.has_value());
        QVERIFY(!*mappedAtFirstFrame);
        // Then the window warms the exchange up, with no press.
        QTRY_VERIFY_WITH_TIMEOUT(moduleMapped(), kWarmUpTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(loader->warmUp().isFinished(), kWarmUpTimeoutMs);
        QVERIFY(log.entries().isEmpty());
        QVERIFY(server->requests().isEmpty());

        press();
        checkSignedUpOnce();
        // The module stays loaded for the next press.
        press();
        QTRY_COMPARE(log.entries().size(), 6);
        QCOMPARE(server->requests().size(), 2);
    }

    // Each with an exchange loader of its own, and so a load and a warm-up of its own, which the
    // press meets at different points.
    void aPressAroundTheWarmUpSignsUpOnce_data()
    {
        QTest::addColumn<QString>("when");
        // Before the warm-up starts, which then runs while the press's sign-up does.
        QTest::newRow("at the first frame") << QStringLiteral("first frame");
        // In the turn the warm-up starts in, its worker just set going (the window's own call,
        // later, finds it started).
        QTest::newRow("as the warm-up starts") << QStringLiteral("start");
        QTest::newRow("after the warm-up") << QStringLiteral("after");
    }

    void aPressAroundTheWarmUpSignsUpOnce()
    {
        QFETCH(QString, when);
        const QString moduleFolder = QFileInfo(kModule).path();
        if (when == QLatin1String("after")) {
            showPage(moduleFolder);
            QTRY_VERIFY_WITH_TIMEOUT(loader->warmUp().isFinished(), kWarmUpTimeoutMs);
            press();
        } else {
            // Without a turn of the event loop in between, in which the window's own warm-up
            // could start: the picker answers at once, and the page takes its answer at once.
            bool pressed = false;
            const toolkit::FirstFrame pressThen([&] {
                QTest::mouseClick(find<QToolButton>("cameraButton"), Qt::LeftButton);
                find<QLineEdit>("emailField")->setText(QStringLiteral("ana@example.org"));
                find<QLineEdit>("passwordField")->setText(QStringLiteral("secret"));
                if (when == QLatin1String("start"))
                    loader->warmUp();
                press();
                pressed = true;
            });
            openWindow(moduleFolder);
            QTRY_VERIFY(pressed);
        }
        checkSignedUpOnce();
        QTRY_VERIFY_WITH_TIMEOUT(loader->warmUp().isFinished(), kWarmUpTimeoutMs);
        QCOMPARE(log.entries().size(), 3);
        QCOMPARE(server->requests().size(), 1);
    }

    void aModuleThatCannotBeLoadedIsOneLineAfterTheLength_data()
    {
        QTest::addColumn<QByteArray>("content"); // of the module's file; none when empty
        QTest::addColumn<QString>("reason");
        QTest::newRow("no module") << QByteArray() << QStringLiteral("no %1 in %2");
        // Windows names the file with its own separators.
        QTest::newRow("not a library")
            << QByteArray("not a shared library\n")
            << QStringLiteral("Cannot load library %2") + QDir::separator() + QStringLiteral("%1");
    }

    void aModuleThatCannotBeLoadedIsOneLineAfterTheLength()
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

        // The window's warm-up failed without a word.
        QTRY_VERIFY_WITH_TIMEOUT(loader->warmUp().isFinished(), kWarmUpTimeoutMs);
        QVERIFY(log.entries().isEmpty());
        // The page's own step, the picture's length, needs no module.
        press();
        QTRY_COMPARE(log.entries().size(), 2);
        QCOMPARE(log.entries().first(), QStringLiteral("8"));
        QVERIFY2(log.entries().last().startsWith(line), qPrintable(log.entries().last()));
        // The page goes on, and the next press tries again.
        press();
        QTRY_COMPARE(log.entries().size(), 4);
        QCOMPARE(log.entries().mid(2), log.entries().first(2));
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
