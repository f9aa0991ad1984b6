// The local sign-up endpoint (tools/), run as its own process the way scripts/run.sh runs it.

#include "signup/inscription.h"
#include "support/log_recorder.h"
#include "support/tls_server.h"

#include <QCoro/QCoroTask>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslSocket>
#include <QTest>

namespace {

const QByteArray kForm = "email=ana%40example.org&pass=secret+word&image=aGVsbG8%3D";

QByteArray post(const QByteArray &target, const QByteArray &body,
                const QByteArray &extraHeaders = {})
{
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders
        + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QByteArray answer(const QByteArray &status, const QByteArray &json,
                  const QByteArray &extraHeaders = {})
{
    return "HTTP/1.1 " + status + "\r\nContent-Type: application/json; charset=utf-8\r\n"
        + extraHeaders + "Content-Length: " + QByteArray::number(json.size()) + "\r\n\r\n" + json;
}

} // namespace

class TestSignupEndpoint : public QObject
{
    Q_OBJECT

    QProcess endpoint;
    QByteArray output;
    quint16 port = 0;

    // Sends raw bytes on a new TLS connection that trusts only the test CA; gives what comes
    // back once `expected` bytes have arrived or the endpoint closed the connection.
    QByteArray exchange(const QByteArray &request, qsizetype expected)
    {
        QSslSocket socket;
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(QSslCertificate::fromPath(TestCertificates::trusted().caFile()));
        socket.setSslConfiguration(tls);
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        if (!socket.waitForEncrypted(10000))
            return "no TLS connection: " + socket.errorString().toUtf8();
        socket.write(request);
        QByteArray received;
        while (received.size() < expected && socket.waitForReadyRead(10000))
            received += socket.readAll();
        return received;
    }

private Q_SLOTS:
    void initTestCase()
    {
        const TestCertificates &certificates = TestCertificates::trusted();
        connect(&endpoint, &QProcess::readyReadStandardOutput, this,
                [this] { output += endpoint.readAllStandardOutput(); });
        endpoint.start(QStringLiteral(KORVADEL_ENDPOINT),
                       { QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--cert"),
                         certificates.certificateFile(), QStringLiteral("--key"),
                         certificates.keyFile() });
        QTRY_VERIFY(output.contains('\n'));
        const QRegularExpressionMatch listening =
            QRegularExpression(
                QStringLiteral("^Listening on https://127\\.0\\.0\\.1:(\\d+)/signup\\.php\n$"))
                .match(QString::fromUtf8(output));
        QVERIFY2(listening.hasMatch(), output.constData());
        port = listening.captured(1).toUShort();
        output.clear();
    }

    void cleanupTestCase()
    {
        // One line per request, and the password in none of them.
        QVERIFY(!output.isEmpty());
        QVERIFY2(!output.contains("secret"), output.constData());
        endpoint.terminate();
        QVERIFY(endpoint.waitForFinished(10000));
    }

    void answers_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<QByteArray>("line");

        QTest::newRow("sign-up")
            << post("/signup.php", kForm)
            << answer("200 OK", R"({"email":"ana@example.org","imageBytes":5})")
            << QByteArray("POST /signup.php -> 200 email=ana@example.org image=5 bytes");
        QTest::newRow("empty fields and picture")
            << post("/signup.php", "email=&pass=&image=")
            << answer("200 OK", R"({"email":"","imageBytes":0})")
            << QByteArray("POST /signup.php -> 200 email= image=0 bytes");
        QTest::newRow("a field missing")
            << post("/signup.php", "email=a&pass=b")
            << answer("400 Bad Request", R"({"error":"The field image is missing"})")
            << QByteArray("POST /signup.php -> 400");
        QTest::newRow("a field twice")
            << post("/signup.php", "email=a&pass=b&image=&email=c")
            << answer("400 Bad Request", R"({"error":"The field email is given twice"})")
            << QByteArray("POST /signup.php -> 400");
        QTest::newRow("picture not Base64")
            << post("/signup.php", "email=a&pass=b&image=%2A%2A")
            << answer("400 Bad Request", R"({"error":"The image is not valid Base64"})")
            << QByteArray("POST /signup.php -> 400 email=a");
        QTest::newRow("a cut percent escape")
            << post("/signup.php", "email=a%4&pass=b&image=")
            << answer("400 Bad Request", R"({"error":"The form is not validly encoded"})")
            << QByteArray("POST /signup.php -> 400");
        QTest::newRow("a line break in the e-mail stays on its line")
            << post("/signup.php", "email=a%0Afake&pass=b&image=")
            << answer("200 OK", R"({"email":"a\nfake","imageBytes":0})")
            << QByteArray("POST /signup.php -> 200 email=a\xEF\xBF\xBD"
                          "fake image=0 bytes");
        QTest::newRow("another path")
            << post("/other", kForm) << answer("404 Not Found", R"({"error":"Not Found"})")
            << QByteArray("POST /other -> 404");
        QTest::newRow("GET") << QByteArray("GET /signup.php HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                             << answer("405 Method Not Allowed",
                                       R"({"error":"Method Not Allowed"})", "Allow: POST\r\n")
                             << QByteArray("GET /signup.php -> 405");
        QTest::newRow("no Content-Length")
            << QByteArray("POST /signup.php HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            << answer("411 Length Required", R"({"error":"Length Required"})",
                      "Connection: close\r\n")
            << QByteArray("POST /signup.php -> 411");
        QTest::newRow("chunked") << QByteArray(
            "POST /signup.php HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: "
            "chunked\r\n\r\n0\r\n\r\n")
                                 << answer("411 Length Required", R"({"error":"Length Required"})",
                                           "Connection: close\r\n")
                                 << QByteArray();
        QTest::newRow("two requests in one write, answered in order")
            << post("/other", "x") + post("/signup.php", kForm)
            << answer("404 Not Found", R"({"error":"Not Found"})")
                + answer("200 OK", R"({"email":"ana@example.org","imageBytes":5})")
            << QByteArray("POST /other -> 404\nPOST /signup.php -> 200 email=ana@example.org "
                          "image=5 bytes");
        QTest::newRow("expecting 100-continue")
            << post("/signup.php", kForm, "Expect: 100-continue\r\n")
            << "HTTP/1.1 100 Continue\r\n\r\n"
                + answer("200 OK", R"({"email":"ana@example.org","imageBytes":5})")
            << QByteArray("POST /signup.php -> 200 email=ana@example.org image=5 bytes");
    }

    void answers()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, expected);
        QFETCH(QByteArray, line);

        output.clear();
        QCOMPARE(exchange(request, expected.size()), expected);
        if (!line.isEmpty())
            QTRY_COMPARE(output, line + '\n');
        else
            QCOMPARE(output, QByteArray());
    }

    void signUpThroughTheExchange()
    {
        LogRecorder log;
        const QByteArray picture(3 * 1024 * 1024 + 1, '\x7f');
        QCoro::Task<> signUp = signup::inscription(
            QStringLiteral("zoé@example.org"), QStringLiteral("secret word"), picture.toBase64(),
            { QStringLiteral("127.0.0.1:%1").arg(port), TestCertificates::trusted().caFile() });
        QTRY_VERIFY_WITH_TIMEOUT(signUp.isReady(), 60000);
        QCOMPARE(log.entries(),
                 QStringList({ "{email: zoé@example.org, imageBytes: 3145729}", "200" }));
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TestSignupEndpoint test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_signup_endpoint.moc"
