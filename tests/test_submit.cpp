#include "app/my_app.h"
#include "runtime/worker.h"
#include "signup/endpoint.h"
#include "signup/https/https_exchange.h"
#include "support/app_fixture.h"
#include "support/log_recorder.h"
#include "support/platform.h"
#include "support/tls_server.h"
#include "toolkit/app_window.h"
#include "toolkit/application.h"
#include "toolkit/image_picker.h"
#include "toolkit/page_stack.h"
#include "toolkit/picture_view.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <optional>

namespace {

// The space in it has to arrive as a plus sign in the form body. Cleanup searches the log for this
// text, so a test that types it also checks that the page does not log it.
const QString kPassword = QStringLiteral("Pa55-w0rd secret");
const fixture::HttpHeaders kJsonUtf8 { { "Content-Type", "application/json; charset=utf-8" } };

} // namespace

class TestSubmit : public WindowTest
{
    Q_OBJECT

    std::unique_ptr<TlsTestServer> server;
    // Lives as long as the test object, while server, log and window are made anew for each row.
    // Init therefore has to set the endpoint each time, which also undoes the empty one set by the
    // row without a host.
    signup::HttpsExchange exchange { {}, runtime::fileWorkPool() };
    std::unique_ptr<LogRecorder> log;
    QTemporaryDir folder;
    FixedPicker picker;

    QString writePicture(const QString &name, const QByteArray &content)
    {
        return writeTestFile(folder.path(), name, content);
    }

    // Gives an empty string while the page shows no preview, so that pick can poll it before the
    // widget exists.
    QString previewPath() const
    {
        const auto *preview =
            window->findChild<toolkit::PictureView *>(QStringLiteral("previewPicture"));
        return preview ? preview->path() : QString();
    }

    // Chooses the picture at path through the camera button, as a user would.
    void pick(const QString &path)
    {
        // Has to be set before the click, which makes the page ask the picker. The wait then ends
        // when the preview has the path, which may be before it has finished loading the file.
        picker.path = path;
        QTest::mouseClick(find<QToolButton>("cameraButton"), Qt::LeftButton);
        QTRY_COMPARE(previewPath(), path);
    }

    void type(const QString &email, const QString &password)
    {
        find<QLineEdit>("emailField")->setText(email);
        find<QLineEdit>("passwordField")->setText(password);
    }

    void press() { QTest::mouseClick(find<QPushButton>("primaryButton"), Qt::LeftButton); }

private Q_SLOTS:
    // A failure here makes QTest skip the test functions of this class, since they write their
    // pictures into this folder.
    void initTestCase() { QVERIFY(folder.isValid()); }

    void init()
    {
        // The order matters: the endpoint needs the server's host and certificate file, and the
        // window needs the log's console and the exchange. The window must be exposed before a
        // test clicks in it.
        server = std::make_unique<TlsTestServer>();
        server->answer("/signup.php", 200, kJsonUtf8, R"({"ok": true})");
        exchange.setEndpoint({ server->host(), server->caFile() });
        log = std::make_unique<LogRecorder>();
        window = showAppWindow(testServices(log->console(), &picker, &exchange));
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void cleanup()
    {
        // The window goes first, while the log, the server and the exchange it was given still
        // exist, and so that anything it logs on closing is part of the text checked next.
        window.reset();
        QVERIFY2(!log->text().contains(kPassword), qPrintable(log->text()));
        log.reset();
        server.reset();
    }

    void submits_data()
    {
        QTest::addColumn<bool>("logInWording");
        QTest::addColumn<QByteArray>("picture");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QStringList>("expectedLog");
        QTest::addColumn<QByteArray>("body");

        // The first log entry is the length of the picture's Base64 text, not of the file: the 5
        // bytes of "hello" become the 8 characters aGVsbG8=, whose padding is sent as %3D. The two
        // bytes of the last row become //4=, so 4 is logged and the slashes are escaped as well.
        QTest::newRow("sign-up wording")
            << false << QByteArray("hello") << "ana@example.org"
            << QStringList { "8", "{ok: true}", "200" }
            << QByteArray("email=ana%40example.org&pass=Pa55-w0rd+secret&image=aGVsbG8%3D");
        QTest::newRow("log-in wording")
            << true << QByteArray("hello") << "ana@example.org"
            << QStringList { "8", "{ok: true}", "200" }
            << QByteArray("email=ana%40example.org&pass=Pa55-w0rd+secret&image=aGVsbG8%3D");
        QTest::newRow("empty picture")
            << false << QByteArray() << "ana@example.org"
            << QStringList { "0", "{ok: true}", "200" }
            << QByteArray("email=ana%40example.org&pass=Pa55-w0rd+secret&image=");
        QTest::newRow("empty e-mail")
            << false << QByteArray("\xff\xfe") << "" << QStringList { "4", "{ok: true}", "200" }
            << QByteArray("email=&pass=Pa55-w0rd+secret&image=%2F%2F4%3D");
    }

    void submits()
    {
        QFETCH(bool, logInWording);
        QFETCH(QByteArray, picture);
        QFETCH(QString, email);
        QFETCH(QStringList, expectedLog);
        QFETCH(QByteArray, body);

        // The wording changes only the labels: the same button is pressed afterwards, and the
        // expected target and body are those of a sign-up.
        if (logInWording) {
            QTest::mouseClick(find<QPushButton>("toggleButton"), Qt::LeftButton);
            QTRY_COMPARE(find<QPushButton>("primaryButton")->text(),
                         QStringLiteral("Se connecter"));
        }
        pick(writePicture(QStringLiteral("picture.bin"), picture));
        type(email, kPassword);
        press();

        QTRY_COMPARE(log->entries(), expectedLog);
        QCOMPARE(server->requests().size(), 1);
        QCOMPARE(server->requests().first().target, QByteArray("/signup.php"));
        QCOMPARE(server->requests().first().body, body);
        QTRY_COMPARE(server->openConnections(), 0);
    }

    // What one press logs at the page: the picture's length first, whatever the exchange then
    // does; the answer's text form and the status for a 200, the status alone otherwise, one
    // error line and no status for a failure.
    void logsOfOnePress_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("hostSet");
        QTest::addColumn<QStringList>("expectedLog");

        QTest::newRow("200 with JSON") << fixture::httpResponse(200, kJsonUtf8, R"({"ok": true})")
                                       << true << QStringList { "8", "{ok: true}", "200" };
        // The status is missing although it is 200: the parse fails at the first character, and
        // its error takes the place of both the answer and the status.
        QTest::newRow("200 with a body that is not JSON")
            << fixture::httpResponse(200, { { "Content-Type", "text/plain; charset=utf-8" } },
                                     "Bienvenue !")
            << true
            << QStringList { "8",
                             "[json.exception.parse_error.101] parse error at line 1, column 1: "
                             "syntax error while parsing value - invalid literal; last read: "
                             "'B'" };
        QTest::newRow("404") << fixture::httpResponse(404, { { "Content-Type", "text/html" } },
                                                      "<h1>Not Found</h1>")
                             << true << QStringList { "8", "404" };
        QTest::newRow("500") << fixture::httpResponse(500, kJsonUtf8, R"({"error": "down"})")
                             << true << QStringList { "8", "500" };
        QTest::newRow("no sign-up host")
            << QByteArray() << false
            << QStringList { "8",
                             "No sign-up host: this build was configured without "
                             "KORVADEL_SIGNUP_HOST" };
    }

    void logsOfOnePress()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, hostSet);
        QFETCH(QStringList, expectedLog);

        server->answer("/signup.php", fixture::HttpAnswer { answer });
        // The page got a pointer to this exchange, so the change counts for a window that is
        // already open. The length is still logged, because the picture is read before the
        // exchange starts, but no request may reach the server.
        if (!hostSet)
            exchange.setEndpoint(signup::Endpoint {});
        pick(writePicture(QStringLiteral("picture.bin"), "hello"));
        type(QStringLiteral("ana@example.org"), kPassword);
        press();

        QTRY_COMPARE(log->entries(), expectedLog);
        QCOMPARE(server->requests().size(), hostSet ? 1 : 0);
        QTRY_COMPARE(server->openConnections(), 0);
        // The exchange is over, and nothing came after.
        QCOMPARE(log->entries(), expectedLog);
    }

    // The picture sent is the last one chosen.
    void secondPictureReplacesTheFirst()
    {
        const QString first = writePicture(QStringLiteral("first.bin"), "hello");
        const QString second = writePicture(QStringLiteral("second.bin"), "another picture");
        pick(first);
        pick(second);
        type(QStringLiteral("ana@example.org"), kPassword);
        press();

        // The second picture has 15 bytes, which make 20 Base64 characters without padding; the
        // first would have logged 8.
        QTRY_COMPARE(log->entries(), QStringList({ "20", "{ok: true}", "200" }));
        QCOMPARE(server->requests().size(), 1);
        QCOMPARE(server->requests().first().body,
                 QByteArray("email=ana%40example.org&pass=Pa55-w0rd+secret&image=")
                     + QByteArray("another picture").toBase64().replace("=", "%3D"));
        // Both files are still there: nothing but the choice made the difference.
        QVERIFY(QFile::exists(first));
    }

    void failsBeforeSending_data()
    {
        QTest::addColumn<bool>("picked");
        QTest::addColumn<QString>("error");

        QTest::newRow("no picture")
            << false << "No picture chosen: pick one with the camera button first";
        QTest::newRow("picture gone") << true << "%1: No such file or directory";
    }

    void failsBeforeSending()
    {
        QFETCH(bool, picked);
        QFETCH(QString, error);

        if (picked) {
            const QString path = writePicture(QStringLiteral("gone.jpg"), "soon gone");
            pick(path);
            // Once the preview has read it: Windows removes no file that is open.
            QTRY_VERIFY(!window->findChild<toolkit::PictureView *>(QStringLiteral("previewPicture"))
                             ->isLoading());
            QVERIFY(QFile::remove(path));
            // The message text differs between platforms, so it is swapped while the path is still
            // a placeholder; the replacement then cannot touch the path itself.
            error.replace(QStringLiteral("No such file or directory"),
                          testPlatform::missingFileText());
            error = error.arg(path);
        }
        type(QStringLiteral("ana@example.org"), kPassword);
        press();

        // The error reaches the report of unhandled errors; the page goes on as it was.
        QTRY_COMPARE(log->entries(), QStringList { error });
        QCOMPARE(find<QLineEdit>("emailField")->text(), QStringLiteral("ana@example.org"));
        QVERIFY(window->isVisible());
        // A later press with a readable picture still goes through: nothing was left half done.
        pick(writePicture(QStringLiteral("picture.bin"), "hello"));
        press();
        // The failed press adds just its error, with no length, and sends nothing, so the server
        // has seen one request after two presses.
        QTRY_COMPARE(log->entries(), QStringList({ error, "8", "{ok: true}", "200" }));
        QCOMPARE(server->requests().size(), 1);
    }

    void sendsTheTextsAsTheyAreAfterTheRead()
    {
        pick(writePicture(QStringLiteral("picture.bin"), "hello"));
        type(QStringLiteral("before@example.org"), QStringLiteral("old password"));
        press();
        // The read is still on its worker: the continuation cannot run before this event loop
        // turns again.
        QVERIFY2(log->entries().isEmpty(), qPrintable(log->text()));
        // Typed after the press but before the read is done. The body must carry these texts, so
        // the page has to take them from the fields after the read, not at the click.
        type(QStringLiteral("after@example.org"), kPassword);

        QTRY_COMPARE(log->entries(), QStringList({ "8", "{ok: true}", "200" }));
        QCOMPARE(server->requests().first().body,
                 QByteArray("email=after%40example.org&pass=Pa55-w0rd+secret&image=aGVsbG8%3D"));
    }

    void everyPressSubmits()
    {
        // Echoes each request's e-mail, so that the answers can be told apart in the log. The
        // e-mails used here are plain words and need no JSON escaping.
        server->answer("/signup.php", [](const fixture::HttpRequest &request) {
            return fixture::HttpAnswer { fixture::httpResponse(
                200, kJsonUtf8, R"({"for": ")" + emailOf(request.body) + R"("})") };
        });
        server->holdAnswers();
        pick(writePicture(QStringLiteral("picture.bin"), "hello"));

        const QStringList emails { "one", "two", "three" };
        for (const QString &email : emails) {
            type(email, kPassword);
            press();
            // This press has read its file and taken its texts before the next one types.
            QTRY_COMPARE(server->requests().size(), emails.indexOf(email) + 1);
        }
        QCOMPARE(log->entries(), QStringList({ "8", "8", "8" }));
        QCOMPARE(server->openConnections(), 3);

        server->releaseAnswers();
        // Three lengths, then an answer and a status for each press, make nine entries. The
        // answers may come in any order, so each is looked up by its e-mail: it must stand after
        // the three lengths, with its own 200 right behind it.
        QTRY_COMPARE(log->entries().size(), 9);
        for (const QString &email : emails) {
            const qsizetype answer = log->entries().indexOf(QStringLiteral("{for: %1}").arg(email));
            QVERIFY2(answer >= 3, qPrintable(email));
            QCOMPARE(log->entries().value(answer + 1), QStringLiteral("200"));
        }
        QTRY_COMPARE(server->openConnections(), 0);
    }
};

int main(int argc, char **argv)
{
    toolkit::Application app(argc, argv, runtime::Console());
    TestSubmit test;
    return testPlatform::testsEnded(QTest::qExec(&test, argc, argv));
}

#include "test_submit.moc"
