// Many submissions from the account page at once against an HTTPS server on 127.0.0.1: every one
// is logged whole, and afterwards no connection stays open and memory settles back.

#include "app/my_app.h"
#include "runtime/worker.h"
#include "signup/endpoint.h"
#include "signup/https/https_exchange.h"
#include "support/app_fixture.h"
#include "support/log_recorder.h"
#include "support/platform.h"
#include "support/proc_status.h"
#include "support/tls_server.h"
#include "toolkit/app_window.h"
#include "toolkit/application.h"
#include "toolkit/image_picker.h"
#include "toolkit/page_stack.h"
#include "toolkit/picture_view.h"

#include <QDir>
#include <QHash>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <optional>
#include <string_view>

namespace {

constexpr int kInFlight = 50;
constexpr qsizetype kPictureBytes = 256 * 1024;
const QString kPassword = QStringLiteral("Pa55-w0rd secret");
const fixture::HttpHeaders kJsonUtf8 { { "Content-Type", "application/json; charset=utf-8" } };

} // namespace

class TestLoad : public WindowTest
{
    Q_OBJECT

    QTemporaryDir folder;
    std::unique_ptr<TlsTestServer> server;
    signup::HttpsExchange exchange { {}, runtime::fileWorkPool() };
    FixedPicker picker;
    LogRecorder log;
    QString expectedLength;

    // A server of its own for each round (the fixture keeps every request it received), gone
    // with the round.
    void newServer()
    {
        server = std::make_unique<TlsTestServer>();
        // Each answer names the e-mail it came for and the size of the body that came.
        server->answer("/signup.php", [](const fixture::HttpRequest &request) {
            return fixture::HttpAnswer { fixture::httpResponse(
                200, kJsonUtf8,
                R"({"for": ")" + emailOf(request.body) + R"(", "bytes": )"
                    + QByteArray::number(request.body.size()) + "}") };
        });
        exchange.setEndpoint({ server->host(), server->caFile() });
    }

    // Presses the button once per e-mail, each press with its own e-mail typed, while the server
    // holds its answers: all of them are in flight together. Then lets the answers go and checks
    // that each submission logged its length, its answer and its status.
    void submitTogether(const QStringList &emails)
    {
        newServer();
        const auto dropServer = qScopeGuard([this] {
            exchange.setEndpoint({});
            server.reset();
        });
        log.clear();
        server->holdAnswers();
        QSignalSpy received(server.get(), &TlsTestServer::requestReceived);
        for (const QString &email : emails) {
            find<QLineEdit>("emailField")->setText(email);
            QTest::mouseClick(find<QPushButton>("primaryButton"), Qt::LeftButton);
            // This press has read its file and taken its texts before the next one types.
            QVERIFY(received.wait(10000));
        }
        QCOMPARE(server->requests().size(), emails.size());
        QCOMPARE(server->openConnections(), emails.size());
        QCOMPARE(log.entries(), QStringList(emails.size(), expectedLength));

        server->releaseAnswers();
        QTRY_COMPARE_WITH_TIMEOUT(log.entries().size(), 3 * emails.size(), 30000);
        QHash<QString, qsizetype> bodySizes;
        for (const fixture::HttpRequest &request : server->requests())
            bodySizes.insert(QString::fromLatin1(emailOf(request.body)), request.body.size());
        for (const QString &email : emails) {
            const QString answer =
                QStringLiteral("{for: %1, bytes: %2}").arg(email).arg(bodySizes.value(email));
            const qsizetype at = log.entries().indexOf(answer);
            QVERIFY2(at >= emails.size(), qPrintable(answer));
            QCOMPARE(log.entries().value(at + 1), QStringLiteral("200"));
        }
        QVERIFY(!log.text().contains(kPassword));
        QTRY_COMPARE_WITH_TIMEOUT(server->openConnections(), 0, 30000);
    }

    static QStringList emails(const QString &prefix)
    {
        QStringList list;
        for (int i = 0; i < kInFlight; ++i)
            list.append(QStringLiteral("%1%2").arg(prefix).arg(i));
        return list;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(folder.isValid());
        QByteArray picture(kPictureBytes, Qt::Uninitialized);
        QRandomGenerator(3).fillRange(reinterpret_cast<quint32 *>(picture.data()),
                                      picture.size() / qsizetype(sizeof(quint32)));
        QFile file(folder.filePath(QStringLiteral("picture.bin")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(picture), picture.size());
        file.close();
        expectedLength = QString::number(picture.toBase64().size());

        window = showAppWindow(testServices(log.console(), &picker, &exchange));
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));

        picker.path = file.fileName();
        QTest::mouseClick(find<QToolButton>("cameraButton"), Qt::LeftButton);
        QTRY_VERIFY(window->findChild<toolkit::PictureView *>(QStringLiteral("previewPicture")));
        QTRY_VERIFY(!find<toolkit::PictureView>("previewPicture")->isLoading());
        find<QLineEdit>("passwordField")->setText(kPassword);
    }

    void cleanupTestCase() { window.reset(); }

    // Fifty at once, three times; after each round no connection stays open, and the last round
    // leaves no more memory in use than the one before it. What a round left behind for good
    // would grow it by about its size times fifty (the bodies alone are 17 MiB).
    //
    // Measured as the heap's live bytes at the end of each round (a few KiB apart from one
    // round to the next), not as the resident size: fifty bodies at once leave tens of MiB of
    // freed memory in glibc's arenas (the main one and one per worker thread), which keeps it
    // for reuse. How much of it stays resident depends on which thread freed what: measured
    // over 20 runs, the resident size moved by up to 17 MiB between two unchanged rounds, and
    // still by up to 14 MiB after malloc_trim(), which gives back no thread arena's top.
    void fiftyInFlight()
    {
        // What the first exchange sets up for good (TLS library, certificates, worker threads)
        // is not a connection left open.
        submitTogether({ QStringLiteral("first") });
        const qsizetype sockets = tcp::openSockets();

        qint64 heap[2] = {};
        for (const QString &round :
             { QStringLiteral("user"), QStringLiteral("warm"), QStringLiteral("again") }) {
            submitTogether(emails(round));
            if (QTest::currentTestFailed())
                return;
            QTRY_COMPARE_WITH_TIMEOUT(tcp::openSockets(), sockets, 30000);
            // The clients' notifiers go on the loop's next turn.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            heap[0] = std::exchange(heap[1], proc::heapInUseKiB());
            qInfo("after round %s: heap in use %lld KiB, resident size %lld KiB", qPrintable(round),
                  qlonglong(heap[1]), qlonglong(proc::residentKiB()));
        }
        if (!proc::sizesMeaningful) {
            qInfo("not compared: the address sanitizer keeps freed memory on purpose");
            return;
        }
        QVERIFY2(heap[0] > 0, "the C library's figures of the heap are needed");
        QVERIFY2(heap[1] - heap[0] < 1024,
                 qPrintable(QStringLiteral("heap in use grew by %1 KiB").arg(heap[1] - heap[0])));
    }
};

int main(int argc, char **argv)
{
    toolkit::Application app(argc, argv, runtime::Console());
    TestLoad test;
    return testPlatform::testsEnded(QTest::qExec(&test, argc, argv));
}

#include "test_load.moc"
