// A local HTTPS sign-up endpoint for development and tests (signup_server.h): the command line,
// the TLS context, then the server.

#include "signup_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <cstdlib>

namespace {

struct Settings
{
    quint16 port = 0;
    QString certFile;
    QString keyFile;
    tools::Limits limits;
};

// What the command line asks for; a value it cannot take ends the program with status 2.
Settings readCommandLine(const QCoreApplication &app)
{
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
    const QCommandLineOption headOption(
        QStringLiteral("head-timeout"),
        QStringLiteral("Seconds for the TLS handshake, and for a request's head from its first "
                       "byte; also the longest a read or a write may wait."),
        QStringLiteral("seconds"), QStringLiteral("5"));
    const QCommandLineOption idleOption(
        QStringLiteral("idle-timeout"),
        QStringLiteral("Seconds a connection may wait for its next request."),
        QStringLiteral("seconds"), QStringLiteral("5"));
    const QCommandLineOption connectionsOption(
        QStringLiteral("max-connections"),
        QStringLiteral("Connections served at once; the next ones wait to be accepted."),
        QStringLiteral("count"), QStringLiteral("256"));
    options.addOptions(
        { portOption, certOption, keyOption, headOption, idleOption, connectionsOption });
    options.process(app);

    const auto number = [&](const QCommandLineOption &option, uint least, uint most) {
        bool ok = false;
        const uint value = options.value(option).toUInt(&ok);
        if (ok && value >= least && value <= most)
            return int(value);
        std::fprintf(stderr, "--%s takes a whole number from %u to %u, not %s\n",
                     qPrintable(option.names().constFirst()), least, most,
                     qPrintable(options.value(option)));
        std::exit(2);
    };
    Settings settings;
    settings.port = quint16(number(portOption, 0, 65535));
    settings.limits.headTimeout = std::chrono::seconds(number(headOption, 1, 3600));
    settings.limits.idleTimeout = std::chrono::seconds(number(idleOption, 1, 3600));
    settings.limits.maxConnections = number(connectionsOption, 1, 4096);
    if (!options.isSet(certOption) || !options.isSet(keyOption)) {
        std::fprintf(stderr, "--cert and --key are required (scripts/certs.sh creates them)\n");
        std::exit(2);
    }
    settings.certFile = options.value(certOption);
    settings.keyFile = options.value(keyOption);
    return settings;
}

QString tlsError()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// The server's TLS context: the certificate chain and key of scripts/certs.sh, TLS 1.2 or later;
// null, and why in error, when the files do not give one.
SSL_CTX *tlsContext(const QString &certFile, const QString &keyFile, QString &error)
{
    SSL_CTX *tls = SSL_CTX_new(TLS_server_method());
    if (!tls) {
        error = QStringLiteral("No TLS context (%1)").arg(tlsError());
        return nullptr;
    }
    SSL_CTX_set_options(tls, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_min_proto_version(tls, TLS1_2_VERSION);
    // An encrypted key is refused instead of asked for on the terminal.
    SSL_CTX_set_default_passwd_cb(tls, [](char *, int, int, void *) { return 0; });
    if (SSL_CTX_use_certificate_chain_file(tls, qPrintable(certFile)) != 1)
        error = QStringLiteral("No PEM certificate in %1 (%2)").arg(certFile, tlsError());
    else if (SSL_CTX_use_PrivateKey_file(tls, qPrintable(keyFile), SSL_FILETYPE_PEM) != 1)
        error =
            QStringLiteral("No unencrypted PEM private key in %1 (%2)").arg(keyFile, tlsError());
    else if (SSL_CTX_check_private_key(tls) != 1)
        error = QStringLiteral("The key in %1 is not the certificate's").arg(keyFile);
    else
        return tls;
    SSL_CTX_free(tls);
    return nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("korvadel-signup-endpoint"));
    const Settings settings = readCommandLine(app);

    QString error;
    SSL_CTX *tls = tlsContext(settings.certFile, settings.keyFile, error);
    if (!tls) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 2;
    }
    return tools::serveSignups(tls, settings.limits, settings.port);
}
