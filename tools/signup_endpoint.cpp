// A local HTTPS sign-up endpoint for development and tests (signup_server.h): the command line,
// the TLS context, then the server.

#include "runtime/errors.h"
#include "runtime/regular_file.h"
#include "signup_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <optional>

#include <cstdio>
#include <cstdlib>
#include <memory>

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
    QCommandLineOption portOption(QStringLiteral("port"),
                                  QStringLiteral("Port to listen on (0: any free port)."),
                                  QStringLiteral("port"), QStringLiteral("8443"));
    QCommandLineOption certOption(QStringLiteral("cert"),
                                  QStringLiteral("Server certificate chain (PEM)."),
                                  QStringLiteral("file"));
    QCommandLineOption keyOption(QStringLiteral("key"),
                                 QStringLiteral("The certificate's private key (PEM)."),
                                 QStringLiteral("file"));
    QCommandLineOption headOption(
        QStringLiteral("head-timeout"),
        QStringLiteral("Seconds for the TLS handshake, and for a request's head from its first "
                       "byte; also the longest a read or a write may wait."),
        QStringLiteral("seconds"), QStringLiteral("5"));
    QCommandLineOption idleOption(
        QStringLiteral("idle-timeout"),
        QStringLiteral("Seconds a connection may wait for its next request."),
        QStringLiteral("seconds"), QStringLiteral("5"));
    QCommandLineOption connectionsOption(
        QStringLiteral("max-connections"),
        QStringLiteral("Connections served at once; the next ones wait to be accepted."),
        QStringLiteral("count"), QStringLiteral("256"));
    // --help shows what an option left out stands for.
    for (QCommandLineOption *option : { &portOption, &headOption, &idleOption, &connectionsOption })
        option->setDescription(
            QStringLiteral("%1 Default: %2.")
                .arg(option->description(), option->defaultValues().join(QStringLiteral(", "))));
    options.addOptions(
        { portOption, certOption, keyOption, headOption, idleOption, connectionsOption });
    // Not process(), which ends with status 1 on an option it does not know: every bad argument
    // is status 2.
    if (!options.parse(app.arguments())) {
        std::fprintf(stderr, "%s\n", qPrintable(options.errorText()));
        std::exit(2);
    }
    if (options.isSet(QStringLiteral("help")))
        options.showHelp(0);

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

// The whole of a regular file; anything else (a named pipe, a device, a folder) is refused at
// once rather than waited on. Null, and why in error, when it cannot be read.
std::optional<QByteArray> regularFileBytes(const QString &path, QString &error)
{
    try {
        runtime::RegularFile file(path);
        QByteArray bytes(file.size(), Qt::Uninitialized);
        file.readExactly(bytes.data(), bytes.size());
        return bytes;
    } catch (const runtime::Error &failure) {
        error = QString::fromUtf8(failure.what());
        return std::nullopt;
    }
}

// A memory BIO over bytes, which must outlive it.
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
Bio memoryBio(const QByteArray &bytes)
{
    return Bio(BIO_new_mem_buf(bytes.constData(), int(bytes.size())), &BIO_free);
}

// A PEM certificate chain, the server's certificate first, put into tls.
bool useCertificateChain(SSL_CTX *tls, const QByteArray &pem)
{
    const Bio bio = memoryBio(pem);
    if (!bio)
        return false;
    X509 *certificate = PEM_read_bio_X509_AUX(bio.get(), nullptr, nullptr, nullptr);
    const bool used = certificate && SSL_CTX_use_certificate(tls, certificate) == 1;
    X509_free(certificate);
    if (!used || SSL_CTX_clear_chain_certs(tls) != 1)
        return false;
    while (X509 *issuer = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        if (SSL_CTX_add0_chain_cert(tls, issuer) != 1) {
            X509_free(issuer);
            return false;
        }
    }
    // The end of the file, and nothing else, ends the chain.
    const unsigned long last = ERR_peek_last_error();
    if (ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE) {
        ERR_clear_error();
        return true;
    }
    return false;
}

// An unencrypted PEM private key put into tls: an encrypted one is refused instead of asked for
// on the terminal.
bool usePrivateKey(SSL_CTX *tls, const QByteArray &pem)
{
    const Bio bio = memoryBio(pem);
    if (!bio)
        return false;
    EVP_PKEY *key = PEM_read_bio_PrivateKey(
        bio.get(), nullptr, [](char *, int, int, void *) { return 0; }, nullptr);
    const bool used = key && SSL_CTX_use_PrivateKey(tls, key) == 1;
    EVP_PKEY_free(key);
    return used;
}

// The server's TLS context: the certificate chain and key of scripts/certs.sh, TLS 1.2 or later;
// null, and why in error, when the files do not give one. Both are read as regular files only.
SSL_CTX *tlsContext(const QString &certFile, const QString &keyFile, QString &error)
{
    const std::optional<QByteArray> certificates = regularFileBytes(certFile, error);
    if (!certificates)
        return nullptr;
    const std::optional<QByteArray> key = regularFileBytes(keyFile, error);
    if (!key)
        return nullptr;
    SSL_CTX *tls = SSL_CTX_new(TLS_server_method());
    if (!tls) {
        error = QStringLiteral("No TLS context (%1)").arg(tlsError());
        return nullptr;
    }
    SSL_CTX_set_options(tls, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_min_proto_version(tls, TLS1_2_VERSION);
    if (!useCertificateChain(tls, *certificates))
        error = QStringLiteral("No PEM certificate in %1 (%2)").arg(certFile, tlsError());
    else if (!usePrivateKey(tls, *key))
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
