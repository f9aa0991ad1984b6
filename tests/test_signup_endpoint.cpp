// The local sign-up endpoint (tools/), run as its own process the way scripts/run.sh runs it,
// with short time-outs so that clients that stall show within seconds.

#include "runtime/worker.h"
#include "signup/https/https_exchange.h"
#include "support/endpoint_process.h"
#include "support/log_recorder.h"
#include "support/platform.h"
#include "support/tls_server.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QProcess>
#include <QSslCertificate>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

constexpr qint64 kBodyCap = qint64(256) << 20;
constexpr int kHeadTimeout = 2; // seconds, as given to the endpoint below
constexpr int kIdleTimeout = 3;

const QByteArray kForm = "email=ana%40example.org&pass=secret+word&image=aGVsbG8%3D";
const QByteArray kSignedUp = R"(200 {"email":"ana@example.org","imageBytes":5})";
// The endpoint's line for that answer; %1 is the client's address and port.
const char kSignedUpLine[] =
    "POST /signup.php -> 200 email=ana@example.org image=5 bytes (from %1)";
// A form refused for its Content-Type, and its line: a multipart body is not read past, another
// one is.
const QByteArray kNotAForm =
    R"(415 close {"error":"The form is not application/x-www-form-urlencoded"})";
const QByteArray kNotAFormReadPast =
    R"(415 {"error":"The form is not application/x-www-form-urlencoded"})";
const char kNotAFormLine[] =
    "POST /signup.php -> 415 The form is not application/x-www-form-urlencoded (from %1)";

QByteArray post(const QByteArray &target, const QByteArray &body,
                const QByteArray &extraHeaders = {})
{
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders
        + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// The answers in raw, each as "<status>[ allow=<Allow>][ close] <body>"; a body that is not
// JSON in UTF-8 says so. An answer not yet whole is left out.
QByteArrayList readAnswers(QByteArrayView raw)
{
    QByteArrayList answers;
    while (!raw.isEmpty()) {
        const qsizetype headEnd = raw.indexOf("\r\n\r\n");
        if (headEnd < 0)
            break;
        const QList<QByteArray> lines = raw.first(headEnd).toByteArray().split('\n');
        QMap<QByteArray, QByteArray> headers;
        for (const QByteArray &line : lines.sliced(1)) {
            const qsizetype colon = line.indexOf(':');
            headers.insert(line.first(colon).toLower(), line.sliced(colon + 1).trimmed());
        }
        const qsizetype length = headers.value("content-length", "0").toLongLong();
        if (raw.size() < headEnd + 4 + length)
            break;
        QByteArray text = lines.first().split(' ').value(1);
        if (headers.contains("allow"))
            text += " allow=" + headers.value("allow");
        if (headers.value("connection").compare("close", Qt::CaseInsensitive) == 0)
            text += " close";
        const QByteArray body = raw.sliced(headEnd + 4, length).toByteArray();
        if (!body.isEmpty() && headers.value("content-type") != "application/json; charset=utf-8")
            text += " type=" + headers.value("content-type");
        if (!body.isEmpty())
            text += ' ' + body;
        answers.append(text);
        raw = raw.sliced(headEnd + 4 + length);
    }
    return answers;
}

QString peerOf(const QAbstractSocket &socket)
{
    return QStringLiteral("127.0.0.1:%1").arg(socket.localPort());
}

// The endpoint as a process of its own, on a free port, with the test certificates.
class Endpoint : public EndpointProcess
{
public:
    bool start(const QStringList &options)
    {
        const TestCertificates &certificates = TestCertificates::trusted();
        return EndpointProcess::start(certificates.certificateFile(), certificates.keyFile(),
                                      options);
    }
};

// A TLS connection to the endpoint that trusts only the test CA; the caller waits for it.
std::unique_ptr<QSslSocket> connectTo(quint16 port)
{
    auto socket = std::make_unique<QSslSocket>();
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(QSslCertificate::fromPath(TestCertificates::trusted().caFile()));
    socket->setSslConfiguration(tls);
    socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    return socket;
}

// A sign-up through the application's own exchange, done when the task is ready; it logs the
// answer and "200" on console.
QCoro::Task<> signUp(quint16 port, const runtime::Console &console,
                     const QByteArray &imageBase64 = "aGVsbG8=")
{
    return signup::HttpsExchange(
               { QStringLiteral("127.0.0.1:%1").arg(port), TestCertificates::trusted().caFile() },
               runtime::fileWorkPool())
        .inscription(QStringLiteral("ana@example.org"), QStringLiteral("secret word"), imageBase64,
                     console);
}

const QStringList kSignUpLog { QStringLiteral("{email: ana@example.org, imageBytes: 5}"),
                               QStringLiteral("200") };

} // namespace

class TestSignupEndpoint : public QObject
{
    Q_OBJECT

    Endpoint endpoint;

    struct Exchange
    {
        QByteArrayList answers;
        QString peer;
        bool closed = false;
    };

    // Sends raw bytes on a new connection; gives the answers once `expected` of them are
    // whole or the endpoint closed the connection, and whether it closed it.
    Exchange exchange(const QByteArray &request, qsizetype expected)
    {
        const std::unique_ptr<QSslSocket> socket = connectTo(endpoint.port());
        if (!socket->waitForEncrypted(10000))
            return { { "no TLS connection: " + socket->errorString().toUtf8() }, {}, false };
        Exchange result { {}, peerOf(*socket), false };
        socket->write(request);
        QByteArray received;
        while (readAnswers(received).size() < expected && socket->waitForReadyRead(10000))
            received += socket->readAll();
        result.answers = readAnswers(received);
        result.closed = socket->state() == QAbstractSocket::UnconnectedState
            || socket->waitForDisconnected(
                result.answers.value(expected - 1).contains(" close ") ? 5000 : 100);
        return result;
    }

    // Waits for the endpoint to end the socket's connection, which must come with the head
    // time-out after clock started, and for this line among what it printed.
    void expectDropAtTheHeadTimeout(const QSslSocket &socket, const QElapsedTimer &clock,
                                    const QString &line)
    {
        QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, 10000);
        QCOMPARE_GE(clock.elapsed(), kHeadTimeout * 1000 - 100);
        // Wide: a wall clock on a loaded machine tells only that it did not wait for ever (the
        // deadline's rule is tested to the tick in test_read_deadline).
        QCOMPARE_LE(clock.elapsed(), kHeadTimeout * 1000 + 8000);
        QTRY_VERIFY2(endpoint.output().contains(line.toUtf8() + '\n'),
                     endpoint.output().constData());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(
            endpoint.start({ QStringLiteral("--head-timeout"), QString::number(kHeadTimeout),
                             QStringLiteral("--idle-timeout"), QString::number(kIdleTimeout) }));
    }

    void cleanupTestCase()
    {
        // The password is in no line.
        QVERIFY(!endpoint.everything().isEmpty());
        QVERIFY2(!endpoint.everything().contains("secret"), endpoint.everything().constData());
    }

    // A certificate or key that is not a regular file is one line and status 2, at once: a
    // named pipe nobody writes to is not waited on.
    void certificateAndKeyAreRegularFilesOnly_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("what"); // "pipe", "folder" or "absent", or a link to one
        QTest::addColumn<QString>("reason");

        QTest::newRow("certificate a named pipe") << "cert"
                                                  << "pipe"
                                                  << "not a regular file but a named pipe";
        QTest::newRow("key a named pipe") << "key"
                                          << "pipe"
                                          << "not a regular file but a named pipe";
        QTest::newRow("certificate a folder") << "cert"
                                              << "folder"
                                              << "not a regular file but a directory";
        QTest::newRow("key absent") << "key"
                                    << "absent"
                                    << "No such file or directory";
        // A symbolic link is followed: what it names is read, or refused.
        QTest::newRow("certificate a link to a named pipe")
            << "cert"
            << "link to pipe"
            << "not a regular file but a named pipe";
        QTest::newRow("key a link to a folder") << "key"
                                                << "link to folder"
                                                << "not a regular file but a directory";
        QTest::newRow("key a link to nothing") << "key"
                                               << "link to absent"
                                               << "No such file or directory";
    }

    void certificateAndKeyAreRegularFilesOnly()
    {
        QFETCH(QString, which);
        QFETCH(QString, what);
        QFETCH(QString, reason);

        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QString path = folder.filePath(QStringLiteral("absent.pem"));
        if (what.endsWith(QLatin1String("pipe")))
            path = testPlatform::makeNamedPipe(folder.path(), QStringLiteral("pipe"));
        else if (what.endsWith(QLatin1String("folder")))
            path = folder.path();
        if (what.startsWith(QLatin1String("link to "))) {
            const QString link = folder.filePath(QStringLiteral("link.pem"));
            QVERIFY(QFile::link(path, link));
            path = link;
        }
        const TestCertificates &certificates = TestCertificates::trusted();
        QProcess process;
        process.start(QStringLiteral(KORVADEL_ENDPOINT),
                      { QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--cert"),
                        which == QLatin1String("cert") ? path : certificates.certificateFile(),
                        QStringLiteral("--key"),
                        which == QLatin1String("key") ? path : certificates.keyFile() });
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 2);
        QCOMPARE(process.readAllStandardOutput(), QByteArray());
        QCOMPARE(QString::fromUtf8(process.readAllStandardError()),
                 QStringLiteral("%1: %2\n").arg(path, reason));
    }

    // A number out of its option's range, or an option the endpoint does not know, is one line
    // and status 2; the ends of each range are taken.
    void optionRanges_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("refusal"); // empty: the endpoint starts

        QTest::newRow("port over 65535")
            << QStringList { "--port", "65536" }
            << "--port takes a whole number from 0 to 65535, not 65536";
        QTest::newRow("no head time")
            << QStringList { "--head-timeout", "0" }
            << "--head-timeout takes a whole number from 1 to 3600, not 0";
        QTest::newRow("an idle time over an hour")
            << QStringList { "--idle-timeout", "3601" }
            << "--idle-timeout takes a whole number from 1 to 3600, not 3601";
        QTest::newRow("no connection")
            << QStringList { "--max-connections", "0" }
            << "--max-connections takes a whole number from 1 to 4096, not 0";
        QTest::newRow("too many connections")
            << QStringList { "--max-connections", "4097" }
            << "--max-connections takes a whole number from 1 to 4096, not 4097";
        QTest::newRow("not a number")
            << QStringList { "--idle-timeout", "5s" }
            << "--idle-timeout takes a whole number from 1 to 3600, not 5s";
        // Any other bad argument is status 2 too.
        QTest::newRow("an unknown option")
            << QStringList { "--colour" } << "Unknown option 'colour'.";
        QTest::newRow("an option without its value")
            << QStringList { "--port" } << "Missing value after '--port'.";
        QTest::newRow("the least of each") << QStringList {
            "--head-timeout", "1", "--idle-timeout", "1", "--max-connections", "1"
        } << QString();
        QTest::newRow("the most of each")
            << QStringList { "--head-timeout",    "3600", "--idle-timeout", "3600",
                             "--max-connections", "4096" }
            << QString();
    }

    void optionRanges()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, refusal);

        if (refusal.isEmpty()) {
            Endpoint started;
            QVERIFY(started.start(options));
            return;
        }
        const TestCertificates &certificates = TestCertificates::trusted();
        QProcess process;
        process.start(QStringLiteral(KORVADEL_ENDPOINT),
                      QStringList { QStringLiteral("--cert"), certificates.certificateFile(),
                                    QStringLiteral("--key"), certificates.keyFile() }
                          + options);
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 2);
        QCOMPARE(process.readAllStandardOutput(), QByteArray());
        QCOMPARE(QString::fromUtf8(process.readAllStandardError()), refusal + u'\n');
    }

    // A port that another program holds is one line and status 1.
    void aTakenPortIsOneLine()
    {
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost));
        const TestCertificates &certificates = TestCertificates::trusted();
        QProcess process;
        process.start(QStringLiteral(KORVADEL_ENDPOINT),
                      { QStringLiteral("--port"), QString::number(holder.serverPort()),
                        QStringLiteral("--cert"), certificates.certificateFile(),
                        QStringLiteral("--key"), certificates.keyFile() });
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 1);
        QCOMPARE(process.readAllStandardOutput(), QByteArray());
        QCOMPARE(QString::fromUtf8(process.readAllStandardError()),
                 QStringLiteral("Cannot listen on 127.0.0.1:%1: Address already in use\n")
                     .arg(holder.serverPort()));
    }

    // --help names every option's default.
    void helpShowsTheDefaults()
    {
        QProcess process;
        process.start(QStringLiteral(KORVADEL_ENDPOINT), { QStringLiteral("--help") });
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 0);
        const QString help = QString::fromUtf8(process.readAllStandardOutput()).simplified();
        for (const char *option :
             { "--port <port> Port to listen on (0: any free port). Default: 8443.",
               "request. Default: 5.", "may wait. Default: 5.", "be accepted. Default: 256." })
            QVERIFY2(help.contains(QLatin1String(option)), option);
    }

    void answers_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArrayList>("expected");
        QTest::addColumn<QString>("lines"); // %1: the client's address and port

        const auto line = [](const char *text) { return QString::fromUtf8(text) + '\n'; };
        QTest::newRow("sign-up") << post("/signup.php", kForm) << QByteArrayList { kSignedUp }
                                 << line(kSignedUpLine);
        QTest::newRow("empty fields and picture")
            << post("/signup.php", "email=&pass=&image=")
            << QByteArrayList { R"(200 {"email":"","imageBytes":0})" }
            << line("POST /signup.php -> 200 email= image=0 bytes (from %1)");
        QTest::newRow("fields without '='")
            << post("/signup.php", "email&pass&image")
            << QByteArrayList { R"(200 {"email":"","imageBytes":0})" }
            << line("POST /signup.php -> 200 email= image=0 bytes (from %1)");
        QTest::newRow("a field missing")
            << post("/signup.php", "email=a&pass=b")
            << QByteArrayList { R"(400 {"error":"The field image is missing"})" }
            << line("POST /signup.php -> 400 The field image is missing (from %1)");
        QTest::newRow("a field twice")
            << post("/signup.php", "email=a&pass=b&image=&email=c")
            << QByteArrayList { R"(400 {"error":"The field email is given twice"})" }
            << line("POST /signup.php -> 400 The field email is given twice (from %1)");
        QTest::newRow("picture not Base64")
            << post("/signup.php", "email=a&pass=b&image=%2A%2A")
            << QByteArrayList { R"(400 {"error":"The image is not valid Base64"})" }
            << line("POST /signup.php -> 400 The image is not valid Base64, email=a (from %1)");
        QTest::newRow("a cut percent escape")
            << post("/signup.php", "email=a%4&pass=b&image=")
            << QByteArrayList { R"(400 {"error":"The form is not validly encoded"})" }
            << line("POST /signup.php -> 400 The form is not validly encoded (from %1)");
        // RFC 3986 2.1: the digits of an escape in either case.
        QTest::newRow("escapes in either case")
            << post("/signup.php", "email=z%c3%a9%2F%2f&pass=b&image=Pz8%2F")
            << QByteArrayList { "200 {\"email\":\"zé//\",\"imageBytes\":3}" }
            << line("POST /signup.php -> 200 email=zé// image=3 bytes (from %1)");
        QTest::newRow("an escape that is not hexadecimal")
            << post("/signup.php", "email=a%G1&pass=b&image=")
            << QByteArrayList { R"(400 {"error":"The form is not validly encoded"})" }
            << line("POST /signup.php -> 400 The form is not validly encoded (from %1)");
        QTest::newRow("a line break in the e-mail stays on its line")
            << post("/signup.php", "email=a%0Afake&pass=b&image=")
            << QByteArrayList { R"(200 {"email":"a\nfake","imageBytes":0})" }
            << line("POST /signup.php -> 200 email=a\xEF\xBF\xBD"
                    "fake image=0 bytes (from %1)");
        // Every C0 control, DEL and every C1 control (in UTF-8), each after a letter.
        QByteArray controls;
        QByteArray replaced;
        for (int c = 0; c <= 0x9F; c = c == 0x1F ? 0x7F : c + 1) {
            controls += 'a' + (c < 0x80 ? QByteArray(1, char(c)) : "\xC2" + QByteArray(1, char(c)));
            replaced += "a\xEF\xBF\xBD";
        }
        QTest::newRow("every control character in the e-mail, CR among them, stays on its line")
            << post("/signup.php", "email=" + controls.toPercentEncoding() + "&pass=b&image=%2A")
            << QByteArrayList { R"(400 {"error":"The image is not valid Base64"})" }
            << "POST /signup.php -> 400 The image is not valid Base64, email="
                + QString::fromUtf8(replaced) + " (from %1)\n";
        const QByteArray longest(64 * 1024, 'a');
        QTest::newRow("an e-mail of 64 KiB")
            << post("/signup.php", "email=" + longest + "&pass=&image=")
            << QByteArrayList { "200 {\"email\":\"" + longest + "\",\"imageBytes\":0}" }
            << "POST /signup.php -> 200 email=" + QString::fromLatin1(longest)
                + " image=0 bytes (from %1)\n";
        // A head of 64 KiB in all, its blank line included, and one of a byte more.
        for (const qsizetype size : { 64 * 1024, 64 * 1024 + 1 }) {
            const QByteArray start = "GET /signup.php HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Fill: ";
            const QByteArray head = start + QByteArray(size - start.size() - 4, 'f') + "\r\n\r\n";
            const bool over = size > 64 * 1024;
            QTest::addRow("a head of %lld bytes", qlonglong(size))
                << head
                << QByteArrayList { over ? R"(431 close {"error":"Request head over 64 KiB"})"
                                         : R"(405 allow=POST {"error":"Method Not Allowed"})" }
                << (over ? line("GET /signup.php -> 431 Request head over 64 KiB (from %1)")
                         : line("GET /signup.php -> 405 Method Not Allowed (from %1)"));
        }
        QTest::newRow("an e-mail over 64 KiB")
            << post("/signup.php", "email=" + QByteArray(64 * 1024 + 1, 'a') + "&pass=&image=")
            << QByteArrayList { R"(400 {"error":"The field email is longer than 65536 bytes"})" }
            << line("POST /signup.php -> 400 The field email is longer than 65536 bytes (from %1)");
        // The three fields and others, up to the most a form may have and one more.
        QByteArray manyFields = "email=&pass=&image=";
        for (int i = 0; i < 61; ++i)
            manyFields += "&f" + QByteArray::number(i) + '=';
        QTest::newRow("64 fields")
            << post("/signup.php", manyFields)
            << QByteArrayList { R"(200 {"email":"","imageBytes":0})" }
            << line("POST /signup.php -> 200 email= image=0 bytes (from %1)");
        manyFields += "&f61=";
        QTest::newRow("65 fields")
            << post("/signup.php", manyFields)
            << QByteArrayList { R"(400 {"error":"The form has more than 64 fields"})" }
            << line("POST /signup.php -> 400 The form has more than 64 fields (from %1)");

        // The picture's Base64 is checked as it arrives, by QByteArray's own strict rule.
        for (const QByteArray image : { "QQ", "QQ==", "QUI=", "QUJD", "QQ=", "Q===", "QQ=A", "=",
                                        "QUJDRA", "QUJDRA==", "QUJDRA=", "QUJD\n" }) {
            const QByteArray::FromBase64Result decoded =
                QByteArray::fromBase64Encoding(image, QByteArray::AbortOnBase64DecodingErrors);
            QTest::addRow("Base64 %s", image.toPercentEncoding().constData())
                << post("/signup.php", "email=a&pass=b&image=" + image.toPercentEncoding())
                << QByteArrayList { decoded ? R"(200 {"email":"a","imageBytes":)"
                                            + QByteArray::number(decoded.decoded.size()) + '}'
                                            : R"(400 {"error":"The image is not valid Base64"})" }
                << (decoded ? QStringLiteral("POST /signup.php -> 200 email=a image=%1 bytes "
                                             "(from %2)\n")
                                  .arg(decoded.decoded.size())
                                  .arg(QStringLiteral("%1"))
                            : line("POST /signup.php -> 400 The image is not valid Base64, "
                                   "email=a (from %1)"));
        }

        QTest::newRow("another path")
            << post("/other", kForm) << QByteArrayList { R"(404 {"error":"Not Found"})" }
            << line("POST /other -> 404 Not Found (from %1)");
        QTest::newRow("percent escapes in the target stay as they came")
            << post("/sign%2Fup%7E.php", kForm) << QByteArrayList { R"(404 {"error":"Not Found"})" }
            << line("POST /sign%2Fup%7E.php -> 404 Not Found (from %1)");
        QTest::newRow("GET")
            << QByteArray("GET /signup.php HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            << QByteArrayList { R"(405 allow=POST {"error":"Method Not Allowed"})" }
            << line("GET /signup.php -> 405 Method Not Allowed (from %1)");
        QTest::newRow("GET with a body, which is not read")
            << QByteArray("GET /signup.php HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3\r\n"
                          "\r\nabc")
            << QByteArrayList { R"(405 allow=POST close {"error":"Method Not Allowed"})" }
            << line("GET /signup.php -> 405 Method Not Allowed (from %1)");
        QTest::newRow("no Content-Length")
            << QByteArray("POST /signup.php HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            << QByteArrayList { R"(411 close {"error":"Length Required"})" }
            << line("POST /signup.php -> 411 Length Required (from %1)");
        QTest::newRow("chunked") << QByteArray("POST /signup.php HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                               "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n")
                                 << QByteArrayList { R"(411 close {"error":"Length Required"})" }
                                 << line("POST /signup.php -> 411 Length Required (from %1)");
        QTest::newRow("Content-Length over the cap, body not sent")
            << QByteArray("POST /signup.php HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: "
                          + QByteArray::number(kBodyCap + 1) + "\r\n\r\n")
            << QByteArrayList { R"(413 close {"error":"Content Too Large"})" }
            << line("POST /signup.php -> 413 Content Too Large (from %1)");
        QTest::newRow("Content-Length over the cap, expecting 100-continue")
            << QByteArray("POST /signup.php HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\n"
                          "Content-Length: 1073741824\r\n\r\n")
            << QByteArrayList { R"(413 close {"error":"Content Too Large"})" }
            << line("POST /signup.php -> 413 Content Too Large (from %1)");
        QTest::newRow("two different Content-Lengths")
            << post("/signup.php", kForm, "Content-Length: 3\r\n")
            << QByteArrayList { R"(400 close {"error":"The Content-Length is not one whole number"})" }
            << line("POST /signup.php -> 400 The Content-Length is not one whole number (from "
                    "%1)");
        // Each class of control byte, in a header's value, at its start and in its name: refused
        // whether the parser takes the line or not. A tab in a value and bytes past ASCII are no
        // controls.
        const struct
        {
            const char *name;
            char byte;
        } controlBytes[] = { { "NUL", '\0' },
                             { "SOH", '\x01' },
                             { "ESC", '\x1b' },
                             { "US", '\x1f' },
                             { "DEL", '\x7f' } };
        for (const auto &[name, byte] : controlBytes) {
            const QByteArray c(1, byte);
            for (const auto &[where, header] :
                 { std::pair { "in a value", "X-Note: a" + c + "b\r\n" },
                   std::pair { "opening a value", "X-Note: " + c + "b\r\n" },
                   std::pair { "in a name", "X-N" + c + "te: b\r\n" },
                   std::pair { "in the Content-Type",
                               "Content-Type: application/x-www-form-"
                               "urlencoded"
                                   + c + "\r\n" } })
                QTest::addRow("%s %s", name, where)
                    << post("/signup.php", kForm, header)
                    << QByteArrayList { R"(400 close {"error":"A header holds a control character"})" }
                    << line("POST /signup.php -> 400 A header holds a control character (from %1)");
        }
        QTest::newRow("a tab and bytes past ASCII in a value")
            << post("/signup.php", kForm, "X-Note: a\tb \xC3\xA9 \x80\xFF\r\n")
            << QByteArrayList { kSignedUp } << line(kSignedUpLine);
        // A request line is named only when it reads as method, target and version.
        QTest::newRow("a request line without its version")
            << QByteArray("POST /signup.php\r\nHost: 127.0.0.1\r\n\r\n")
            << QByteArrayList { R"(400 close {"error":"Bad Request"})" }
            << line("(no valid request line) -> 400 Bad Request (from %1)");
        QTest::newRow("a request line that starts with a space")
            << QByteArray(" /signup.php HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            << QByteArrayList { R"(400 close {"error":"Bad Request"})" }
            << line("(no valid request line) -> 400 Bad Request (from %1)");
        QTest::newRow("a method of every kind of token letter, with a refused version")
            << QByteArray("A0aZ9z /x HTTP/1.7\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n")
            << QByteArrayList { R"(400 close {"error":"Bad Request"})" }
            << line("A0aZ9z /x -> 400 Bad Request (from %1)");
        QTest::newRow("HTTP/1.7") << QByteArray(
            "POST /signup.php HTTP/1.7\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n")
                                  << QByteArrayList { R"(400 close {"error":"Bad Request"})" }
                                  << line("POST /signup.php -> 400 Bad Request (from %1)");
        // A head the parser refuses past its request line, among lines that are whole: no
        // control in it, however many lines it has.
        QTest::newRow("a header line without its colon, between two others")
            << QByteArray("POST /signup.php HTTP/1.1\r\nHost: 127.0.0.1\r\nNo colon here\r\n"
                          "Content-Length: 0\r\n\r\n")
            << QByteArrayList { R"(400 close {"error":"Bad Request"})" }
            << line("POST /signup.php -> 400 Bad Request (from %1)");
        QTest::newRow("multipart")
            << post("/signup.php", "--x--\r\n", "Content-Type: multipart/form-data; boundary=x\r\n")
            << QByteArrayList { kNotAForm } << line(kNotAFormLine);
        // Media types are compared without regard to case, and without their parameters.
        QTest::newRow("multipart in capitals")
            << post("/signup.php", "--x--\r\n", "Content-Type: Multipart/Form-Data; boundary=x\r\n")
            << QByteArrayList { kNotAForm } << line(kNotAFormLine);
        QTest::newRow("text/plain") << post("/signup.php", kForm, "Content-Type: text/plain\r\n")
                                    << QByteArrayList { kNotAFormReadPast } << line(kNotAFormLine);
        // A Content-Type whose media type is empty names no form: only a body without one is
        // read as a form.
        QTest::newRow("an empty media type, with a charset")
            << post("/signup.php", kForm, "Content-Type: ;charset=utf-8\r\n")
            << QByteArrayList { kNotAFormReadPast } << line(kNotAFormLine);
        QTest::newRow("an empty Content-Type")
            << post("/signup.php", kForm, "Content-Type: \r\n")
            << QByteArrayList { kNotAFormReadPast } << line(kNotAFormLine);
        QTest::newRow("a form's type in capitals, with a charset")
            << post("/signup.php", kForm,
                    "Content-Type:  Application/X-WWW-Form-URLEncoded ; Charset=UTF-8\r\n")
            << QByteArrayList { kSignedUp } << line(kSignedUpLine);
        // A header given twice: the last Content-Type counts, as the client's does; codings
        // add up, so any but identity in any of them is a coding; equal lengths are one length.
        QTest::newRow("two Content-Types, the last multipart")
            << post("/signup.php", kForm,
                    "Content-Type: application/x-www-form-urlencoded\r\n"
                    "Content-Type: multipart/form-data; boundary=x\r\n")
            << QByteArrayList { kNotAForm } << line(kNotAFormLine);
        QTest::newRow("two Content-Types, the last a form")
            << post("/signup.php", kForm,
                    "Content-Type: multipart/form-data; boundary=x\r\n"
                    "Content-Type: application/x-www-form-urlencoded\r\n")
            << QByteArrayList { kSignedUp } << line(kSignedUpLine);
        QTest::newRow("Content-Encoding identity, then gzip")
            << post("/signup.php", kForm,
                    "Content-Encoding: identity\r\nContent-Encoding: gzip\r\n")
            << QByteArrayList { R"(400 close {"error":"The body has a Content-Encoding"})" }
            << line("POST /signup.php -> 400 The body has a Content-Encoding (from %1)");
        QTest::newRow("Content-Encoding gzip, then identity")
            << post("/signup.php", kForm,
                    "Content-Encoding: gzip\r\nContent-Encoding: identity\r\n")
            << QByteArrayList { R"(400 close {"error":"The body has a Content-Encoding"})" }
            << line("POST /signup.php -> 400 The body has a Content-Encoding (from %1)");
        QTest::newRow("Content-Encoding identity alone")
            << post("/signup.php", kForm, "Content-Encoding: identity\r\n")
            << QByteArrayList { kSignedUp } << line(kSignedUpLine);
        QTest::newRow("the same Content-Length twice")
            << post("/signup.php", kForm,
                    "Content-Length: " + QByteArray::number(kForm.size()) + "\r\n")
            << QByteArrayList { kSignedUp } << line(kSignedUpLine);
        QTest::newRow("compressed")
            << post("/signup.php", kForm, "Content-Encoding: gzip\r\n")
            << QByteArrayList { R"(400 close {"error":"The body has a Content-Encoding"})" }
            << line("POST /signup.php -> 400 The body has a Content-Encoding (from %1)");
        QTest::newRow("expecting 100-continue")
            << post("/signup.php", kForm, "Expect: 100-continue\r\n")
            << QByteArrayList { "100", kSignedUp } << line(kSignedUpLine);
    }

    void answers()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArrayList, expected);
        QFETCH(QString, lines);

        endpoint.output().clear();
        const Exchange result = exchange(request, expected.size());
        QCOMPARE(result.answers, expected);
        if (expected.constLast().contains(" close "))
            QVERIFY2(result.closed, "the endpoint keeps a connection it said it would close");
        QTRY_COMPARE(QString::fromUtf8(endpoint.output()), lines.arg(result.peer));
    }

    // A connection stays open for requests that come one after the other.
    void requestsInTurnOnOneConnection()
    {
        endpoint.output().clear();
        const std::unique_ptr<QSslSocket> socket = connectTo(endpoint.port());
        QVERIFY(socket->waitForEncrypted(10000));
        QByteArray received;
        for (const QByteArray &request : { post("/other", "x"), post("/signup.php", kForm) }) {
            socket->write(request);
            const qsizetype before = readAnswers(received).size();
            while (readAnswers(received).size() == before && socket->waitForReadyRead(10000))
                received += socket->readAll();
        }
        QCOMPARE(readAnswers(received),
                 QByteArrayList({ R"(404 {"error":"Not Found"})", kSignedUp }));
        QTRY_COMPARE(QString::fromUtf8(endpoint.output()),
                     QStringLiteral("POST /other -> 404 Not Found (from %1)\n"
                                    "POST /signup.php -> 200 email=ana@example.org image=5 bytes "
                                    "(from %1)\n")
                         .arg(peerOf(*socket)));
    }

    // A request that arrived with the one before it (in the same TLS record) is not served:
    // the connection ends after the first answer.
    void pipelinedRequestIsRefused()
    {
        endpoint.output().clear();
        const std::unique_ptr<QSslSocket> socket = connectTo(endpoint.port());
        QVERIFY(socket->waitForEncrypted(10000));
        const QString peer = peerOf(*socket);
        socket->write(post("/other", "x") + post("/signup.php", kForm));
        QVERIFY(socket->waitForDisconnected(5000));
        QCOMPARE(readAnswers(socket->readAll()),
                 QByteArrayList { QByteArray(R"(404 {"error":"Not Found"})") });
        QTRY_COMPARE(QString::fromUtf8(endpoint.output()),
                     QStringLiteral("POST /other -> 404 Not Found (from %1)\n"
                                    "connection from %1 dropped: a request pipelined behind the "
                                    "one answered, which is not served\n")
                         .arg(peer));
    }

    void signUpThroughTheExchange()
    {
        LogRecorder log;
        const QByteArray picture(3 * 1024 * 1024 + 1, '\x7f');
        QCoro::Task<> signUp =
            signup::HttpsExchange({ QStringLiteral("127.0.0.1:%1").arg(endpoint.port()),
                                    TestCertificates::trusted().caFile() },
                                  runtime::fileWorkPool())
                .inscription(QStringLiteral("zoé@example.org"), QStringLiteral("secret word"),
                             picture.toBase64(), log.console());
        QTRY_VERIFY_WITH_TIMEOUT(signUp.isReady(), 60000);
        QCOMPARE(log.entries(),
                 QStringList({ "{email: zoé@example.org, imageBytes: 3145729}", "200" }));
    }

    // Half a head, then nothing: the endpoint answers 408 and ends the connection after the
    // head time-out, and serves a sign-up meanwhile.
    void halfAHeadIsDroppedAfterTheHeadTimeout()
    {
        endpoint.output().clear();
        const std::unique_ptr<QSslSocket> half = connectTo(endpoint.port());
        QTRY_VERIFY(half->isEncrypted());
        const QString peer = peerOf(*half);
        QElapsedTimer clock;
        clock.start();
        half->write("POST /signup.php HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-");

        LogRecorder log;
        QCoro::Task<> other = signUp(endpoint.port(), log.console());
        QTRY_VERIFY_WITH_TIMEOUT(other.isReady(), 20000);
        QCOMPARE(log.entries(), kSignUpLog);
        QVERIFY2(half->state() == QAbstractSocket::ConnectedState, "dropped before its time");

        expectDropAtTheHeadTimeout(
            *half, clock,
            QStringLiteral("POST /signup.php -> 408 No request head within %1 s (from %2)")
                .arg(kHeadTimeout)
                .arg(peer));
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(readAnswers(half->readAll()),
                 QByteArrayList { QByteArray(R"(408 close {"error":"No request head within )"
                                             + QByteArray::number(kHeadTimeout) + R"( s"})") });
    }

    // The head time-out bounds the whole head, not each wait: a byte every quarter of a second
    // does not keep a connection open.
    void aTrickledHeadIsDroppedAfterTheHeadTimeout()
    {
        endpoint.output().clear();
        const std::unique_ptr<QSslSocket> slow = connectTo(endpoint.port());
        QTRY_VERIFY(slow->isEncrypted());
        const QString peer = peerOf(*slow);
        const QByteArray head = "POST /signup.php HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        qsizetype sent = 0;
        QTimer drip;
        connect(&drip, &QTimer::timeout, slow.get(), [&] {
            if (sent < head.size() && slow->state() == QAbstractSocket::ConnectedState)
                slow->write(head.mid(sent++, 1));
        });
        QElapsedTimer clock;
        clock.start();
        drip.start(250);
        expectDropAtTheHeadTimeout(
            *slow, clock,
            QStringLiteral("connection from %1 dropped: no request head within %2 s")
                .arg(peer)
                .arg(kHeadTimeout));
    }

    // The body's deadline moves on with each part: a body that keeps coming, in parts closer
    // together than the head time-out, is read however long it takes in all; one that stops for
    // longer than that is answered 408. The two clients side by side, each sending the head
    // with the body's first part, then the rest a part each gap.
    void bodyDeadline()
    {
        struct Client
        {
            int gapMs;
            QByteArrayList answers;
            QString line;
            std::unique_ptr<QSslSocket> socket = {};
            QString peer = {};
            QByteArrayList parts = {};
            qsizetype sent = 0;
            QByteArray received = {};
            std::unique_ptr<QTimer> pace = std::make_unique<QTimer>();
        };
        Client clients[] = {
            // Six parts half a second apart: 2.5 s in all.
            { 500, { kSignedUp }, QString::fromUtf8(kSignedUpLine) },
            // A pause longer than the head time-out after the first part.
            { (kHeadTimeout + 2) * 1000,
              { R"(408 close {"error":"The body stopped arriving"})" },
              QStringLiteral("POST /signup.php -> 408 The body stopped arriving (from %1)") },
        };
        endpoint.output().clear();
        const QByteArray request = post("/signup.php", kForm);
        const qsizetype firstPartEnd = request.indexOf("\r\n\r\n") + 4 + 10;
        for (Client &client : clients) {
            client.socket = connectTo(endpoint.port());
            QVERIFY(client.socket->waitForEncrypted(10000));
            client.peer = peerOf(*client.socket);
            client.parts = { request.first(firstPartEnd) };
            for (qsizetype at = firstPartEnd; at < request.size(); at += 10)
                client.parts.append(request.mid(at, 10));
            QCOMPARE(client.parts.size(), 6);
            QSslSocket *socket = client.socket.get();
            const auto sendNext = [&client, socket] {
                if (client.sent < client.parts.size()
                    && socket->state() == QAbstractSocket::ConnectedState)
                    socket->write(client.parts[client.sent++]);
            };
            connect(client.pace.get(), &QTimer::timeout, socket, sendNext);
            connect(socket, &QSslSocket::readyRead, socket,
                    [&client, socket] { client.received += socket->readAll(); });
        }
        for (Client &client : clients) {
            client.pace->start(client.gapMs);
            client.socket->write(client.parts[client.sent++]);
        }
        for (Client &client : clients) {
            QTRY_VERIFY_WITH_TIMEOUT(!readAnswers(client.received).isEmpty(), 15000);
            QCOMPARE(readAnswers(client.received), client.answers);
            QTRY_VERIFY2(endpoint.output().contains(client.line.arg(client.peer).toUtf8() + '\n'),
                         endpoint.output().constData());
        }
    }

    // A head over 64 KiB is not read further: the connection ends at once.
    void anOversizedHeadIsRefused()
    {
        endpoint.output().clear();
        const std::unique_ptr<QSslSocket> socket = connectTo(endpoint.port());
        QVERIFY(socket->waitForEncrypted(10000));
        const QString peer = peerOf(*socket);
        QElapsedTimer clock;
        clock.start();
        socket->write("POST /signup.php HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: "
                      + QByteArray(128 * 1024, 'a') + "\r\n\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(socket->state(), QAbstractSocket::UnconnectedState, 10000);
        QCOMPARE_LT(clock.elapsed(), kHeadTimeout * 1000);
        QTRY_VERIFY(endpoint.output().contains(
            QStringLiteral("POST /signup.php -> 431 Request head over 64 KiB (from %1)\n")
                .arg(peer)
                .toUtf8()));
    }

    // Two hundred clients that connect and say nothing hold no one up; the idle time-out
    // ends their connections. An endpoint of its own, whose idle time-out leaves the first
    // connections open until the last handshake and the sign-up are through, on a loaded
    // machine or under the sanitizers too.
    void heldConnectionsDoNotStopASignUp()
    {
        constexpr int idleTimeout = 8;
        Endpoint patient;
        QVERIFY(patient.start({ QStringLiteral("--idle-timeout"), QString::number(idleTimeout) }));
        QElapsedTimer sinceFirst;
        sinceFirst.start();
        std::vector<std::unique_ptr<QSslSocket>> held;
        for (int i = 0; i < 200; ++i)
            held.push_back(connectTo(patient.port()));
        const auto count = [&held](auto test) {
            return std::count_if(held.begin(), held.end(), [&](const auto &s) { return test(*s); });
        };
        QTRY_COMPARE_WITH_TIMEOUT(count([](const QSslSocket &s) { return s.isEncrypted(); }), 200,
                                  30000);

        LogRecorder log;
        QCoro::Task<> other = signUp(patient.port(), log.console());
        QTRY_VERIFY_WITH_TIMEOUT(other.isReady(), 20000);
        QCOMPARE(log.entries(), kSignUpLog);
        QCOMPARE(
            count([](const QSslSocket &s) { return s.state() == QAbstractSocket::ConnectedState; }),
            200);
        QCOMPARE_LT(sinceFirst.elapsed(), idleTimeout * 1000);

        QTRY_COMPARE_WITH_TIMEOUT(count([](const QSslSocket &s) {
                                      return s.state() == QAbstractSocket::UnconnectedState;
                                  }),
                                  200, 30000);
        QCOMPARE_GE(sinceFirst.elapsed(), idleTimeout * 1000);
        QTRY_COMPARE(patient.linesWith("dropped: no request within "
                                       + QByteArray::number(idleTimeout) + " s"),
                     200);
    }

    // Past the cap, a client waits to be accepted and is served once a connection ends: at the
    // idle time-out of the connections held, or at once when one of them is closed. The
    // endpoint's lines are its word that it is full, and the answer's.
    void connectionsOverTheCapWait_data()
    {
        QTest::addColumn<int>("idleTimeout");
        QTest::addColumn<bool>("closeOne");

        QTest::newRow("until an idle connection ends") << 2 << false;
        QTest::newRow("a connection closed lets the next in at once") << 60 << true;
    }

    void connectionsOverTheCapWait()
    {
        QFETCH(int, idleTimeout);
        QFETCH(bool, closeOne);

        Endpoint capped;
        QVERIFY(capped.start({ QStringLiteral("--max-connections"), QStringLiteral("2"),
                               QStringLiteral("--idle-timeout"), QString::number(idleTimeout) }));
        const std::unique_ptr<QSslSocket> first = connectTo(capped.port());
        const std::unique_ptr<QSslSocket> second = connectTo(capped.port());
        QTRY_VERIFY(first->isEncrypted() && second->isEncrypted());
        QElapsedTimer clock;
        clock.start();
        const std::unique_ptr<QSslSocket> third = connectTo(capped.port());
        QTRY_VERIFY(capped.output().contains("the most allowed"));
        QVERIFY(!third->isEncrypted());
        if (closeOne) {
            first->disconnectFromHost();
            QVERIFY(first->state() == QAbstractSocket::UnconnectedState
                    || first->waitForDisconnected(10000));
        }
        QVERIFY(third->waitForEncrypted(30000));
        if (closeOne)
            QCOMPARE_LT(clock.elapsed(), idleTimeout * 1000);
        else
            QCOMPARE_GE(clock.elapsed(), idleTimeout * 1000 - 1000);
        third->write(post("/signup.php", kForm));
        QByteArray received;
        while (readAnswers(received).isEmpty() && third->waitForReadyRead(10000))
            received += third->readAll();
        QCOMPARE(readAnswers(received), QByteArrayList { kSignedUp });
        const QByteArray full = "2 connections open, the most allowed: new ones wait to be "
                                "accepted\n";
        const QByteArray answered =
            QString::fromLatin1(kSignedUpLine).arg(peerOf(*third)).toUtf8() + '\n';
        if (closeOne) {
            QTRY_COMPARE(capped.output(), full + answered);
            return;
        }
        // Both held connections end idle, at about the same time: the second one's line may come
        // before or after the third client's answer. Waited for, all of them.
        const QByteArray idle =
            "dropped: no request within " + QByteArray::number(idleTimeout) + " s";
        QTRY_VERIFY2(capped.linesWith(idle) == 2 && capped.output().contains(answered),
                     capped.output().constData());
        QVERIFY2(capped.output().startsWith(full), capped.output().constData());
        QCOMPARE(capped.output().count('\n'), 4);
    }

    // The word that the endpoint is full comes each time it fills again, not only the first.
    void theFullLineComesEachTimeItFills()
    {
        Endpoint capped;
        QVERIFY(capped.start({ QStringLiteral("--max-connections"), QStringLiteral("1"),
                               QStringLiteral("--idle-timeout"), QStringLiteral("60") }));
        const QByteArray full = "1 connections open, the most allowed";
        std::unique_ptr<QSslSocket> open = connectTo(capped.port());
        QVERIFY(open->waitForEncrypted(10000));
        // Full twice: a client comes while one is open, which then leaves and lets it in.
        for (int times = 1; times <= 2; ++times) {
            std::unique_ptr<QSslSocket> waiting = connectTo(capped.port());
            QTRY_COMPARE(capped.linesWith(full), times);
            open->disconnectFromHost();
            QVERIFY(open->state() == QAbstractSocket::UnconnectedState
                    || open->waitForDisconnected(10000));
            QVERIFY(waiting->waitForEncrypted(30000));
            open = std::move(waiting);
        }
        QCOMPARE(capped.linesWith(full), 2);
    }

    // Every way a TLS handshake can end short: its one line, and no other, and meanwhile the
    // one slot of a capped endpoint is held no longer than the handshake's limit; the client
    // that waited for it is served next.
    void howAHandshakeEnds_data()
    {
        QTest::addColumn<QByteArray>("sent"); // by a client that speaks no TLS
        QTest::addColumn<bool>("leaves"); // then closes its connection
        QTest::addColumn<QString>("line"); // %1: its address and port; none when empty
        QTest::addColumn<bool>("atTheLimit"); // ended by the handshake's time limit

        const QString late = QStringLiteral("connection from %1 dropped: no TLS handshake within "
                                            "%2 s")
                                 .arg(QStringLiteral("%1"), QString::number(kHeadTimeout));
        QTest::newRow("leaves before its first byte") << QByteArray() << true << QString() << false;
        QTest::newRow("silent") << QByteArray() << false << late << true;
        QTest::newRow("half a hello")
            << QByteArray("\x16\x03\x01\x02\x00\x01", 6) << false << late << true;
        QTest::newRow("plain HTTP")
            << QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") << false
            << QStringLiteral("connection from %1 dropped: TLS handshake failed") << false;
    }

    void howAHandshakeEnds()
    {
        QFETCH(QByteArray, sent);
        QFETCH(bool, leaves);
        QFETCH(QString, line);
        QFETCH(bool, atTheLimit);

        Endpoint capped;
        QVERIFY(capped.start({ QStringLiteral("--max-connections"), QStringLiteral("1"),
                               QStringLiteral("--head-timeout"), QString::number(kHeadTimeout) }));
        QTcpSocket raw;
        raw.connectToHost(QStringLiteral("127.0.0.1"), capped.port());
        QVERIFY(raw.waitForConnected(10000));
        QElapsedTimer clock;
        clock.start();
        const QString rawPeer = peerOf(raw);
        if (!sent.isEmpty()) {
            raw.write(sent);
            QVERIFY(raw.waitForBytesWritten(10000));
        }
        if (leaves)
            raw.disconnectFromHost();
        // Waits for the one slot, then signs up.
        const std::unique_ptr<QSslSocket> next = connectTo(capped.port());
        QVERIFY(next->waitForEncrypted(30000));
        if (atTheLimit)
            QCOMPARE_GE(clock.elapsed(), kHeadTimeout * 1000 - 100);
        QTRY_COMPARE_WITH_TIMEOUT(raw.state(), QAbstractSocket::UnconnectedState, 10000);
        next->write(post("/other", "x"));
        QVERIFY(next->waitForReadyRead(10000));

        QStringList expected;
        if (!line.isEmpty())
            expected << line.arg(rawPeer);
        expected << QStringLiteral("POST /other -> 404 Not Found (from %1)").arg(peerOf(*next));
        // The listener's word that it is full: certain while the first client holds its slot to
        // the limit, a matter of timing when that client's connection ends at once.
        const QString full =
            QStringLiteral("1 connections open, the most allowed: new ones wait to be accepted");
        QTRY_VERIFY(capped.output().endsWith(expected.constLast().toUtf8() + '\n'));
        QStringList lines = QString::fromUtf8(capped.output()).split(u'\n', Qt::SkipEmptyParts);
        const qsizetype fullLines = lines.removeAll(full);
        QVERIFY(fullLines <= 1);
        if (atTheLimit)
            QCOMPARE(fullLines, 1);
        QCOMPARE(lines, expected);
    }

    // An idle connection after its answer ends at the idle time-out with no line of its own.
    void anIdleConnectionAfterItsAnswerEndsQuietly()
    {
        endpoint.output().clear();
        const std::unique_ptr<QSslSocket> socket = connectTo(endpoint.port());
        QVERIFY(socket->waitForEncrypted(10000));
        const QString peer = peerOf(*socket);
        socket->write(post("/other", "x"));
        QVERIFY(socket->waitForReadyRead(10000));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(socket->waitForDisconnected(kIdleTimeout * 1000 + 10000));
        QCOMPARE_GE(clock.elapsed(), kIdleTimeout * 1000 - 100);
        QTRY_VERIFY(endpoint.linesWith(peer.toUtf8()) > 0);
        QCOMPARE(endpoint.linesWith(peer.toUtf8()), 1);
        QCOMPARE(endpoint.linesWith("POST /other -> 404 Not Found (from " + peer.toUtf8() + ")"),
                 1);
    }

    // One connection serves 1000 requests: the last one's answer says it closes, and does.
    void aConnectionServesAThousandRequests()
    {
        constexpr int cap = 1000;
        endpoint.output().clear();
        const std::unique_ptr<QSslSocket> socket = connectTo(endpoint.port());
        QVERIFY(socket->waitForEncrypted(10000));
        const QByteArray peer = peerOf(*socket).toUtf8();
        QByteArray received;
        QByteArrayList answers;
        for (int request = 1; request <= cap; ++request) {
            socket->write(post("/other", "x"));
            while (answers.size() < request && socket->waitForReadyRead(10000)) {
                received += socket->readAll();
                answers = readAnswers(received);
            }
            QCOMPARE(answers.size(), request);
        }
        QCOMPARE(answers.value(cap - 2), QByteArray(R"(404 {"error":"Not Found"})"));
        QCOMPARE(answers.value(cap - 1), QByteArray(R"(404 close {"error":"Not Found"})"));
        QVERIFY(socket->state() == QAbstractSocket::UnconnectedState
                || socket->waitForDisconnected(5000));
        QTRY_COMPARE(endpoint.linesWith(peer), cap);
        QCOMPARE(endpoint.linesWith("POST /other -> 404 Not Found (from " + peer + ")"), cap);
    }

    // An upload at the body cap is decoded as it arrives: the endpoint's peak resident memory
    // stays far below the cap, and a sign-up meanwhile is answered before the upload ends.
    void memoryStaysUnderTheCapWhileAnUploadAtTheCapRuns()
    {
        if (qEnvironmentVariable("KORVADEL_ENDPOINT_SANITIZER") == QLatin1String("thread"))
            QSKIP("The thread sanitizer's shadow memory and pace are no measure of the endpoint's");
        Endpoint fresh;
        QVERIFY(fresh.start({}));
        const qint64 startKiB = fresh.statusKiB("VmHWM");

        const QByteArray prefix = "email=big%40example.org&pass=x&image=";
        const qint64 letters = kBodyCap - prefix.size();
        const std::unique_ptr<QSslSocket> upload = connectTo(fresh.port());
        QVERIFY(upload->waitForEncrypted(10000));
        upload->write("POST /signup.php HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: "
                      + QByteArray::number(kBodyCap) + "\r\n\r\n" + prefix);
        const QByteArray chunk(1 << 20, 'A');
        qint64 sent = 0;
        const auto topUp = [&] {
            while (sent < letters && upload->bytesToWrite() < 4 * chunk.size()) {
                const qint64 size = std::min<qint64>(chunk.size(), letters - sent);
                upload->write(chunk.constData(), size);
                sent += size;
            }
        };
        connect(upload.get(), &QSslSocket::encryptedBytesWritten, upload.get(), topUp);
        topUp();

        QTRY_VERIFY_WITH_TIMEOUT(sent >= 32 << 20, 60000);
        LogRecorder log;
        QCoro::Task<> other = signUp(fresh.port(), log.console());
        QTRY_VERIFY_WITH_TIMEOUT(other.isReady(), 30000);
        QCOMPARE(log.entries(), kSignUpLog);
        QCOMPARE_LT(sent, letters); // the upload was still on its way

        QByteArray received;
        connect(upload.get(), &QSslSocket::readyRead, upload.get(),
                [&] { received += upload->readAll(); });
        QTRY_VERIFY_WITH_TIMEOUT(!readAnswers(received).isEmpty(), 120000);
        QCOMPARE(readAnswers(received),
                 QByteArrayList { R"(200 {"email":"big@example.org","imageBytes":)"
                                  + QByteArray::number(letters * 6 / 8) + '}' });

        const qint64 peakKiB = fresh.statusKiB("VmHWM");
        qInfo("endpoint resident memory: %lld KiB at start, peak %lld KiB, now %lld KiB", startKiB,
              peakKiB, fresh.statusKiB("VmRSS"));
        QVERIFY(startKiB > 0);
        QCOMPARE_LT(peakKiB, (kBodyCap >> 10) + 32 * 1024);
        QTRY_COMPARE(fresh.linesWith("POST /signup.php -> 200 email="), 2);
        QVERIFY(!fresh.everything().contains("secret"));
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TestSignupEndpoint test;
    return testPlatform::testsEnded(QTest::qExec(&test, argc, argv));
}

#include "test_signup_endpoint.moc"
