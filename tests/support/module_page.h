#pragma once

// The account page with the exchange in a module that an ExchangeLoader loads, as the application
// has it, against a local HTTPS server that answers every sign-up {"ok": true}.

#include "app_fixture.h"
#include "log_recorder.h"
#include "signup/exchange_loader.h"
#include "tls_server.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>

class ModulePageTest : public WindowTest
{
protected:
    QTemporaryDir folder;
    FixedPicker picker;
    LogRecorder log;
    std::unique_ptr<TlsTestServer> server;
    std::shared_ptr<signup::ExchangeLoader> loader;
    // The first frame's loading and warm-up can take seconds in a sanitized build on a busy
    // machine.
    static constexpr int kWarmUpTimeoutMs = 60000;

    // Once for the test class: the picture ("hello") that the picker answers with.
    void writePicture()
    {
        QVERIFY(folder.isValid());
        picker.path = writeTestFile(folder.path(), QStringLiteral("picture.bin"), "hello");
    }

    // Before each test: an empty log and a server of its own.
    void startServer()
    {
        log.clear();
        server = std::make_unique<TlsTestServer>();
        server->answer("/signup.php", 200, { { "Content-Type", "application/json" } },
                       R"({"ok": true})");
    }

    // After each test: the window before the services it was lent.
    void closeAll()
    {
        window.reset();
        loader.reset();
        server.reset();
    }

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
    void checkSignedUpOnce(int withinMs = 5000)
    {
        QTRY_COMPARE_WITH_TIMEOUT(log.entries(), QStringList({ "8", "{ok: true}", "200" }),
                                  withinMs);
        QCOMPARE(server->requests().size(), 1);
        QCOMPARE(server->requests().first().body,
                 QByteArray("email=ana%40example.org&pass=secret&image=aGVsbG8%3D"));
    }
};
