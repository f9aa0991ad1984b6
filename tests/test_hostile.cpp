// Hostile answers to a submission from the account page, and hostile files picked on it: each
// ends in logged lines, while the event loop keeps turning, memory stays bounded and the page
// keeps working.

#include "app/my_app.h"
#include "runtime/worker.h"
#include "signup/endpoint.h"
#include "signup/https/http_client.h"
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

#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>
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

class TestHostile : public WindowTest
{
    Q_OBJECT

    QTemporaryDir folder;
    QString pictureFile;
    QString pipePath;
    FixedPicker picker;
    signup::HttpsExchange exchange { {}, runtime::fileWorkPool() };
    std::unique_ptr<LogRecorder> log;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(folder.isValid());
        picker.path = writeTestFile(folder.path(), QStringLiteral("picture.bin"), "hello");
        pictureFile = folder.filePath(QStringLiteral("red.png"));
        QImage picture(40, 30, QImage::Format_RGB32);
        picture.fill(Qt::red);
        QVERIFY(picture.save(pictureFile));
        // One instance for the preview's open and one for the press's.
        pipePath = testPlatform::makeNamedPipe(folder.path(), QStringLiteral("hostile"), 2);
        // Made once here, so that no test pays for them inside its own wait.
        QVERIFY(QFile::exists(TestCertificates::trusted().caFile()));
    }

    void init()
    {
        picker.path = folder.filePath(QStringLiteral("picture.bin"));
        exchange.setEndpoint({});
        log = std::make_unique<LogRecorder>();
        window = showAppWindow(testServices(log->console(), &picker, &exchange));
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTest::mouseClick(find<QToolButton>("cameraButton"), Qt::LeftButton);
        QTRY_VERIFY(window->findChild<toolkit::PictureView *>(QStringLiteral("previewPicture")));
        find<QLineEdit>("emailField")->setText(QStringLiteral("ana@example.org"));
        find<QLineEdit>("passwordField")->setText(kPassword);
    }

    void cleanup()
    {
        window.reset();
        log.reset();
    }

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
        exchange.setEndpoint({ server.host(), server.caFile() });
        const LogRecorder &recorder = *this->log;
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

    // Answers without end, in their body or in their headers: one line each, the peak memory
    // bounded by the body's cap, and memory back near where it was once the exchange ended.
    void boundedAnswers_data()
    {
        QTest::addColumn<fixture::HttpAnswer>("answer");
        QTest::addColumn<QString>("failure");
        // Growth of the peak resident size allowed during the exchange.
        QTest::addColumn<qint64>("peakMiB");

        const qint64 cap = signup::HttpClient::maxBodyBytes / MiB;
        const QString overCap = QStringLiteral("The answer is larger than the 64 MiB allowed");
        const QByteArray chunk = "100000\r\n" + text(MiB) + "\r\n";
        QTest::newRow("an endless chunked body")
            << fixture::HttpAnswer { "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                     "Transfer-Encoding: chunked\r\n\r\n",
                                     false, [chunk] { return chunk; } }
            << overCap << cap + 32;
        // Another status's body is dropped as it comes; past the cap the client stops reading,
        // closes the connection and logs the status.
        const QByteArray block = text(MiB);
        QTest::newRow("3 GiB announced with a 404")
            << fixture::HttpAnswer { "HTTP/1.1 404 Not Found\r\nContent-Length: 3221225472\r\n\r\n",
                                     false, [block] { return block; } }
            << QStringLiteral("404") << qint64(32);
        QTest::newRow("an endless chunked 500 in a coding the client does not read")
            << fixture::HttpAnswer { "HTTP/1.1 500 Internal Server Error\r\n"
                                     "Content-Encoding: x-unheard-of\r\n"
                                     "Transfer-Encoding: chunked\r\n\r\n",
                                     false, [chunk] { return chunk; } }
            << QStringLiteral("500") << qint64(32);
        QTest::newRow("a deflate bomb: 100 MiB from 100 KiB") << fixture::HttpAnswer {
            fixture::httpResponse(
                200, { { "Content-Type", "application/json" }, { "Content-Encoding", "deflate" } },
                qCompress(QByteArray(100 * MiB, ' ')).sliced(4))
        } << overCap << cap + 32;
        const QByteArray headers =
            QByteArray("X-Filler: " + QByteArray(1000, 'h') + "\r\n").repeated(100);
        QTest::newRow("endless headers")
            << fixture::HttpAnswer { "HTTP/1.1 200 OK\r\n", false, [headers] { return headers; } }
            << QStringLiteral("Too large response headers") << qint64(32);
    }

    void boundedAnswers()
    {
        QFETCH(fixture::HttpAnswer, answer);
        QFETCH(QString, failure);
        QFETCH(qint64, peakMiB);

        // Endless answers are handed out up to 32 MiB past the cap, then the server closes: a
        // client that read on would end in another line at once, not after gigabytes.
        const qint64 handedOutAtMost = signup::HttpClient::maxBodyBytes + 32 * MiB;
        const auto handedOut = std::make_shared<qint64>(0);
        if (answer.more)
            answer = handingOutAtMost(answer, handedOutAtMost, handedOut);
        TlsTestServer server;
        server.answer("/signup.php", answer);
        TlsTestServer plain;
        plain.answer("/signup.php", 200, { { "Content-Type", "application/json" } }, "{}");
        LogRecorder log;
        const auto signUp = [&](const TlsTestServer &to) {
            return signup::HttpsExchange({ to.host(), to.caFile() }, runtime::fileWorkPool())
                .inscription(QStringLiteral("ana@example.org"), kPassword, "aGk=", log.console());
        };
        // What a first exchange sets up once (the TLS library, the workers' memory) is no growth.
        QCoro::Task<> warmUp = signUp(plain);
        QTRY_VERIFY(warmUp.isReady());
        QCOMPARE(log.entries(), QStringList({ "{}", "200" }));

        // Twice: what the first leaves with the allocator for reuse, the second must not add to.
        qint64 residentAfter[2] = {};
        bool peakMeasured = false;
        for (qint64 &after : residentAfter) {
            const qint64 before = proc::residentKiB();
            peakMeasured = proc::resetPeakResident();
            const qsizetype logged = log.entries().size();
            *handedOut = 0;
            QCoro::Task<> exchange = signUp(server);
            QTRY_VERIFY_WITH_TIMEOUT(exchange.isReady(), 60000);
            const qint64 peak = proc::peakResidentKiB();
            QCOMPARE(log.entries().size(), logged + 1);
            QVERIFY2(log.entries().last().startsWith(failure), qPrintable(log.entries().last()));
            // Reading stopped at the cap.
            QVERIFY2(*handedOut < handedOutAtMost,
                     qPrintable(QStringLiteral("%1 MiB handed out").arg(*handedOut / MiB)));
            if (!proc::sizesMeaningful)
                continue;
            if (peakMeasured)
                QVERIFY2(peak - before < peakMiB * 1024,
                         qPrintable(QStringLiteral("peak grew by %1 KiB").arg(peak - before)));
            // What the exchange held is given back: at most a fraction of the cap stays.
            QTRY_VERIFY2(
                proc::residentKiB() - before < signup::HttpClient::maxBodyBytes / 1024 / 2,
                qPrintable(
                    QStringLiteral("%1 KiB more than before").arg(proc::residentKiB() - before)));
            after = proc::residentKiB();
        }
        QVERIFY2(residentAfter[1] - residentAfter[0] < 4 * 1024,
                 qPrintable(QStringLiteral("%1 KiB more after the second")
                                .arg(residentAfter[1] - residentAfter[0])));
        QCOMPARE(server.requests().size(), 2);
#ifdef Q_OS_WIN
        // Wine tells no socket of a reset that comes while it has nothing to write (the client
        // drops a deflate bomb unread): the system's table shows the connections instead.
        QTRY_COMPARE(tcp::establishedAt(server.port()), 0);
#else
        QTRY_COMPARE(server.openConnections(), 0);
#endif
        if (proc::sizesMeaningful && !peakMeasured)
            QSKIP("The lines and the memory given back were checked, not the peak: this system "
                  "cannot start a process's peak resident size again (Windows keeps it from the "
                  "start)");
    }

    // A path picked that is no regular file: nothing blocks, the preview stays teal, a press
    // logs one line naming the file, and the window goes on: a new picture shows, the wording
    // switches.
    void refusesWhatIsNotARegularFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("reason");

        QTest::newRow("a named pipe") << pipePath << "not a regular file but a named pipe";
#ifdef Q_OS_WIN
        QTest::newRow("NUL") << "NUL"
                             << "not a regular file but a character device";
#else
        QTest::newRow("/dev/zero") << "/dev/zero"
                                   << "not a regular file but a character device";
        QTest::newRow("/dev/urandom") << "/dev/urandom"
                                      << "not a regular file but a character device";
#endif
        QTest::newRow("a directory") << folder.path() << "not a regular file but a directory";
#ifndef Q_OS_WIN
        // A symbolic link is followed: what it names is what is read, or refused.
        const QString toPipe = folder.filePath(QStringLiteral("link to a pipe"));
        const QString toFolder = folder.filePath(QStringLiteral("link to a folder"));
        const QString dangling = folder.filePath(QStringLiteral("dangling link"));
        QFile::link(pipePath, toPipe);
        QFile::link(folder.path(), toFolder);
        QFile::link(folder.filePath(QStringLiteral("gone")), dangling);
        QTest::newRow("a link to a named pipe") << toPipe << "not a regular file but a named pipe";
        QTest::newRow("a link to a directory") << toFolder << "not a regular file but a directory";
        QTest::newRow("a link to nothing") << dangling << "No such file or directory";
#endif
    }

    void refusesWhatIsNotARegularFile()
    {
        QFETCH(QString, path);
        QFETCH(QString, reason);

        TlsTestServer server;
        exchange.setEndpoint({ server.host(), server.caFile() });
        const LogRecorder &log = *this->log;
        auto *preview = window->findChild<toolkit::PictureView *>(QStringLiteral("previewPicture"));
        QVERIFY(preview);
        picker.path = path;
        QTest::mouseClick(find<QToolButton>("cameraButton"), Qt::LeftButton);
        QTRY_COMPARE(preview->path(), path);
        QTRY_VERIFY(!preview->isLoading());
        QVERIFY(preview->image().isNull());

        QTest::mouseClick(find<QPushButton>("primaryButton"), Qt::LeftButton);
        QTRY_COMPARE(log.entries(), QStringList { QStringLiteral("%1: %2").arg(path, reason) });

        picker.path = pictureFile;
        QTest::mouseClick(find<QToolButton>("cameraButton"), Qt::LeftButton);
        QTRY_VERIFY(!preview->image().isNull());
        // The whole 40 x 30 picture, red, centred in the teal square.
        const QImage shown = find<QWidget>("previewSquare")->grab().toImage();
        QCOMPARE(shown.pixel(80, 85), QColor(Qt::red).rgb());
        QCOMPARE(shown.pixel(119, 114), QColor(Qt::red).rgb());
        QCOMPARE(shown.pixel(79, 100), QColor::fromRgba(0xFF009688).rgb());
        QCOMPARE(shown.pixel(120, 100), QColor::fromRgba(0xFF009688).rgb());
        QCOMPARE(shown.pixel(100, 84), QColor::fromRgba(0xFF009688).rgb());
        QCOMPARE(shown.pixel(100, 115), QColor::fromRgba(0xFF009688).rgb());
        QTest::mouseClick(find<QPushButton>("toggleButton"), Qt::LeftButton);
        QTRY_COMPARE(find<QPushButton>("primaryButton")->text(), QStringLiteral("Se connecter"));
        QCOMPARE(log.entries().size(), 1);
        QVERIFY(server.requests().isEmpty());
    }
};

int main(int argc, char **argv)
{
    toolkit::Application app(argc, argv, runtime::Console());
    TestHostile test;
    return testPlatform::testsEnded(QTest::qExec(&test, argc, argv));
}

#include "test_hostile.moc"
