// A local HTTPS sign-up endpoint for development and tests: POST /signup.php takes the form
// fields email, pass and image (Base64), checks them, and answers with a small JSON object.
// One line per request goes to standard output; the password is never printed.

#include "https_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>
#include <QSslKey>

#include <cstdio>
#include <map>

namespace {

void printLine(const QString &text)
{
    QByteArray line = text.toUtf8();
    line.append('\n');
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

// Control characters from the client would forge lines of their own in the output.
QString printable(QString text)
{
    for (QChar &c : text)
        if (c.category() == QChar::Other_Control)
            c = QChar::ReplacementCharacter;
    return text;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// application/x-www-form-urlencoded decoding of one name or value: '+' is a space and %XX a
// byte; a '%' without two hexadecimal digits makes the whole form malformed.
std::optional<QByteArray> formDecode(QByteArrayView encoded)
{
    QByteArray decoded(encoded.size(), Qt::Uninitialized);
    char *out = decoded.data();
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        if (c == '+') {
            *out++ = ' ';
        } else if (c != '%') {
            *out++ = c;
        } else {
            const int high = i + 2 < encoded.size() ? hexValue(encoded[i + 1]) : -1;
            const int low = high >= 0 ? hexValue(encoded[i + 2]) : -1;
            if (low < 0)
                return std::nullopt;
            *out++ = char(high * 16 + low);
            i += 2;
        }
    }
    decoded.truncate(out - decoded.constData());
    return decoded;
}

struct Outcome
{
    int status;
    QString error;
    QString email;
    qsizetype imageBytes = -1;
};

Outcome refused(int status, const QString &why, const QString &email = {})
{
    return { status, why, email, -1 };
}

Outcome signUp(const tools::HttpRequest &request)
{
    const qsizetype query = request.target.indexOf('?');
    const QByteArray path = query < 0 ? request.target : request.target.first(query);
    if (path != "/signup.php")
        return refused(404, QStringLiteral("Not Found"));
    if (request.method != "POST")
        return refused(405, QStringLiteral("Method Not Allowed"));
    if (!request.header("Content-Length"))
        return refused(411, QStringLiteral("Length Required"));

    std::map<QByteArray, QByteArray> fields;
    const QByteArrayView body(request.body);
    for (qsizetype start = 0; start <= body.size();) {
        const qsizetype ampersand = body.indexOf('&', start);
        const QByteArrayView pair =
            body.sliced(start, (ampersand < 0 ? body.size() : ampersand) - start);
        start = ampersand < 0 ? body.size() + 1 : ampersand + 1;
        const qsizetype equals = pair.indexOf('=');
        const std::optional<QByteArray> name = formDecode(equals < 0 ? pair : pair.first(equals));
        const std::optional<QByteArray> value =
            formDecode(equals < 0 ? QByteArrayView() : pair.sliced(equals + 1));
        if (!name || !value)
            return refused(400, QStringLiteral("The form is not validly encoded"));
        if (!fields.try_emplace(*name, *value).second)
            return refused(400,
                           QStringLiteral("The field %1 is given twice")
                               .arg(printable(QString::fromUtf8(*name))));
    }
    for (const char *name : { "email", "pass", "image" })
        if (!fields.contains(name))
            return refused(400, QStringLiteral("The field %1 is missing").arg(QLatin1String(name)));

    const QString email = QString::fromUtf8(fields["email"]);
    const QByteArray::FromBase64Result image =
        QByteArray::fromBase64Encoding(fields["image"], QByteArray::AbortOnBase64DecodingErrors);
    if (!image)
        return refused(400, QStringLiteral("The image is not valid Base64"), email);
    return { 200, {}, email, image.decoded.size() };
}

tools::HttpAnswer answer(const tools::HttpRequest &request)
{
    const Outcome outcome = signUp(request);
    QJsonObject json;
    if (outcome.status == 200) {
        json.insert(QStringLiteral("email"), outcome.email);
        json.insert(QStringLiteral("imageBytes"), qint64(outcome.imageBytes));
    } else {
        json.insert(QStringLiteral("error"), outcome.error);
    }
    tools::HttpHeaders headers { { "Content-Type", "application/json; charset=utf-8" } };
    if (outcome.status == 405)
        headers.append({ QByteArrayLiteral("Allow"), QByteArrayLiteral("POST") });
    // Without a length the rest of the stream cannot be framed: the connection ends here.
    const bool close = outcome.status == 411;
    if (close)
        headers.append({ QByteArrayLiteral("Connection"), QByteArrayLiteral("close") });

    QString line = QString::fromUtf8(request.method + ' ' + request.target) + QStringLiteral(" -> ")
        + QString::number(outcome.status);
    if (outcome.status == 200 || !outcome.email.isNull())
        line += QStringLiteral(" email=") + outcome.email;
    if (outcome.imageBytes >= 0)
        line += QStringLiteral(" image=%1 bytes").arg(outcome.imageBytes);
    printLine(printable(line));

    return { tools::httpResponse(outcome.status, headers,
                                 QJsonDocument(json).toJson(QJsonDocument::Compact)),
             close };
}

QSslKey readKey(const QByteArray &pem)
{
    for (QSsl::KeyAlgorithm algorithm : { QSsl::Ec, QSsl::Rsa, QSsl::Dsa }) {
        QSslKey key(pem, algorithm, QSsl::Pem);
        if (!key.isNull())
            return key;
    }
    return {};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("korvadel-signup-endpoint"));

    QCommandLineParser options;
    options.setApplicationDescription(
        QStringLiteral("A local HTTPS sign-up endpoint on 127.0.0.1 (POST /signup.php). "
                       "scripts/certs.sh creates a certificate for it."));
    options.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Port to listen on (0: any free port)."),
                                        QStringLiteral("port"), QStringLiteral("8443"));
    const QCommandLineOption certOption(QStringLiteral("cert"),
                                        QStringLiteral("Server certificate chain (PEM)."),
                                        QStringLiteral("file"));
    const QCommandLineOption keyOption(QStringLiteral("key"),
                                       QStringLiteral("The certificate's private key (PEM)."),
                                       QStringLiteral("file"));
    options.addOptions({ portOption, certOption, keyOption });
    options.process(app);

    bool portOk = false;
    const uint port = options.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535) {
        std::fprintf(stderr, "Not a port number: %s\n", qPrintable(options.value(portOption)));
        return 2;
    }
    if (!options.isSet(certOption) || !options.isSet(keyOption)) {
        std::fprintf(stderr, "--cert and --key are required (scripts/certs.sh creates them)\n");
        return 2;
    }
    const QList<QSslCertificate> chain =
        QSslCertificate::fromPath(options.value(certOption), QSsl::Pem);
    if (chain.isEmpty()) {
        std::fprintf(stderr, "No PEM certificate in %s\n", qPrintable(options.value(certOption)));
        return 2;
    }
    QFile keyFile(options.value(keyOption));
    if (!keyFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "Cannot read %s: %s\n", qPrintable(keyFile.fileName()),
                     qPrintable(keyFile.errorString()));
        return 2;
    }
    const QSslKey key = readKey(keyFile.readAll());
    if (key.isNull()) {
        std::fprintf(stderr, "No unencrypted PEM private key in %s\n",
                     qPrintable(keyFile.fileName()));
        return 2;
    }

    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(key);
    tls.setAllowedNextProtocols({ QByteArrayLiteral("http/1.1") });

    tools::HttpsServer server(
        tls, [](const tools::HttpRequest &request, const tools::HttpsServer::Reply &reply) {
            reply(answer(request));
        });
    if (!server.listen(QHostAddress::LocalHost, quint16(port))) {
        std::fprintf(stderr, "Cannot listen on 127.0.0.1:%u: %s\n", port,
                     qPrintable(server.errorString()));
        return 1;
    }
    printLine(QStringLiteral("Listening on https://127.0.0.1:%1/signup.php").arg(server.port()));
    return app.exec();
}
