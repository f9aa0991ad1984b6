// Hostile answers to a submission from the account page: each ends in logged lines, while the
// event loop keeps turning and the page keeps working.

#include "app/my_app.h"
#include "signup/endpoint.h"
#include "support/app_fixture.h"
#include "support/log_recorder.h"
#include "support/tls_server.h"
#include "toolkit/app_window.h"
#include "toolkit/errors.h"
#include "toolkit/image_picker.h"
#include "toolkit/page_stack.h"
#include "toolkit/picture_view.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <optional>

namespace {

constexpr qsizetype MiB = 1024 * 1024;
const QString kPassword = QStringLiteral("Pa55-w0rd secret");

QByteArray json200(const QByteArray &body)
{
    return fixture::httpResponse(200, { { "Content-Type", "application/json; charset=utf-8" } },
                                 body);
}

// size bytes of text: letters, digits and an accented letter (two bytes in UTF-8).
QByteArray text(qsizetype size)
{
    const QByteArray unit = "abcdefghij0123456789 \xC3\xA9";
    QByteArray result;
    result.reserve(size + unit.size());
    while (result.size() < size)
        result += unit;
    return result.left(size);
}

} // namespace

Q_DECLARE_METATYPE(fixture::HttpAnswer)

class TestHostile : public QObject
{
    Q_OBJECT

    QTemporaryDir folder;
    FixedPicker picker;
    std::optional<toolkit::ScopedImagePicker> scopedPicker;
    std::unique_ptr<toolkit::AppWindow> window;

    template<typename T> T *find(const char *name) const
    {
        return findWidget<T>(window.get(), name);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(folder.isValid());
        QFile file(folder.filePath(QStringLiteral("picture.bin")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("hello"), 5);
        file.close();
        picker.path = file.fileName();
        scopedPicker.emplace(picker);
        // Made once here, so that no test pays for them inside its own wait.
        QVERIFY(QFile::exists(TestCertificates::trusted().caFile()));
    }

    void init()
    {
        window = showAppWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTest::mouseClick(find<QToolButton>("cameraButton"), Qt::LeftButton);
        QTRY_VERIFY(window->findChild<toolkit::PictureView *>(QStringLiteral("previewPicture")));
        find<QLineEdit>("emailField")->setText(QStringLiteral("ana@example.org"));
        find<QLineEdit>("passwordField")->setText(kPassword);
    }

    void cleanup() { window.reset(); }

    void cleanupTestCase() { scopedPicker.reset(); }

    void endsInALoggedLine_data()
    {
        QTest::addColumn<fixture::HttpAnswer>("answer");
        // The entries after the picture's length ("8"); for a failure, a part of its one entry.
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("requests");

        const QByteArray string = text(8 * MiB);
        QTest::newRow("an 8 MiB JSON string, logged whole in one entry")
            << fixture::HttpAnswer { json200('"' + string + '"') }
            << QStringList { QString::fromUtf8(string), QStringLiteral("200") } << QString() << 1;

        constexpr qsizetype depth = 100'000;
        const QByteArray nested = QByteArray(depth, '[') + QByteArray(depth, ']');
        QTest::newRow("100,000 nested arrays")
            << fixture::HttpAnswer { json200(nested) }
            << QStringList { QString::fromLatin1(nested), QStringLiteral("200") } << QString() << 1;

        QTest::newRow("8 MiB that is not UTF-8 at its end")
            << fixture::HttpAnswer { json200('"' + string + "\xC3\x28\"") } << QStringList()
            << QStringLiteral("UTF-8") << 1;

        QTest::newRow("closes after 1 MiB of an announced 64 MiB")
            << fixture::HttpAnswer { "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                     "Content-Length: 67108864\r\n\r\n["
                                         + text(MiB),
                                     true }
            << QStringList() << QStringLiteral("transfer closed with") << 1;

        QTest::newRow("a redirect to itself")
            << fixture::HttpAnswer { fixture::httpResponse(307, { { "Location", "/signup.php" } },
                                                           "") }
            << QStringList() << QStringLiteral("Too many redirects") << 6;
    }

    void endsInALoggedLine()
    {
        QFETCH(fixture::HttpAnswer, answer);
        QFETCH(QStringList, log);
        QFETCH(QString, failure);
        QFETCH(int, requests);

        TlsTestServer server;
        server.answer("/signup.php", answer);
        server.holdAnswers();
        const signup::ScopedEndpoint endpoint({ server.host(), server.caFile() });
        LogRecorder recorder;
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
        ticker.start(5);

        QSignalSpy received(&server, &TlsTestServer::requestReceived);
        QTest::mouseClick(find<QPushButton>("primaryButton"), Qt::LeftButton);
        QVERIFY2(received.wait(10000), qPrintable(recorder.text()));
        // The loop turns while the answer is awaited.
        const int ticksAtRequest = ticks;
        QTRY_VERIFY(ticks > ticksAtRequest + 2);

        server.releaseAnswers();
        const auto ended = [&] {
            return recorder.entries().size() == (failure.isEmpty() ? 1 + log.size() : 2);
        };
        QTRY_VERIFY_WITH_TIMEOUT(ended(), 30000);
        const QStringList logged = recorder.entries();
        QCOMPARE(logged.first(), QStringLiteral("8"));
        if (failure.isEmpty()) {
            QCOMPARE(logged.size(), 1 + log.size());
            for (qsizetype i = 0; i < log.size(); ++i) {
                QCOMPARE(logged[i + 1].size(), log[i].size());
                QVERIFY2(logged[i + 1] == log[i], qPrintable(logged[i + 1].left(100)));
            }
        } else {
            QVERIFY2(logged[1].contains(failure), qPrintable(logged[1].left(200)));
        }
        QCOMPARE(server.requests().size(), requests);
        QTRY_COMPARE(server.openConnections(), 0);

        // Nothing more comes, the loop still turns and the page still answers a press.
        const int ticksAtEnd = ticks;
        QTRY_VERIFY(ticks > ticksAtEnd + 2);
        QCOMPARE(recorder.entries(), logged);
        QVERIFY(!recorder.text().contains(kPassword));
        QTest::mouseClick(find<QPushButton>("toggleButton"), Qt::LeftButton);
        QTRY_COMPARE(find<QPushButton>("primaryButton")->text(), QStringLiteral("Se connecter"));
    }
};

int main(int argc, char **argv)
{
    toolkit::Application app(argc, argv);
    TestHostile test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_hostile.moc"
