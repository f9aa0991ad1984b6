#include "runtime/errors.h"
#include "runtime/worker.h"
#include "signup/https/answer_reader.h"
#include "signup/https/http_client.h"
#include "signup/https/https_exchange.h"
#include "signup/https/idle_rule.h"
#include "signup/https/tls_warm_up.h"
#include "signup/picture_text.h"
#include "support/coded_data.h"
#include "support/log_recorder.h"
#include "support/platform.h"
#include "support/tls_server.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <curl/curl.h>

#include <chrono>
#include <memory>

namespace {

// Every exchange sends this password; no log entry may ever show it.
const QString kPassword = QStringLiteral("Pa55-w0rd secret");

// The charset is spelled out because the client reads a body without one as ISO-8859-1, as the
// charset rows of answer_data() show.
const fixture::HttpHeaders kJsonUtf8 { { "Content-Type", "application/json; charset=utf-8" } };

// Gives the whole answer as raw bytes, so that a row can hold a well-formed answer and a
// hand-written broken one in the same column.
QByteArray response(int status, const fixture::HttpHeaders &headers, QByteArrayView body)
{
    return fixture::httpResponse(status, headers, body);
}

// A 200 whose body goes in one chunk after these headers, which name its Transfer-Encoding.
QByteArray chunked200(const fixture::HttpHeaders &headers, const QByteArray &body)
{
    QByteArray answer = "HTTP/1.1 200 OK\r\n";
    for (const auto &[name, value] : headers)
        answer += name + ": " + value + "\r\n";
    return answer + "\r\n" + QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n0\r\n\r\n";
}

// What the three Base64 characters outside the unreserved set become in a form value.
QByteArray formEncodedBase64(QByteArray base64)
{
    // The order of the replacements does not matter: '%' is no Base64 character, and none of the
    // three results contains '+', '/' or '='. So "+/8=" becomes "%2B%2F8%3D". The parameter is a
    // copy, and the caller's text stays as it was.
    return base64.replace("+", "%2B").replace("/", "%2F").replace("=", "%3D");
}

// The same size and seed give the same bytes at each run, so a failure can be repeated. The array
// starts uninitialized, which is fine because the loop writes each of its bytes.
QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char &byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

// Names the ways a sign-up can fail without a usable answer. failure_data() gives the expected
// text and number of requests for each value, and the switch in failure() sets the scene: a new
// value needs both.
enum class Failure {
    closesMidAnswer,
    closesBeforeAnswering,
    // The server shows a certificate of the stranger authority, while the client is given the
    // trusted one's CA file.
    untrustedCertificate,
    nobodyListening,
    emptyHost,
    hostWithPath,
    missingCaFile,
    caFileWithoutCertificate,
    insecureRedirect,
    closesAfterRedirect,
    // The status is not 200, so the body is of no interest, but its announced length still has to
    // arrive.
    closesMidDroppedBody,
};

// Ways a server can keep an exchange waiting.
enum class Stall {
    // Falls under the connect limit, since the TLS handshake is part of connecting; the other
    // stalls fall under the idle limit.
    silentFromTheStart, // accepts the connection, never says a word: no TLS handshake
    silentAfterTheRequest,
    silentMidBody,
    slowDownload, // a byte now and then, never a pause as long as the idle limit
    slowUpload, // reads the request slowly, never pausing as long as the idle limit
    pausesUnderTheLimit, // a byte of the body every fifth of the idle limit
    // The kernel's buffers fill up, and from then on the client can write nothing more.
    stopsReadingMidUpload,
};

using namespace std::chrono_literals;

// The client's idle readings, moved by hand: the time stands still until the test moves it, the
// wake-up that the client asks for comes when the test says, and every socket holds what the
// test says is still to send. Times are given from the start, which is not the clock's epoch.
class MovedSenses final : public signup::TransferSenses
{
public:
    static constexpr Clock::time_point start = Clock::time_point(10s);

    Clock::time_point now() const override
    {
        ++m_readings;
        return m_now;
    }
    void wakeIn(std::chrono::milliseconds wait, std::function<void()> woken) override
    {
        m_wakeAt = m_now + wait;
        m_woken = std::move(woken);
    }
    void stopWaking() override
    {
        m_wakeAt.reset();
        m_woken = {};
    }
    std::optional<quint64> unsentBytes(qintptr) const override { return m_unsent; }

    void moveTo(std::chrono::milliseconds at) { m_now = start + at; }
    // When the client asked to be woken, from the start; none when it asks for nothing.
    std::optional<std::chrono::milliseconds> wakeAt() const
    {
        if (!m_wakeAt)
            return std::nullopt;
        return std::chrono::duration_cast<std::chrono::milliseconds>(*m_wakeAt - start);
    }
    // Moves the time to the wake-up asked for, or to early (a coarse timer may wake a little
    // before its time), and wakes the client.
    void wake(std::optional<std::chrono::milliseconds> early = std::nullopt)
    {
        const Clock::time_point asked = *std::exchange(m_wakeAt, std::nullopt);
        m_now = early ? start + *early : asked;
        std::exchange(m_woken, {})();
    }
    // How often the client has read the time.
    int readings() const { return m_readings; }
    void setUnsent(std::optional<quint64> bytes) { m_unsent = bytes; }

private:
    Clock::time_point m_now = start;
    mutable int m_readings = 0;
    std::optional<Clock::time_point> m_wakeAt;
    std::function<void()> m_woken;
    std::optional<quint64> m_unsent;
};

// Short limits, so that a test waits a fraction of a second where the application waits a
// minute; connecting has less time than the idle limit, as in the application.
constexpr signup::Timeouts kShortTimeouts { .connect = 250ms, .idle = 500ms };

} // namespace

// Lets QTest::addColumn() and QFETCH carry the two enums in a QVariant. The macro specializes a Qt
// template, so it has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Failure)
Q_DECLARE_METATYPE(Stall)

class TestSignupExchange : public QObject
{
    Q_OBJECT

    static signup::Endpoint endpointOf(const TlsTestServer &server)
    {
        // Leaves the timeouts at their defaults; timeouts() replaces them with the short ones on
        // its own copy.
        return { server.host(), server.caFile() };
    }

    // Runs the event loop until task has ended, however it ended; false if it is still running
    // after `within`. A real loop: polling would add a pause to every round trip of the exchange.
    static bool finish(QCoro::Task<> &task, std::chrono::milliseconds within = 60s)
    {
        QEventLoop loop;
        // Takes the task by reference and the loop as a QPointer. If the time runs out first,
        // finish() returns and the loop dies; the pointer is then null, and a task ending later
        // does not call into a dead loop.
        const auto quitWhenDone = [](QCoro::Task<> &task,
                                     QPointer<QEventLoop> loop) -> QCoro::Task<> {
            // A failed task has ended too. Without the catch its exception would skip the quit()
            // below, and the loop would run on to the full time limit.
            try {
                co_await task;
            } catch (...) { }
            if (loop)
                loop->quit();
        };
        const QCoro::Task<> watcher = quitWhenDone(task, &loop);
        // The loop is also the timer's context object, so a timer still pending when the task ends
        // early goes away with the loop.
        QTimer::singleShot(within, &loop, &QEventLoop::quit);
        // A task that is ready by now has already made the watcher call quit(), which has no
        // effect on a loop that is not running yet. Entering exec() after that would wait for the
        // whole of `within`.
        if (!task.isReady())
            loop.exec();
        // Asks the task itself, because the loop may have been ended by the watcher or by the
        // timer.
        return task.isReady();
    }

    // Runs one sign-up to its end and gives its log entries, none of which may show the password.
    static QStringList signUp(const signup::Endpoint &endpoint, const QString &email,
                              const QByteArray &base64, const QString &password = kPassword,
                              std::chrono::milliseconds within = 60s)
    {
        // Declared before the task, and so destroyed after it: the exchange writes to this log's
        // console until it ends. The HttpsExchange below is a temporary that is gone after its
        // statement, while the coroutine it started runs on.
        LogRecorder log;
        QCoro::Task<> exchange = signup::HttpsExchange(endpoint, runtime::fileWorkPool())
                                     .inscription(email, password, base64, log.console());
        // QTest::qVerify() is called directly because QVERIFY contains a plain return, which does
        // not compile in a function that returns a value. A failed check is therefore recorded but
        // does not stop this function, and the caller still gets the entries logged so far.
        QTest::qVerify(finish(exchange, within), "the exchange ends", "", __FILE__, __LINE__);
        // An empty password is left out of the check, since any text contains the empty string;
        // the "empty values" row of requestAsReceived_data() sends one.
        QTest::qVerify(password.isEmpty() || !log.text().contains(password),
                       "password kept out of the log", "", __FILE__, __LINE__);
        return log.entries();
    }

    // Reads path to the end, into text or error.
    static QCoro::Task<> readInto(QString path, QByteArray *text, QString *error)
    {
        // The path is a parameter by value, as the coroutine may be suspended after the caller's
        // string is gone; text and error must outlive the task. On failure *text is left
        // untouched, which readFileBase64Fails() relies on when it checks that it is empty.
        try {
            *text = co_await signup::readFileBase64(std::move(path));
        } catch (const std::exception &e) {
            *error = QString::fromUtf8(e.what());
        }
    }

private Q_SLOTS:
    // QTest calls this once before the first test function, and a failure here ends the run. Both
    // authorities are needed: trusted() for what the client accepts, stranger() for what it must
    // refuse.
    void initTestCase()
    {
        // Made once here, so that no test pays for them inside its own wait.
        QVERIFY(QFile::exists(TestCertificates::trusted().caFile()));
        QVERIFY(QFile::exists(TestCertificates::stranger().caFile()));
    }

    // Each row holds the three values given to the exchange and the exact form body the server
    // must receive, written out by hand except for the large picture, so that the expected
    // encoding does not come from the code under test.
    void requestAsReceived_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("base64");
        QTest::addColumn<QByteArray>("body");

        QTest::newRow("plain") << "ana@example.org"
                               << "secret" << QByteArray("aGVsbG8=")
                               << QByteArray(
                                      "email=ana%40example.org&pass=secret&image=aGVsbG8%3D");
        // A space becomes '+', and an accented letter is percent-encoded byte by byte from its
        // UTF-8 form: é is C3 A9, hence "%C3%A9".
        QTest::newRow("spaces and accents")
            << "Zoé Dupont"
            << "mot de passe à é" << QByteArray("+/8=")
            << QByteArray("email=Zo%C3%A9+Dupont&pass=mot+de+passe+%C3%A0+%C3%A9&image=%2B%2F8%3D");
        // An '&' or '=' left as it is would split a value or start another field: the password
        // "p&pass=x+y=%" would arrive as a second "pass". A '+' must become "%2B", or it would be
        // read back as a space.
        QTest::newRow("form delimiters in the texts")
            << "a+b&c=d"
            << "p&pass=x+y=%" << QByteArray("YQ==")
            << QByteArray("email=a%2Bb%26c%3Dd&pass=p%26pass%3Dx%2By%3D%25&image=YQ%3D%3D");
        QTest::newRow("unreserved characters kept")
            << "AZaz09-._~"
            << "~_.-" << QByteArray("AAAA") << QByteArray("email=AZaz09-._~&pass=~_.-&image=AAAA");
        // An empty value keeps its name and its '=', so the server still finds all three fields.
        QTest::newRow("empty values") << ""
                                      << "" << QByteArray() << QByteArray("email=&pass=&image=");

        // Big enough to be built off the UI thread.
        const QByteArray picture = randomBytes(3 * 1024 * 1024 + 1, 7).toBase64();
        // The picture has 3,145,729 bytes, one more than a multiple of three. Its Base64 text is
        // therefore 4,194,308 characters long and ends in "==", so the padding is encoded at the
        // end of a large body too.
        QTest::newRow("large picture")
            << "big@example.org"
            << "secret" << picture
            << "email=big%40example.org&pass=secret&image=" + formEncodedBase64(picture);
    }

    void requestAsReceived()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QByteArray, base64);
        QFETCH(QByteArray, body);

        TlsTestServer server;
        server.answer("/signup.php", 200, kJsonUtf8, R"({"ok": true})");
        // The log is compared first: if the exchange failed, its error text shows up here rather
        // than as a missing request further down.
        const QStringList log = signUp(endpointOf(server), email, base64, password);
        QCOMPARE(log, QStringList({ "{ok: true}", "200" }));

        QCOMPARE(server.requests().size(), 1);
        const fixture::HttpRequest &request = server.requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.target, QByteArray("/signup.php"));
        QCOMPARE(request.version, QByteArray("HTTP/1.1"));
        QCOMPARE(request.header("Host"), QByteArray(server.host().toLatin1()));
        // The libcurl version is asked for at run time, so the expected text follows the library
        // actually loaded and not the headers this test was built with.
        QCOMPARE(request.header("User-Agent"),
                 QByteArray("korVadel/" KORVADEL_VERSION " libcurl/")
                     + curl_version_info(CURLVERSION_NOW)->version);
        // Compares with the lower-case name as it stands, so it relies on the fixture keeping
        // header names in lower case.
        const auto contentType =
            std::find_if(request.headers.begin(), request.headers.end(),
                         [](const auto &header) { return header.first == "content-type"; });
        QVERIFY(contentType != request.headers.end());
        QCOMPARE(contentType->second,
                 QByteArray("application/x-www-form-urlencoded; charset=utf-8"));
        // libcurl adds a Content-Type of its own to a POST. The count shows that the client's
        // header, with its charset, took that one's place and did not join it.
        QCOMPARE(std::count_if(
                     request.headers.begin(), request.headers.end(),
                     [](const auto &header) { return header.first.toLower() == "content-type"; }),
                 1);
        QCOMPARE(request.header("Content-Length"), QByteArray::number(body.size()));
        // The length is known before sending, so the body must not go out in chunks.
        QCOMPARE(request.header("Transfer-Encoding"), std::nullopt);
        // libcurl by itself announces a large POST with "Expect: 100-continue" and waits a while
        // for the server's consent. The large picture is the row that would bring the header back.
        QCOMPARE(request.header("Expect"), std::nullopt);
        // The client decompresses answers itself.
        const QList<QByteArray> encodings =
            request.header("Accept-Encoding").value_or("").split(',');
        // Splitting at the commas leaves the space that usually follows them, hence the trimming
        // below. A missing header gives one empty item, and the check fails as it should.
        for (const char *encoding : { "gzip", "deflate" })
            QVERIFY(std::any_of(encodings.begin(), encodings.end(), [&](const QByteArray &offered) {
                return offered.trimmed() == encoding;
            }));
        QVERIFY(!request.header("Connection").value_or("").toLower().contains("close"));
        // The sizes come first because their mismatch prints two readable numbers; the bodies are
        // then compared with QVERIFY, which does not print megabytes of form text.
        QCOMPARE(request.body.size(), body.size());
        QVERIFY(request.body == body);

        // The exchange's own client is gone, and its connection with it.
        QTRY_COMPARE(server.openConnections(), 0);
    }

    // One answer's reading rules, without a server: steps as libcurl hands them over ("H" a head
    // line, "B" a piece of the body, "F" a reason of the client's to end), then the end, with or
    // without a failure of libcurl's. The heads' status and headers are read from their lines.
    void answerReader_data()
    {
        QTest::addColumn<QByteArrayList>("steps");
        QTest::addColumn<QString>("libraryFailure"); // empty: none
        QTest::addColumn<int>("stoppedAt"); // the step that ended the transfer; -1: none
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error"); // empty: the body comes

        constexpr qsizetype cap = 1 << 20; // the reader's own, in these rows
        const QByteArray json = R"({"ok": true})";
        const QByteArray gzipped = fixture::gzipData(json);
        const QByteArray over(cap + 1, 'x');
        const QString larger = QStringLiteral("The answer is larger than the 1 MiB allowed");
        const auto head = [](std::initializer_list<const char *> lines) {
            QByteArrayList steps;
            for (const char *line : lines)
                steps.append(QByteArray("H") + line);
            steps.append("H");
            return steps;
        };
        const QByteArrayList ok = head({ "HTTP/1.1 200 OK" });
        const QByteArrayList okGzip = head({ "HTTP/1.1 200 OK", "Content-Encoding: gzip" });
        const QByteArrayList notFound = head({ "HTTP/1.1 404 Not Found" });
        const auto body = [](const QByteArray &piece) { return QByteArray("B") + piece; };

        QTest::newRow("a 200's body, decoded")
            << (QByteArrayList(okGzip) << body(gzipped)) << "" << -1 << json << "";
        QTest::newRow("in pieces")
            << (QByteArrayList(okGzip) << body(gzipped.first(5)) << body(gzipped.sliced(5))) << ""
            << -1 << json << "";
        QTest::newRow("an informational head's codings play no part")
            << (head({ "HTTP/1.1 100 Continue", "Content-Encoding: gzip" }) + ok << body(json))
            << "" << -1 << json << "";
        QTest::newRow("the final head's codings count after an informational one")
            << (head({ "HTTP/1.1 103 Early Hints" }) + okGzip << body(gzipped)) << "" << -1 << json
            << "";
        QTest::newRow("content codings undone after transfer codings")
            << (head({ "HTTP/1.1 200 OK", "Transfer-Encoding: gzip, chunked",
                       "Content-Encoding: deflate" })
                << body(fixture::gzipData(fixture::zlibData(json))))
            << "" << -1 << json << "";
        QTest::newRow("trailers are no head of their own")
            << (QByteArrayList(ok) << body(json) << "HContent-Encoding: gzip"
                                   << "H")
            << "" << -1 << json << "";
        QTest::newRow("another status's body dropped, whatever its coding")
            << (head({ "HTTP/1.1 404 Not Found", "Content-Encoding: br" }) << body("\x01\x02"))
            << "" << -1 << QByteArray() << "";
        QTest::newRow("a dropped body at the cap")
            << (QByteArrayList(notFound) << body(over.chopped(1))) << "" << -1 << QByteArray()
            << "";
        // libcurl then ends the transfer with a write error, which is no failure here.
        QTest::newRow("a dropped body past the cap stops the reading, and the status stands")
            << (QByteArrayList(notFound) << body(over)) << "Failure writing output to destination"
            << 2 << QByteArray() << "";
        QTest::newRow("a 200's body at the cap")
            << (QByteArrayList(ok) << body(over.first(cap - 1)) << body("x")) << "" << -1
            << over.chopped(1) << "";
        QTest::newRow("a 200's body past the cap")
            << (QByteArrayList(ok) << body(over.first(cap)) << body("x")) << "" << 3 << QByteArray()
            << larger;
        QTest::newRow("decoded past the cap from a small coded body")
            << (QByteArrayList(okGzip) << body(fixture::gzipData(over))) << "" << 3 << QByteArray()
            << larger;
        // Empty stored deflate blocks, after the gzip header: valid coded data that decodes to
        // nothing at all.
        QByteArray nothing;
        while (nothing.size() < cap)
            nothing += QByteArray("\x00\x00\x00\xff\xff", 5);
        QTest::newRow("coded bytes past the cap, however little they decode to")
            << (QByteArrayList(okGzip) << body(gzipped.first(10)) << body(nothing)) << "" << 4
            << QByteArray() << larger;
        QTest::newRow("a coding not read")
            << head({ "HTTP/1.1 200 OK", "Content-Encoding: br" }) << "" << 2 << QByteArray()
            << "The answer comes in a coding that this client does not read: br";
        QTest::newRow("a coded body cut short")
            << (QByteArrayList(okGzip) << body(gzipped.chopped(4))) << "" << -1 << QByteArray()
            << "The answer ends inside its gzip data";
        QTest::newRow("libcurl's failure") << (QByteArrayList(ok) << body("{")) << "transfer closed"
                                           << -1 << QByteArray() << "transfer closed";
        QTest::newRow("the client's reason before libcurl's")
            << (QByteArrayList(ok) << body("{") << "Fgone quiet") << "transfer closed" << -1
            << QByteArray() << "gone quiet";
        QTest::newRow("the first of the client's reasons") << (QByteArrayList(ok) << "Ffirst"
                                                                                  << "Fsecond")
                                                           << "" << -1 << QByteArray() << "first";
        QTest::newRow("the client's reason before a body cut short")
            << (QByteArrayList(okGzip) << body(gzipped.chopped(4)) << "Fgone quiet") << "" << -1
            << QByteArray() << "gone quiet";
        QTest::newRow("libcurl's failure before a body cut short")
            << (QByteArrayList(okGzip) << body(gzipped.chopped(4))) << "transfer closed" << -1
            << QByteArray() << "transfer closed";
    }

    void answerReader()
    {
        QFETCH(QByteArrayList, steps);
        QFETCH(QString, libraryFailure);
        QFETCH(int, stoppedAt);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);

        signup::AnswerReader reader(1 << 20);
        QByteArrayList lines; // the current head's
        const signup::AnswerReader::Head head {
            [&] { return lines.first().split(' ').value(1).toLong(); },
            [&](const char *name) {
                QList<QByteArray> values;
                for (const QByteArray &line : lines.sliced(1))
                    if (line.toLower().startsWith(QByteArray(name).toLower() + ':'))
                        values.append(line.sliced(qstrlen(name) + 1).trimmed());
                return values;
            }
        };
        int stopped = -1;
        for (int index = 0; index < steps.size(); ++index) {
            const QByteArray step = steps[index].sliced(1);
            bool goesOn = true;
            switch (steps[index][0]) {
            case 'H':
                if (step.startsWith("HTTP/"))
                    lines.clear();
                lines.append(step);
                goesOn = reader.headerLine(step + "\r\n", head);
                break;
            case 'B':
                goesOn = reader.bodyPiece(step);
                break;
            default:
                reader.fail(QString::fromLatin1(step));
            }
            if (!goesOn && stopped < 0)
                stopped = index;
        }
        QCOMPARE(stopped, stoppedAt);
        QByteArray kept;
        QString failure;
        try {
            kept = reader.finish(libraryFailure.isEmpty() ? std::nullopt
                                                          : std::optional(libraryFailure));
        } catch (const runtime::Error &e) {
            failure = QString::fromUtf8(e.what());
        }
        QCOMPARE(failure, error);
        QCOMPARE(kept.size(), body.size());
        QVERIFY(kept == body);
        // The body's buffer grows to the cap at most, never past it.
        QCOMPARE_LE(kept.capacity(), 1 << 20);
    }

    void answer_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QStringList>("log");
        // For a failure: a part of the one entry's text; the full log is that entry alone.
        QTest::addColumn<QString>("failure");

        const QByteArray accented = R"({"name": "é"})"; // as UTF-8
        const auto row = [](const char *name, const QByteArray &answer, const QStringList &log) {
            QTest::newRow(name) << answer << log << QString();
        };
        const auto failing = [](const char *name, const QByteArray &answer, const char *failure) {
            QTest::newRow(name) << answer << QStringList() << QString::fromLatin1(failure);
        };

        row("200 with JSON",
            response(200, kJsonUtf8,
                     R"({"email": "ana@example.org", "imageBytes": 5, "tags": [true, null, 2.5]})"),
            { "{email: ana@example.org, imageBytes: 5, tags: [true, null, 2.5]}", "200" });
        failing("200 with text that is not JSON",
                response(200, { { "Content-Type", "text/plain; charset=utf-8" } }, "Bienvenue !"),
                "parse error");
        failing("200 with an empty body", response(200, kJsonUtf8, ""), "parse error");
        row("404", response(404, { { "Content-Type", "text/html" } }, "<h1>Not Found</h1>"),
            { "404" });
        row("500 with JSON, not read", response(500, kJsonUtf8, R"({"error": "down"})"), { "500" });
        row("400 with a malformed Content-Type, not looked at",
            response(400, { { "Content-Type", "nonsense" } }, "\xff"), { "400" });
        // Another status's body is dropped as it comes: its coding plays no part.
        row("404 in a coding the client does not read",
            response(404, { { "Content-Encoding", "x-unheard-of" } }, "\x01\x02"), { "404" });
        row("500 that claims gzip and is not",
            response(500, { { "Content-Encoding", "gzip" } }, "plain text"), { "500" });
        row("302 without Location", response(302, {}, ""), { "302" });
        row("303 without Location", response(303, { { "Content-Length", "0" } }, ""), { "303" });
        row("201 is not 200", response(201, kJsonUtf8, R"({"ok": true})"), { "201" });
        // zlib's stream is what qCompress() gives after its four bytes of length.
        row("deflate-encoded",
            response(200,
                     { { "Content-Type", "application/json; charset=utf-8" },
                       { "Content-Encoding", "deflate" } },
                     qCompress(R"({"name": "é", "packed": true})").sliced(4)),
            { "{name: é, packed: true}", "200" });
        // The raw deflate that some servers send for "deflate": zlib's stream without its two
        // bytes of header and four of check.
        row("deflate sent raw",
            response(200,
                     { { "Content-Type", "application/json; charset=utf-8" },
                       { "Content-Encoding", "deflate" } },
                     qCompress(R"({"raw": true})").sliced(6).chopped(4)),
            { "{raw: true}", "200" });
        // Codings are lists: a second header adds the coding applied after the first's.
        row("Content-Encoding twice, the codings add up",
            response(200,
                     { { "Content-Type", "application/json; charset=utf-8" },
                       { "Content-Encoding", "deflate" },
                       { "Content-Encoding", "deflate" } },
                     qCompress(qCompress(R"({"twice": true})").sliced(4)).sliced(4)),
            { "{twice: true}", "200" });
        // Which headers' codings the client hands the decoder, in which order: the content
        // codings were applied first, whatever the order of the headers in the head.
        const QByteArray packed = R"({"packed": true})";
        const QStringList unpacked { "{packed: true}", "200" };
        using fixture::gzipData;
        using fixture::zlibData;
        row("Transfer-Encoding gzip, chunked",
            chunked200({ { "Transfer-Encoding", "gzip, chunked" } }, gzipData(packed)), unpacked);
        row("Transfer-Encoding deflate, chunked",
            chunked200({ { "Transfer-Encoding", "deflate, chunked" } }, zlibData(packed)),
            unpacked);
        row("Content-Encoding deflate, then Transfer-Encoding gzip",
            chunked200(
                { { "Content-Encoding", "deflate" }, { "Transfer-Encoding", "gzip, chunked" } },
                gzipData(zlibData(packed))),
            unpacked);
        row("Content-Encoding gzip, then Transfer-Encoding deflate",
            chunked200(
                { { "Content-Encoding", "gzip" }, { "Transfer-Encoding", "deflate, chunked" } },
                zlibData(gzipData(packed))),
            unpacked);
        row("Transfer-Encoding named first, the content coding still undone last",
            chunked200(
                { { "Transfer-Encoding", "gzip, chunked" }, { "Content-Encoding", "deflate" } },
                gzipData(zlibData(packed))),
            unpacked);
        row("two codings in one header, in their order",
            response(200, { { "Content-Encoding", "deflate, gzip" } }, gzipData(zlibData(packed))),
            unpacked);
        row("two codings in one header, in their order (reversed)",
            response(200, { { "Content-Encoding", "gzip, deflate" } }, zlibData(gzipData(packed))),
            unpacked);
        row("identity among codings, x-gzip in capitals",
            response(200, { { "Content-Encoding", "identity, X-GZIP" } }, gzipData(packed)),
            unpacked);
        // A coded body whose framing is whole but whose coded stream is cut short: each place it
        // can be cut.
        const QByteArray gzipped = gzipData(packed); // ends in 8 bytes: CRC-32 and length
        const QByteArray zlibbed = zlibData(packed); // ends in 4 bytes: Adler-32
        const fixture::HttpHeaders gzip { { "Content-Encoding", "gzip" } };
        const fixture::HttpHeaders deflate { { "Content-Encoding", "deflate" } };
        const char *cutGzip = "The answer ends inside its gzip data";
        const char *cutDeflate = "The answer ends inside its deflate data";
        failing("gzip cut inside its data", response(200, gzip, gzipped.first(gzipped.size() / 2)),
                cutGzip);
        failing("gzip cut before its trailer", response(200, gzip, gzipped.chopped(8)), cutGzip);
        failing("gzip cut inside its trailer", response(200, gzip, gzipped.chopped(4)), cutGzip);
        failing("gzip cut before its last byte", response(200, gzip, gzipped.chopped(1)), cutGzip);
        failing("deflate cut inside its data",
                response(200, deflate, zlibbed.first(zlibbed.size() / 2)), cutDeflate);
        failing("deflate cut before its check", response(200, deflate, zlibbed.chopped(4)),
                cutDeflate);
        failing("deflate cut inside its check", response(200, deflate, zlibbed.chopped(2)),
                cutDeflate);
        failing("gzip cut, its chunked framing whole",
                chunked200({ { "Transfer-Encoding", "gzip, chunked" } }, gzipped.chopped(4)),
                cutGzip);
        failing("the outer of two codings whole, the inner cut",
                response(200, { { "Content-Encoding", "deflate, gzip" } },
                         gzipData(zlibbed.chopped(2))),
                cutDeflate);
        failing("200 in a coding the client does not read",
                response(200,
                         { { "Content-Type", "application/json; charset=utf-8" },
                           { "Content-Encoding", "br" } },
                         R"({"ok": true})"),
                "a coding that this client does not read: br");
        failing("200 that claims gzip and is not",
                response(200, { { "Content-Encoding", "gzip" } }, R"({"ok": true})"),
                "The answer's gzip data is not valid");
        row("no charset: ISO-8859-1",
            response(200, { { "Content-Type", "application/json" } }, accented),
            { "{name: Ã©}", "200" });
        row("no Content-Type: ISO-8859-1", response(200, {}, accented), { "{name: Ã©}", "200" });
        row("unknown charset: ISO-8859-1",
            response(200, { { "Content-Type", "application/json; charset=koi8-r" } }, accented),
            { "{name: Ã©}", "200" });
        row("charset in capitals",
            response(200, { { "Content-Type", "Application/JSON; CHARSET=UTF-8" } }, accented),
            { "{name: é}", "200" });
        row("quoted charset",
            response(200, { { "Content-Type", R"(application/json; charset="utf-8")" } }, accented),
            { "{name: é}", "200" });
        row("alias csUTF8",
            response(200, { { "Content-Type", "application/json;charset=csUTF8" } }, accented),
            { "{name: é}", "200" });
        row("repeated Content-Type, the last counts",
            response(200,
                     { { "Content-Type", "application/json; charset=iso-8859-1" },
                       { "Content-Type", "application/json; charset=utf-8" } },
                     accented),
            { "{name: é}", "200" });
        row("repeated Content-Type, the last counts (reversed)",
            response(200,
                     { { "Content-Type", "application/json; charset=utf-8" },
                       { "Content-Type", "application/json; charset=iso-8859-1" } },
                     accented),
            { "{name: Ã©}", "200" });
        row("repeated Content-Type with a comma in a quoted value",
            response(200,
                     { { "Content-Type", R"(text/plain; charset=us-ascii; note="a, b")" },
                       { "Content-Type", R"(application/json; note="x, y"; charset=utf-8)" } },
                     accented),
            { "{name: é}", "200" });
        row("repeated Content-Type, the last has no charset",
            response(200,
                     { { "Content-Type", "application/json; charset=utf-8" },
                       { "Content-Type", "application/json" } },
                     accented),
            { "{name: Ã©}", "200" });
        row("an earlier Content-Type that does not parse, the last counts",
            response(200,
                     { { "Content-Type", "text/plain; note=\"unbalanced" },
                       { "Content-Type", "application/json; charset=utf-8" } },
                     accented),
            { "{name: é}", "200" });
        failing("one Content-Type holding two media types",
                response(200, { { "Content-Type", "text/plain, application/json; charset=utf-8" } },
                         accented),
                "Malformed media type");
        // A trailer comes after the body it would describe: it changes nothing.
        row("Content-Type in the trailers",
            "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
            "Transfer-Encoding: chunked\r\nTrailer: Content-Type\r\n\r\n"
                + QByteArray::number(accented.size(), 16) + "\r\n" + accented
                + "\r\n0\r\nContent-Type: application/json; charset=iso-8859-1\r\n\r\n",
            { "{name: é}", "200" });
        failing("unparsable Content-Type",
                response(200, { { "Content-Type", "application/json; charset" } }, accented),
                "media type");
        failing("invalid UTF-8", response(200, kJsonUtf8, "[\"\xC3\x28\"]"), "UTF-8");
        failing("overlong UTF-8", response(200, kJsonUtf8, "[\"\xC0\xAF\"]"), "UTF-8");
        failing("byte above 127 under US-ASCII",
                response(200, { { "Content-Type", "application/json; charset=us-ascii" } },
                         "[\"\xE9\"]"),
                "US-ASCII");
        failing("byte 128 under US-ASCII",
                response(200, { { "Content-Type", "application/json; charset=us-ascii" } },
                         "[\"\x80\"]"),
                "US-ASCII: byte 0x80");
        row("a string with a line break spans two lines",
            response(200, kJsonUtf8, R"({"text": "line one\nline two"})"),
            { "{text: line one\nline two}", "200" });
        row("numbers at and beyond the 64-bit edges",
            response(200, kJsonUtf8,
                     "[9223372036854775807, -9223372036854775808, 9223372036854775808, "
                     "-9223372036854775809, "
                     "18446744073709551615, 1.0, -0, 1e2, 0.1]"),
            { "[9223372036854775807, -9223372036854775808, 9223372036854775808.0, "
              "-9223372036854775808.0, "
              "18446744073709551616.0, 1.0, 0, 100.0, 0.1]",
              "200" });
    }

    void answer()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QStringList, log);
        QFETCH(QString, failure);

        TlsTestServer server;
        server.answer("/signup.php", { answer });
        const QStringList logged =
            signUp(endpointOf(server), QStringLiteral("ana@example.org"), "aGk=");
        if (failure.isEmpty()) {
            QCOMPARE(logged, log);
        } else {
            // A failure is one entry, with neither a status nor a partly read value beside it.
            QCOMPARE(logged.size(), 1);
            QVERIFY2(logged.first().contains(failure), qPrintable(logged.first()));
        }
        QTRY_COMPARE(server.openConnections(), 0);
    }

    // Each row gives the scene, the exact text of the single log entry and the number of requests
    // the server must have seen. A count of 0 means that the exchange ended before a request was
    // sent to this server; higher counts show that a failed request is not sent again.
    void failure_data()
    {
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<QString>("error");
        // How many requests reach the server: never one more than the exchange makes.
        QTest::addColumn<int>("requests");

        // The client's own texts; %1 is the server's port.
        QTest::newRow("server closes mid-answer")
            << Failure::closesMidAnswer << "transfer closed with 95 bytes remaining to read" << 1;
        QTest::newRow("server closes before answering")
            << Failure::closesBeforeAnswering << "Empty reply from server" << 1;
        QTest::newRow("certificate not trusted")
            << Failure::untrustedCertificate
            << "SSL certificate problem: unable to get local issuer certificate" << 0;
        QTest::newRow("nobody listening")
            << Failure::nobodyListening
            << "Failed to connect to 127.0.0.1 port %1 after * ms: Couldn't connect to server" << 0;
        QTest::newRow("empty host")
            << Failure::emptyHost
            << "No sign-up host: this build was configured without KORVADEL_SIGNUP_HOST" << 0;
        QTest::newRow("host with a path")
            << Failure::hostWithPath << "Invalid sign-up host \"127.0.0.1/x\"" << 0;
        QTest::newRow("CA file missing")
            << Failure::missingCaFile << "Cannot read the CA file %1: No such file or directory"
            << 0;
        QTest::newRow("CA file without a certificate")
            << Failure::caFileWithoutCertificate << "The CA file %1 holds no PEM certificate" << 0;
        // The one request is the first; nothing may follow it over the unencrypted connection.
        QTest::newRow("redirect from https to http")
            << Failure::insecureRedirect << "Insecure redirect" << 1;
        // The second connection's request goes once too, although a redirect came before it.
        QTest::newRow("server closes after a redirect")
            << Failure::closesAfterRedirect << "Empty reply from server" << 2;
        // Dropped unread, but an answer cut short all the same.
        QTest::newRow("server closes in a 404's body")
            << Failure::closesMidDroppedBody << "transfer closed with 90 bytes remaining to read"
            << 1;
    }

    void failure()
    {
        QFETCH(Failure, failure);
        QFETCH(QString, error);
        QFETCH(int, requests);

        // The client below is given the trusted authority's CA file in each case, so the server's
        // own certificate alone decides whether the handshake succeeds.
        TlsTestServer server(failure == Failure::untrustedCertificate
                                 ? TestCertificates::stranger()
                                 : TestCertificates::trusted());
        signup::Endpoint endpoint { server.host(), TestCertificates::trusted().caFile() };
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        switch (failure) {
        // The answer announces 100 bytes and sends the five of `{"a":`, which leaves the 95 of the
        // expected text. The `true` closes the connection after the bytes given.
        case Failure::closesMidAnswer:
            server.answer("/signup.php",
                          { "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                            "100\r\n\r\n{\"a\":",
                            true });
            break;
        // "not here" and its line end are 10 of the 100 bytes announced, so 90 are missing.
        case Failure::closesMidDroppedBody:
            server.answer(
                "/signup.php",
                { "HTTP/1.1 404 Not Found\r\nContent-Length: 100\r\n\r\nnot here\r\n", true });
            break;
        // No bytes at all, then the close: the client has sent its request and gets not even a
        // status line.
        case Failure::closesBeforeAnswering:
            server.answer("/signup.php", fixture::HttpAnswer { {}, true });
            break;
        case Failure::closesAfterRedirect:
            server.answer("/signup.php", 307, { { "Location", "/again" } }, "");
            server.answer("/again", fixture::HttpAnswer { {}, true });
            break;
        case Failure::untrustedCertificate:
            break;
        // A second server is made just to learn a port that was free a moment ago. It is destroyed
        // at the end of this block, before the sign-up starts, so nothing listens there any more.
        // The first server stays up and must count no request.
        case Failure::nobodyListening: {
            auto gone = std::make_unique<TlsTestServer>();
            endpoint.host = gone->host();
            error = error.arg(gone->port());
            break;
        }
        case Failure::emptyHost:
            endpoint.host.clear();
            break;
        case Failure::hostWithPath:
            endpoint.host = QStringLiteral("127.0.0.1/x");
            break;
        // The system's wording is put in before the path: the other way round, the replacement
        // would also search the path.
        case Failure::missingCaFile:
            endpoint.caFile = folder.filePath(QStringLiteral("absent.pem"));
            error.replace(QStringLiteral("No such file or directory"),
                          testPlatform::missingFileText());
            error = error.arg(endpoint.caFile);
            break;
        // The file is closed before the sign-up, because QFile buffers what it writes and the
        // client would otherwise find an empty file.
        case Failure::caFileWithoutCertificate: {
            endpoint.caFile = folder.filePath(QStringLiteral("empty.pem"));
            QFile empty(endpoint.caFile);
            QVERIFY(empty.open(QIODevice::WriteOnly));
            empty.write("not a certificate\n");
            empty.close();
            error = error.arg(endpoint.caFile);
            break;
        }
        // The target is the same host and port, so the scheme is all that changes and the only
        // reason to refuse.
        case Failure::insecureRedirect:
            server.answer(
                "/signup.php", 307,
                { { "Location",
                    QStringLiteral("http://%1/signup.php").arg(server.host()).toLatin1() } },
                "");
            break;
        }

        const QStringList log = signUp(endpoint, QStringLiteral("ana@example.org"), "aGk=");
        // One entry means that no status was logged beside the error, not even for the 404 whose
        // status line had arrived. The pattern made below is anchored at both ends, so the
        // expected text has to cover the whole entry.
        QCOMPARE(log.size(), 1);
        // '*' stands for a figure that changes from run to run.
        QVERIFY2(QRegularExpression(QRegularExpression::wildcardToRegularExpression(error))
                     .match(log.first())
                     .hasMatch(),
                 qPrintable(log.first()));
        // Counts the requests of all connections, so a silent second attempt by the client would
        // show here.
        QCOMPARE(server.requests().size(), requests);
        QTRY_COMPARE(server.openConnections(), 0);
    }

    // 307 and 308 repeat the POST with its body, while 301, 302 and 303 turn it into a GET without
    // one. `hops` is the number of redirects the server has ready, which can be more than the
    // client follows.
    void redirects_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("hops");
        // Locations that name the server by another name (localhost), absolutely.
        QTest::addColumn<bool>("otherName");
        QTest::addColumn<QStringList>("log");

        QTest::newRow("five 307 followed")
            << 307 << 5 << false << QStringList { "{at: end}", "200" };
        QTest::newRow("five 308 followed")
            << 308 << 5 << false << QStringList { "{at: end}", "200" };
        QTest::newRow("five 303 followed as GET")
            << 303 << 5 << false << QStringList { "{at: end}", "200" };
        QTest::newRow("one 302 followed as GET")
            << 302 << 1 << false << QStringList { "{at: end}", "200" };
        QTest::newRow("one 301 followed as GET")
            << 301 << 1 << false << QStringList { "{at: end}", "200" };
        QTest::newRow("the same server by another name, absolutely")
            << 307 << 2 << true << QStringList { "{at: end}", "200" };
        // Five redirects are followed; the answer to the sixth request is a redirect again, and
        // that one is the failure.
        QTest::newRow("a sixth fails") << 307 << 6 << false << QStringList { "Too many redirects" };
    }

    void redirects()
    {
        QFETCH(int, status);
        QFETCH(int, hops);
        QFETCH(bool, otherName);
        QFETCH(QStringList, log);

        TlsTestServer server;
        // The same port under another name: the connection reaches the same server, but the URL,
        // the Host header and the name to check in the certificate change.
        const QByteArray otherAuthority = "localhost:" + QByteArray::number(server.port());
        for (int hop = 0; hop < hops; ++hop) {
            const QByteArray from =
                hop == 0 ? QByteArray("/signup.php") : "/hop" + QByteArray::number(hop);
            const QByteArray to = "/hop" + QByteArray::number(hop + 1);
            server.answer(from, status,
                          { { "Location", otherName ? "https://" + otherAuthority + to : to } },
                          "");
        }
        server.answer("/hop" + QByteArray::number(hops), 200, kJsonUtf8, R"({"at": "end"})");

        QCOMPARE(signUp(endpointOf(server), QStringLiteral("ana@example.org"), "aGk="), log);
        // The first request plus at most five followed. With six hops that is 6 requests, and
        // /hop6, though it would answer, is not asked for.
        QCOMPARE(server.requests().size(), std::min(hops, 5) + 1);
        const bool resent = status == 307 || status == 308;
        for (int i = 0; i < server.requests().size(); ++i) {
            const fixture::HttpRequest &request = server.requests()[i];
            QCOMPARE(request.target,
                     i == 0 ? QByteArray("/signup.php") : "/hop" + QByteArray::number(i));
            // The first request goes to the endpoint's own host; from the second on, the Host
            // header must name the authority of the Location that led there.
            QCOMPARE(request.header("Host"),
                     i > 0 && otherName ? otherAuthority : server.host().toLatin1());
            QCOMPARE(request.method, QByteArray(i == 0 || resent ? "POST" : "GET"));
            // A GET carries none of the form's headers.
            QCOMPARE(request.header("Content-Type"),
                     i == 0 || resent ? std::optional(
                         QByteArray("application/x-www-form-urlencoded; charset=utf-8"))
                                      : std::nullopt);
            // A method that repeats the POST must send the form again in full and not just its
            // headers, so the client has to be able to read its body from the start more than
            // once.
            QCOMPARE(request.body,
                     i == 0 || resent
                         ? QByteArray("email=ana%40example.org&pass=Pa55-w0rd+secret&image=aGk%3D")
                         : QByteArray());
        }
        QTRY_COMPARE(server.openConnections(), 0);
    }

    // The CA file is read at each sign-up: a file corrected between two is trusted at the
    // second, and one spoiled is no longer.
    void caFileReadAtEachSignUp()
    {
        TlsTestServer server;
        server.answer("/signup.php", 200, kJsonUtf8, R"({"ok": true})");
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // The endpoint is made once and keeps the same path throughout; only the file behind it
        // changes. A client that cached by path would give the first round's result in the second.
        const signup::Endpoint endpoint { server.host(),
                                          folder.filePath(QStringLiteral("ca.pem")) };
        const QStringList signedUp { "{ok: true}", "200" };
        const QStringList refused { "SSL certificate problem: unable to get local issuer "
                                    "certificate" };
        for (const auto &[authority, log] :
             { std::pair { &TestCertificates::stranger(), refused },
               std::pair { &TestCertificates::trusted(), signedUp },
               std::pair { &TestCertificates::stranger(), refused } }) {
            // QFile::copy() does not overwrite, so the file of the round before has to go first.
            // In the first round there is nothing to remove, and the result is not checked.
            QFile::remove(endpoint.caFile);
            QVERIFY(QFile::copy(authority->caFile(), endpoint.caFile));
            QCOMPARE(signUp(endpoint, QStringLiteral("ana@example.org"), "aGk="), log);
        }
        // Both refusals happen in the handshake, so the middle sign-up is the one request that
        // arrives.
        QCOMPARE(server.requests().size(), 1);
    }

    // The warm-up's handshake in memory goes through, the server's certificate checked against
    // its name: one that silently did less would leave its work to the first sign-up.
    void warmUpHandshakes() { QVERIFY(signup::warmUpTls()); }

    // The system's certificates are loaded from where libcurl has them; a file there that
    // cannot be loaded is one line that names it and gives OpenSSL's reason, where a store left
    // empty would fail every handshake with a reason that names nothing. A file that loads is
    // what the client trusts.
    void systemCertificates_data()
    {
        // The difference between null and empty matters here: QByteArray() means no file,
        // QByteArray("") means a file of zero bytes. The word "ca" is a marker that the test
        // replaces with a copy of the server's CA file.
        QTest::addColumn<QByteArray>("content"); // the file's; a null one: no file there
        QTest::addColumn<QString>("reason"); // why it does not load; none: it loads

        // The system's text, not OpenSSL's "system lib".
        QTest::newRow("no such file") << QByteArray() << "No such file or directory";
        QTest::newRow("no certificate in it")
            << QByteArray("not a certificate\n") << "no certificate or crl found";
        QTest::newRow("empty") << QByteArray("") << "no certificate or crl found";
        QTest::newRow("the test's CA") << QByteArray("ca") << QString();
    }

    void systemCertificates()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);

        TlsTestServer server;
        server.answer("/signup.php", 200, kJsonUtf8, R"({"ok": true})");
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString file = folder.filePath(QStringLiteral("ca-certificates.crt"));
        if (content == "ca")
            QVERIFY(QFile::copy(server.caFile(), file));
        else if (!content.isNull()) {
            // The file is closed when this block ends, which writes out its buffer before the
            // certificates are loaded from it.
            QFile written(file);
            QVERIFY(written.open(QIODevice::WriteOnly));
            QCOMPARE(written.write(content), content.size());
        }
        const signup::TrustStore::SystemCertificates system { QFile::encodeName(file), {} };
        // An optional, because the store is made inside the try block but used after it.
        std::optional<signup::TrustStore> trust;
        try {
            trust = signup::TrustStore::load({}, system);
        } catch (const std::exception &e) {
            // For the row that should load, the reason is empty and this comparison cannot match,
            // so an unexpected exception fails the test here.
            QCOMPARE(QString::fromUtf8(e.what()),
                     QStringLiteral("The system's certificates could not be loaded from %1: %2")
                         .arg(file, reason));
            return;
        }
        // Reached when nothing was thrown: a row with a reason must not get this far.
        QVERIFY(reason.isEmpty());
        QVERIFY(trust->holdsSystemCertificates());
        signup::HttpClient client(std::move(*trust));
        QCoro::Task<signup::HttpResponse> sending =
            client.send({ "https://" + server.host().toLatin1() + "/signup.php", std::nullopt });
        int status = 0;
        // The coroutine gets its variables as parameters and captures nothing. The lambda is a
        // temporary that is gone after this statement, and captures would go with it while the
        // coroutine is still suspended; references to the test's locals last until the test ends.
        QCoro::Task<> exchange = [](QCoro::Task<signup::HttpResponse> &sending,
                                    int &status) -> QCoro::Task<> {
            status = (co_await sending).status;
        }(sending, status);
        QVERIFY(finish(exchange));
        QCOMPARE(status, 200);
        // The connection is closed with its answer, while the client lives on.
        QTRY_COMPARE(server.openConnections(), 0);
    }

    // The last Location counts, as the last Content-Type does.
    // Of two Location headers the last counts, in either order.
    void lastLocationCounts_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("last");
        QTest::newRow("/a, then /b") << QByteArray("/a") << QByteArray("/b");
        QTest::newRow("/b, then /a") << QByteArray("/b") << QByteArray("/a");
    }

    void lastLocationCounts()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, last);
        TlsTestServer server;
        server.answer("/signup.php", 307, { { "Location", first }, { "Location", last } }, "");
        for (const QByteArray &path : { first, last })
            server.answer(path, 200, kJsonUtf8, R"({"at": ")" + path + R"("})");
        QCOMPARE(signUp(endpointOf(server), QStringLiteral("ana@example.org"), "aGk="),
                 QStringList({ "{at: " + QString::fromLatin1(last) + "}", "200" }));
        QCOMPARE(server.requests().size(), 2);
        QCOMPARE(server.requests().last().target, last);
    }

    // The body's cap at its edge: a 200's body up to the cap is kept, one byte more (as sent,
    // or once decoded) fails; another status's body is dropped either way, and past the cap the
    // client stops reading it. The server hands out at most 32 MiB past the cap and then closes:
    // a client that read on would fail on that, at once, instead of reading gigabytes.
    void bodyCapAtItsEdge_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("head"); // the headers besides Content-Length
        QTest::addColumn<qint64>("size"); // announced
        QTest::addColumn<QByteArray>("coded"); // the body when it is not plain bytes
        QTest::addColumn<QString>("error");

        constexpr qint64 cap = signup::HttpClient::maxBodyBytes;
        const QString overCap = QStringLiteral("The answer is larger than the 64 MiB allowed");
        const QByteArray deflate = "Content-Encoding: deflate\r\n";
        QTest::newRow("200, the cap") << 200 << QByteArray() << cap << QByteArray() << QString();
        QTest::newRow("200, a byte over")
            << 200 << QByteArray() << cap + 1 << QByteArray() << overCap;
        // Spaces compress to a small fraction of their size, so the announced length is far below
        // the cap and only a count of the decoded bytes can tell the two rows apart. The first
        // four bytes of qCompress() are its own length field and no part of the zlib stream.
        for (const qint64 decoded : { cap, cap + 1 }) {
            const QByteArray coded = qCompress(QByteArray(decoded, ' ')).sliced(4);
            QTest::addRow("200, deflated to %s", decoded == cap ? "the cap" : "a byte over")
                << 200 << deflate << qint64(coded.size()) << coded
                << (decoded == cap ? QString() : overCap);
        }
        QTest::newRow("404, the cap") << 404 << QByteArray() << cap << QByteArray() << QString();
        QTest::newRow("404, a byte over")
            << 404 << QByteArray() << cap + 1 << QByteArray() << QString();
        // The shift is done on a qint64 because 3 << 30, which is 3,221,225,472, does not fit an
        // int. The length is beyond what a signed 32-bit counter can hold, too.
        QTest::newRow("404, 3 GiB announced")
            << 404 << QByteArray() << (qint64(3) << 30) << QByteArray() << QString();
    }

    void bodyCapAtItsEdge()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, head);
        QFETCH(qint64, size);
        QFETCH(QByteArray, coded);
        QFETCH(QString, error);

        // The cap of 64 MiB plus 32 is 96 MiB. The margin leaves room for what is already in
        // buffers when the client stops reading.
        constexpr qint64 handedOutAtMost = signup::HttpClient::maxBodyBytes + (qint64(32) << 20);
        const QByteArray piece(1024 * 1024, 'a');
        // Shared, because the count is kept up by the server's copy of the answer and read by the
        // test at the end.
        const auto handedOut = std::make_shared<qint64>(0);
        TlsTestServer server;
        server.answer("/signup.php",
                      handingOutAtMost(
                          { "HTTP/1.1 " + QByteArray::number(status) + " X\r\n" + head
                                + "Content-Length: " + QByteArray::number(size) + "\r\n\r\n",
                            true,
                            [=, sent = qint64(0)]() mutable {
                                // The last piece is the remainder, and once everything is sent it
                                // is empty. For 64 MiB and one byte that makes 64 pieces of 1 MiB,
                                // one of a single byte, then an empty one. `sent` belongs to the
                                // lambda, hence the `mutable`.
                                const qsizetype next = std::min<qint64>(size - sent, piece.size());
                                const QByteArray part =
                                    coded.isEmpty() ? piece.first(next) : coded.sliced(sent, next);
                                sent += part.size();
                                return part;
                            } },
                          handedOutAtMost, handedOut));
        signup::HttpClient client(signup::TrustStore::load(server.caFile()));
        signup::HttpResponse response;
        QString thrown;
        QCoro::Task<signup::HttpResponse> sending =
            client.send({ "https://" + server.host().toLatin1() + "/signup.php", std::nullopt });
        QCoro::Task<> exchange = [](QCoro::Task<signup::HttpResponse> &sending,
                                    signup::HttpResponse &response,
                                    QString &thrown) -> QCoro::Task<> {
            // The exception is turned into text, so an empty text stands for success and one
            // comparison covers both outcomes.
            try {
                response = co_await sending;
            } catch (const std::exception &e) {
                thrown = QString::fromUtf8(e.what());
            }
        }(sending, response, thrown);
        QVERIFY(finish(exchange));
        QCOMPARE(thrown, error);
        if (error.isEmpty()) {
            QCOMPARE(response.status, status);
            // A 200 that succeeds in this table is one of exactly the cap's size, plain or
            // decoded; a body of any other status must come back empty.
            QCOMPARE(response.body.size(), status == 200 ? signup::HttpClient::maxBodyBytes : 0);
        }
        // Reaching the bound would mean that the client had read on until the server gave up. For
        // the 3 GiB row this is the proof that it stopped by itself.
        QVERIFY2(*handedOut < handedOutAtMost,
                 qPrintable(QStringLiteral("%1 MiB handed out").arg(*handedOut >> 20)));
        QTRY_COMPARE(server.openConnections(), 0);
    }

    // A server that answers before the body is in (413 for a large upload, say): the client
    // stops sending, and that answer is the one logged.
    void earlyAnswerEndsTheUpload()
    {
        TlsTestServer server;
        server.answerBeforeBody("/signup.php",
                                { response(413, { { "Connection", "close" } }, "too large") });
        // 64 MiB of body, far more than the buffers between the two ends hold, so the client is
        // still sending when the answer arrives.
        const QByteArray base64(64 * 1024 * 1024, 'A');
        QCOMPARE(signUp(endpointOf(server), QStringLiteral("ana@example.org"), base64),
                 QStringList { "413" });
        QCOMPARE(server.requests().size(), 1);
        // Fewer than 32 MiB may have reached the server. The bound is loose, because a good deal
        // can be under way before the client sees the answer.
        QVERIFY2(server.droppedBodyBytes() < base64.size() / 2,
                 qPrintable(QString::number(server.droppedBodyBytes())));
        QTRY_COMPARE(server.openConnections(), 0);
    }

    // The idle rule on a clock the test moves, limit 500 ms, started at 0. A script of steps:
    // "m<t>", bytes moved at t ms; "c<t>=<wait>", the timer wakes at t and the rule says how
    // many ms to wait, or "end"; "c<t>+=..." the same with bytes sent meanwhile.
    void idleRule_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("asked"); // how often whether bytes were sent meanwhile

        // Started at 0, the rule has 1 ms left at 499 and none at 500: the limit itself already
        // ends the exchange.
        QTest::newRow("quiet to the limit, to the tick") << "c499=1 c500=end" << 1;
        QTest::newRow("a timer's wake is no activity") << "c250=250 c499=1 c500=end" << 1;
        // Bytes at 300 move the end to 800, so the wake at 500 is told to wait 300 ms more.
        QTest::newRow("moving starts the limit again") << "m300 c500=300 c799=1 c800=end" << 1;
        QTest::newRow("the last move counts") << "m100 m400 c500=400 c899=1 c900=end" << 1;
        // At 500 the limit is reached, but bytes were sent meanwhile, which counts as a move at
        // 500 and gives a full 500 ms again. At 1000 the question is put a second time, the answer
        // is no, and the rule ends.
        QTest::newRow("bytes sent meanwhile count as moving at the limit")
            << "c500+=500 c999=1 c1000=end" << 2;
        // Neither wake reaches its limit, which is 500 at first and 1100 after the move at 600, so
        // the question is not put although the answer would be yes.
        QTest::newRow("whether bytes were sent is asked at the limit only")
            << "c499+=1 m600 c1099+=1" << 0;
        QTest::newRow("long after the limit") << "c5000=end" << 1;
    }

    void idleRule()
    {
        QFETCH(QString, script);
        QFETCH(int, asked);

        using Clock = signup::IdleRule::Clock;
        // The clock's zero point is as good as any: the rule sees no time but the ones passed to
        // it, so the test neither waits nor depends on the machine's load.
        const Clock::time_point start;
        signup::IdleRule rule(500ms);
        rule.start(start);
        int timesAsked = 0;
        for (const QString &step : script.split(u' ')) {
            // Takes the number between the letter and the '=', without the '+': "c500+=500" gives
            // "500+" and then 500. A step without '=', such as "m300", gives all that follows its
            // letter.
            const QString time = step.sliced(1).section(u'=', 0, 0).remove(u'+');
            const Clock::time_point at = start + std::chrono::milliseconds(time.toInt());
            if (step.startsWith(u'm')) {
                rule.moved(at);
                continue;
            }
            const bool sent = step.contains(u'+');
            // The callback counts its calls, since when the rule asks is part of what is tested.
            const std::optional<std::chrono::milliseconds> wait = rule.check(at, [&] {
                ++timesAsked;
                return sent;
            });
            const QString said = wait ? QString::number(wait->count()) : QStringLiteral("end");
            // Compares with all that follows the '=': a number of milliseconds, or "end" when the
            // rule gave no further wait.
            QCOMPARE(said, step.section(u'=', 1));
        }
        QCOMPARE(timesAsked, asked);
    }

    // The idle rule as the client feeds it, on a clock the test moves: which socket events move
    // it, which unsent bytes it reads at each event and at a wake-up, and which wake-up it asks
    // for. Limit 500 ms; the request is in at 0, the answer silent until the script says. Steps:
    // "s<t>", the server sends the answer's next piece at t; "u<n>", the sockets hold n bytes
    // unsent from now on; "w<t>", the client asked to be woken at t, and is; "e<t>", it is woken
    // early, at t, whenever it asked to be. Every row but the last ends with the limit taken: the
    // exchange fails then, and asks to be woken no more; one that is answered whole asks no more
    // either.
    void idleRuleThroughTheClient_data()
    {
        QTest::addColumn<QString>("script");
        // What the sockets hold unsent as the request goes; none: the system does not tell.
        QTest::addColumn<int>("unsent");

        QTest::newRow("silent from the request: the limit, to the tick") << "w500" << -1;
        QTest::newRow("a wake-up that comes early waits what is left") << "e480 w500" << -1;
        QTest::newRow("bytes read move the limit, by what is left") << "s300 w500 w800" << -1;
        QTest::newRow("the last bytes read count") << "s100 s400 w500 w900" << -1;
        QTest::newRow("a wake-up between two reads waits what is left, each time")
            << "s200 w500 s650 w700 w1150" << -1;
        QTest::newRow("unsent bytes that stay as they were are no move") << "w500" << 1000;
        QTest::newRow("unsent bytes that went meanwhile move the limit, once")
            << "u400 w500 w1000" << 1000;
        QTest::newRow("unsent bytes read anew at each event") << "u900 s200 w500 w700" << 1000;
        QTest::newRow("answered whole: no wake-up left") << "s100 s200 s300 s400 s450" << -1;
    }

    void idleRuleThroughTheClient()
    {
        QFETCH(QString, script);
        QFETCH(int, unsent);

        // The answer's pieces, sent one at a time when the script says.
        const auto pieces = std::make_shared<QByteArrayList>();
        const auto due = std::make_shared<QByteArrayList>(
            QByteArrayList { "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n", "{", "\"", "a", "}" });
        TlsTestServer server;
        server.answer("/signup.php",
                      fixture::HttpAnswer { {},
                                            false,
                                            [pieces] {
                                                return pieces->isEmpty() ? QByteArray()
                                                                         : pieces->takeFirst();
                                            },
                                            5,
                                            true });
        MovedSenses senses;
        if (unsent >= 0)
            senses.setUnsent(quint64(unsent));
        // The connection's own limit is the library's, on the wall clock: far away.
        signup::HttpClient client(signup::TrustStore::load(server.caFile()),
                                  { .connect = 60s, .idle = 500ms }, &senses);
        const QByteArray url = "https://" + server.host().toLatin1() + "/signup.php";
        QString error;
        QCoro::Task<> exchange = [](signup::HttpClient &client, QByteArray url,
                                    QString &error) -> QCoro::Task<> {
            // A named request: GCC 12 destroys a braced temporary in a co_await twice.
            signup::HttpRequest request { url, QByteArray("email=ana") };
            try {
                co_await client.send(std::move(request));
                error = QStringLiteral("answered");
            } catch (const std::exception &e) {
                error = QString::fromUtf8(e.what());
            }
        }(client, url, error);
        QTRY_COMPARE(server.requests().size(), 1);

        for (const QString &step : script.split(u' ')) {
            const int value = step.sliced(1).toInt();
            if (step.startsWith(u'u')) {
                senses.setUnsent(quint64(value));
            } else if (step.startsWith(u's')) {
                senses.moveTo(std::chrono::milliseconds(value));
                const int readings = senses.readings();
                pieces->append(due->takeFirst());
                QTRY_VERIFY2(senses.readings() > readings, qPrintable(step));
            } else if (step.startsWith(u'e')) {
                QVERIFY2(senses.wakeAt(), qPrintable(step));
                senses.wake(std::chrono::milliseconds(value));
            } else {
                QCOMPARE(senses.wakeAt(), std::optional(std::chrono::milliseconds(value)));
                QVERIFY2(!exchange.isReady(), qPrintable(step));
                senses.wake();
            }
        }
        QTRY_VERIFY(exchange.isReady());
        QCOMPARE(senses.wakeAt(), std::nullopt);
        QCOMPARE(
            error,
            due->isEmpty()
                ? QStringLiteral("answered")
                : QStringLiteral("The server stopped answering: nothing came or went for 0.5 s"));
        QTRY_COMPARE(server.openConnections(), 0);
    }

    void timeouts_data()
    {
        QTest::addColumn<Stall>("stall");
        // Entries, '*' standing for a figure that changes from run to run.
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<int>("requests");

        const QString silent =
            QStringLiteral("The server stopped answering: nothing came or went for 0.5 s");
        QTest::newRow("silent from the start, no TLS handshake")
            << Stall::silentFromTheStart << QStringList { "SSL connection timeout" } << 0;
        QTest::newRow("silent after the request")
            << Stall::silentAfterTheRequest << QStringList { silent } << 1;
        QTest::newRow("silent in the middle of the body")
            << Stall::silentMidBody << QStringList { silent } << 1;
        // No request is counted because its body never arrived in full, unlike for the two rows
        // above, where the server has the request and falls silent afterwards.
        QTest::newRow("stops reading in the middle of the upload")
            << Stall::stopsReadingMidUpload << QStringList { silent } << 0;
        QTest::newRow("a slow download is never cut")
            << Stall::slowDownload << QStringList { "{trickled: true}", "200" } << 1;
        QTest::newRow("a slow upload is never cut")
            << Stall::slowUpload << QStringList { "{ok: true}", "200" } << 1;
        QTest::newRow("pauses under the limit, longer than it in all")
            << Stall::pausesUnderTheLimit << QStringList { "{trickled: true}", "200" } << 1;
    }

    // A server that stalls ends the exchange in one line once the limit has passed, never
    // before and not long after, and its connection is closed; a transfer that keeps moving
    // outlasts the limit.
    void timeouts()
    {
        QFETCH(Stall, stall);
        QFETCH(QStringList, log);
        QFETCH(int, requests);

        TlsTestServer server;
        signup::Endpoint endpoint = endpointOf(server);
        // The connection's own limit is short only where the row is about it: a handshake on a
        // loaded machine (under Wine, beside two builds) can take longer than a quarter second.
        endpoint.timeouts = kShortTimeouts;
        if (stall != Stall::silentFromTheStart)
            endpoint.timeouts.connect = 30s;
        QByteArray base64 = "aGk=";
        QTcpServer mute;
        QList<QTcpSocket *> muted;
        const QByteArray trickled = R"({"trickled": true})";
        switch (stall) {
        case Stall::silentFromTheStart:
            QVERIFY(mute.listen(QHostAddress::LocalHost));
            connect(&mute, &QTcpServer::newConnection, this,
                    [&] { muted.append(mute.nextPendingConnection()); });
            endpoint.host = QStringLiteral("127.0.0.1:%1").arg(mute.serverPort());
            break;
        case Stall::silentAfterTheRequest:
            server.answer("/signup.php", 200, kJsonUtf8, R"({"ok": true})");
            server.holdAnswers();
            break;
        case Stall::silentMidBody:
            server.answer(
                "/signup.php",
                fixture::HttpAnswer { "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{" });
            break;
        case Stall::slowDownload:
        case Stall::pausesUnderTheLimit: {
            // A byte every 75 ms, or every fifth of the limit: far under it, on a loaded machine
            // too (the rule itself is tested to the tick in idleRule()).
            const qsizetype step = 1;
            server.answer(
                "/signup.php",
                fixture::HttpAnswer {
                    "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(trickled.size())
                        + "\r\n\r\n",
                    false,
                    [trickled, step, sent = qsizetype(0)]() mutable {
                        const QByteArray next = trickled.mid(sent, step);
                        sent += next.size();
                        return next;
                    },
                    stall == Stall::slowDownload ? 75 : int(kShortTimeouts.idle.count() / 5) });
            break;
        }
        case Stall::slowUpload:
            server.answer("/signup.php", 200, kJsonUtf8, R"({"ok": true})");
            // About two seconds in all; at the end, megabytes still on their way in the kernel's
            // buffers, for longer than the limit, while libcurl has nothing more to write.
            server.readSlowly(128 * 1024, 50);
            base64 = QByteArray(6 * 1024 * 1024, 'A');
            break;
        case Stall::stopsReadingMidUpload:
            server.answer("/signup.php", 200, kJsonUtf8, R"({"ok": true})");
            server.readSlowly(128 * 1024, 3600 * 1000); // once, then never again
            base64 = QByteArray(6 * 1024 * 1024, 'A');
            break;
        }

        const bool moves = stall == Stall::slowDownload || stall == Stall::slowUpload
            || stall == Stall::pausesUnderTheLimit;
        const auto limit =
            stall == Stall::silentFromTheStart ? kShortTimeouts.connect : kShortTimeouts.idle;
        // A stall ends within a few seconds, or the test fails then, not after a minute.
        const auto slack = 3s;
        QElapsedTimer clock;
        clock.start();
        const QStringList logged = signUp(endpoint, QStringLiteral("ana@example.org"), base64,
                                          kPassword, moves ? 60s : limit + slack);
        const auto elapsed = std::chrono::milliseconds(clock.elapsed());
        QVERIFY2(logged.size() == log.size(), qPrintable(logged.join(u'|')));
        for (qsizetype i = 0; i < log.size(); ++i)
            QVERIFY2(QRegularExpression(QRegularExpression::wildcardToRegularExpression(log[i]))
                         .match(logged[i])
                         .hasMatch(),
                     qPrintable(logged[i]));
        // The limit has passed: a failure did not come early, nor long after, and a success
        // outlasted it.
        const QByteArray after = QByteArray::number(qint64(elapsed.count())) + " ms";
        QVERIFY2(elapsed >= limit, after.constData());
        if (moves)
            QVERIFY2(elapsed > 2 * kShortTimeouts.idle, after.constData());
        else
            QVERIFY2(elapsed < limit + slack, after.constData());
        QCOMPARE(server.requests().size(), requests);
        // The client's end is closed: a server that reads again finds the connection's end.
        server.readFreely();
        QTRY_COMPARE(server.openConnections(), 0);
        if (stall == Stall::silentFromTheStart) {
            QCOMPARE(muted.size(), 1);
            QTRY_COMPARE(muted.first()->state(), QAbstractSocket::UnconnectedState);
        }
        server.releaseAnswers();
    }

    // A second send() while one is under way fails at once and leaves the first alone, whose
    // request body libcurl is still reading.
    void oneRequestAtATime()
    {
        TlsTestServer server;
        server.answer("/signup.php", 200, kJsonUtf8, R"({"ok": true})");
        // Keeps the first request under way for as long as the test needs.
        server.holdAnswers();
        signup::HttpClient client(signup::TrustStore::load(server.caFile()));
        const QByteArray url = "https://" + server.host().toLatin1() + "/signup.php";
        QCoro::Task<signup::HttpResponse> first = client.send({ url, QByteArray("email=first") });
        // Waits until the server has the first request, so that the second send() surely falls in
        // the middle of it.
        QTRY_COMPARE(server.requests().size(), 1);

        QCoro::Task<signup::HttpResponse> second = client.send({ url, QByteArray("email=second") });
        // Checked without running the event loop in between: the refusal must be there when send()
        // returns, and it lies in the task until someone awaits it.
        QVERIFY(second.isReady());
        QString error;
        QCoro::Task<> waitSecond = [](QCoro::Task<signup::HttpResponse> &task,
                                      QString &error) -> QCoro::Task<> {
            try {
                co_await task;
            } catch (const std::exception &e) {
                error = QString::fromUtf8(e.what());
            }
        }(second, error);
        QTRY_VERIFY(waitSecond.isReady());
        QCOMPARE(error,
                 QStringLiteral("The HTTP client is sending a request already: one at a time"));

        server.releaseAnswers();
        signup::HttpResponse response;
        QCoro::Task<> waitFirst = [](QCoro::Task<signup::HttpResponse> &task,
                                     signup::HttpResponse &response) -> QCoro::Task<> {
            response = co_await task;
        }(first, response);
        QTRY_VERIFY(waitFirst.isReady());
        QCOMPARE(response.status, 200);
        QCOMPARE(response.body, QByteArray(R"({"ok": true})"));
        // The refused request left no trace on the server, and the body that arrived is the first
        // one, complete.
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests().first().body, QByteArray("email=first"));
    }

    // The server prefers HTTP/2 in the TLS handshake. The exchange must still settle on HTTP/1.1,
    // both in the protocol negotiated and in the request line.
    void http11WhereHttp2IsOffered()
    {
        TlsTestServer server;
        server.offerProtocols({ "h2", "http/1.1" });
        server.answer("/signup.php", 200, kJsonUtf8, R"({"ok": true})");
        QCOMPARE(signUp(endpointOf(server), QStringLiteral("ana@example.org"), "aGk="),
                 QStringList({ "{ok: true}", "200" }));
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests().first().alpn, QByteArray("http/1.1"));
        QCOMPARE(server.requests().first().version, QByteArray("HTTP/1.1"));
    }

    void severalInFlight()
    {
        TlsTestServer server;
        // Each answer names the e-mail it came for.
        server.answer("/signup.php", [](const fixture::HttpRequest &request) {
            // Cuts the value out of "email=one&pass=...": it starts after the six characters of
            // "email=", and with the '&' at 9 it is 9 - 6 = 3 long. The names used here hold
            // nothing that the form would encode.
            const QByteArray email = request.body.sliced(6, request.body.indexOf('&') - 6);
            return fixture::HttpAnswer { response(200, kJsonUtf8,
                                                  R"({"for": ")" + email + R"("})") };
        });
        // Without this, an early exchange could be answered and gone before the last one connects,
        // and the four would not be seen at the same time.
        server.holdAnswers();

        LogRecorder log;
        std::vector<QCoro::Task<>> submissions;
        const QStringList emails { "one", "two", "three", "four" };
        for (const QString &email : emails)
            submissions.push_back(signup::HttpsExchange(endpointOf(server), runtime::fileWorkPool())
                                      .inscription(email, kPassword, "aGk=", log.console()));
        // All four are on the wire at once, each on a connection of its own.
        QTRY_COMPARE(server.requests().size(), 4);
        QCOMPARE(server.openConnections(), 4);
        QVERIFY(log.entries().isEmpty());

        server.releaseAnswers();
        QTRY_VERIFY(std::all_of(submissions.begin(), submissions.end(),
                                [](const auto &task) { return task.isReady(); }));
        QCOMPARE(log.entries().size(), 8);
        for (const QString &email : emails) {
            // The exchanges may finish in any order, but the two entries of one belong together:
            // its status must directly follow its own answer. value() gives an empty string past
            // the end, so a missing status fails the comparison and not the access.
            const qsizetype answer = log.entries().indexOf(QStringLiteral("{for: %1}").arg(email));
            QVERIFY2(answer >= 0, qPrintable(email));
            QCOMPARE(log.entries().value(answer + 1), QStringLiteral("200"));
        }
        // These exchanges do not go through signUp(), so its check of the password is repeated
        // here.
        QVERIFY(!log.text().contains(kPassword));
        QTRY_COMPARE(server.openConnections(), 0);
    }

    void readFileBase64_data()
    {
        QTest::addColumn<QByteArray>("content");

        QTest::newRow("empty") << QByteArray();
        // The three short rows cover the three endings of Base64: "QQ==" for A, "QUI=" for AB and
        // "QUJD" for ABC.
        QTest::newRow("one byte") << QByteArray("A");
        QTest::newRow("two bytes") << QByteArray("AB");
        QTest::newRow("three bytes") << QByteArray("ABC");
        QTest::newRow("all byte values") << randomBytes(1000, 1);
        // Around the size of the slices the file is read and encoded by (192 KiB), each slice
        // encoded over its own bytes, and ends of 1 and 2 bytes.
        constexpr qsizetype slice = 3 * 64 * 1024;
        constexpr qsizetype MiB = 1024 * 1024;
        // A slice of 196,608 bytes is a multiple of three and gives 262,144 characters without
        // padding, so encoded slices can follow each other directly; padding may appear after the
        // last alone. The sizes fall just before, on and just after a slice's end, with one slice
        // and with many (3 MiB are 16). The size is also the seed, which keeps each row's bytes
        // the same from run to run.
        for (const qsizetype size : { slice - 1, slice, slice + 1, slice + 2, 2 * slice + 1,
                                      3 * MiB - 1, 3 * MiB, 3 * MiB + 1, 6 * MiB + 2 })
            QTest::addRow("%lld bytes", qlonglong(size)) << randomBytes(size, quint32(size));
    }

    void readFileBase64()
    {
        QFETCH(QByteArray, content);

        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QFile file(folder.filePath(QStringLiteral("picture.bin")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), content.size());
        // Writes out QFile's buffer; the reader opens the file by its name and would otherwise
        // find it short.
        file.close();

        QByteArray text;
        QString error;
        QCoro::Task<> reading = readInto(file.fileName(), &text, &error);
        QVERIFY(finish(reading));
        QCOMPARE(error, QString());
        QVERIFY(!text.contains('\n'));
        // Each group of three bytes, also one begun, gives four characters: 0 bytes give 0, 1
        // gives 4, and 196,609 give 65,537 * 4 = 262,148.
        QCOMPARE(text.size(), (content.size() + 2) / 3 * 4);
        QVERIFY(text == content.toBase64());
    }

    void readFileBase64Fails_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("error");

        // Every text names the file: %1 is its path.
        QTest::newRow("missing") << "absent.jpg"
                                 << "%1: No such file or directory";
        QTest::newRow("a directory") << "folder"
                                     << "%1: not a regular file but a directory";
        QTest::newRow("no permission") << "locked.jpg"
                                       << "%1: Permission denied";
    }

    void readFileBase64Fails()
    {
        QFETCH(QString, name);
        QFETCH(QString, error);

        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // The directory and the locked file are made for each row, whichever it is about;
        // "absent.jpg" is the name that nothing is made for.
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("folder")));
        QFile locked(folder.filePath(QStringLiteral("locked.jpg")));
        QVERIFY(locked.open(QIODevice::WriteOnly));
        locked.close();
        if (name == QLatin1String("locked.jpg")) {
            // Some environments cannot make a file that its owner is unable to read. Only this row
            // depends on it, so the other rows run there all the same.
            if (const QString why = testPlatform::whyNoUnreadableFile(); !why.isEmpty())
                QSKIP(qPrintable(why));
            QVERIFY(locked.setPermissions({}));
        }

        QByteArray text;
        QString thrown;
        QCoro::Task<> reading = readInto(folder.filePath(name), &text, &thrown);
        QVERIFY(finish(reading));
        // Changes the row about the missing file alone, whose text is the system's own; it is done
        // before the path is filled in, so that the path is not searched.
        error.replace(QStringLiteral("No such file or directory"), testPlatform::missingFileText());
        QCOMPARE(thrown, error.arg(folder.filePath(name)));
        // A failure must leave no partial text behind.
        QVERIFY(text.isEmpty());
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TestSignupExchange test;
    return testPlatform::testsEnded(QTest::qExec(&test, argc, argv));
}

#include "test_signup_exchange.moc"
