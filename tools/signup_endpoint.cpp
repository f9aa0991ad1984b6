// A local HTTPS sign-up endpoint for development and tests, on cpp-httplib: POST /signup.php
// takes the form fields email, pass and image (Base64), reads them as they arrive, and answers
// with a small JSON object. One line per answer, and one per connection dropped without one,
// goes to standard output; the password is never printed.

#include "connection_guard.h"
#include "runtime/console_log.h"
#include "signup_form.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <sys/socket.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::uint64_t maxBodyBytes = std::uint64_t(256) << 20;

QString reasonPhrase(int status)
{
    switch (status) {
    case 400:
        return QStringLiteral("Bad Request");
    case 404:
        return QStringLiteral("Not Found");
    case 405:
        return QStringLiteral("Method Not Allowed");
    case 408:
        return QStringLiteral("Request Timeout");
    case 411:
        return QStringLiteral("Length Required");
    case 413:
        return QStringLiteral("Content Too Large");
    case 414:
        return QStringLiteral("URI Too Long");
    case 416:
        return QStringLiteral("Range Not Satisfiable");
    case 431:
        return QStringLiteral("Request Header Fields Too Large");
    default:
        return QStringLiteral("Error %1").arg(status);
    }
}

// What a refusal says in its line besides the JSON error, and what a 200 says; set by the
// handler on the connection's thread and taken by the logger once the answer went out.
thread_local QString t_detail;

// Sets the answer, and the detail of its line. A closing answer ends the connection once it has
// been written: its content provider reports a failure after the last byte, which is how
// cpp-httplib 0.11 lets a handler end a connection whose request it did not read whole.
void answer(httplib::Response &res, const tools::Outcome &outcome, bool close)
{
    QJsonObject json;
    if (outcome.status == 200) {
        json.insert(QStringLiteral("email"), outcome.email);
        json.insert(QStringLiteral("imageBytes"), qint64(outcome.imageBytes));
        t_detail =
            QStringLiteral("email=%1 image=%2 bytes").arg(outcome.email).arg(outcome.imageBytes);
    } else {
        json.insert(QStringLiteral("error"), outcome.error);
        t_detail = outcome.error;
        if (!outcome.email.isNull())
            t_detail += QStringLiteral(", email=") + outcome.email;
    }
    res.status = outcome.status;
    if (outcome.status == 405)
        res.set_header("Allow", "POST");
    const QByteArray body = QJsonDocument(json).toJson(QJsonDocument::Compact);
    const char *type = "application/json; charset=utf-8";
    if (!close) {
        res.set_content(body.constData(), size_t(body.size()), type);
        return;
    }
    res.set_header("Connection", "close");
    res.set_content_provider(size_t(body.size()), type,
                             [body](size_t offset, size_t length, httplib::DataSink &sink) {
                                 sink.write(body.constData() + offset, length);
                                 return false;
                             });
}

// RFC 7230 3.2: names and values of header fields hold no control characters but tabs.
bool cleanHeaders(const httplib::Request &req)
{
    const auto clean = [](const std::string &text) {
        for (const char c : text)
            if ((uchar(c) < 0x20 && c != '\t') || c == 0x7f)
                return false;
        return true;
    };
    for (const auto &[name, value] : req.headers)
        if (!clean(name) || !clean(value))
            return false;
    return true;
}

// What is decided from a request's head alone, in the order the endpoint has always checked.
struct Verdict
{
    int status = 0; // 0: a sign-up form to read
    QString reason;
    bool readBody = false; // read the body (and drop it, for a refusal) before answering
    bool close = false; // a body may follow that will not be read: the connection ends
};

Verdict judge(const httplib::Request &req)
{
    const std::size_t lengths = req.get_header_value_count("Content-Length");
    bool lengthOk = true;
    std::uint64_t length = 0;
    for (std::size_t i = 0; i < lengths; ++i) {
        const std::string value = req.get_header_value("Content-Length", i);
        std::uint64_t parsed = 0;
        lengthOk = lengthOk && !value.empty() && value.size() <= 19;
        for (const char c : value) {
            lengthOk = lengthOk && c >= '0' && c <= '9';
            parsed = parsed * 10 + std::uint64_t(c - '0');
        }
        lengthOk = lengthOk && (i == 0 || parsed == length);
        length = parsed;
    }
    const bool chunked = req.has_header("Transfer-Encoding");
    if (!cleanHeaders(req))
        return { 400, QStringLiteral("A header holds a control character"), false, true };
    if (chunked)
        return { 411, QStringLiteral("Length Required"), false, true };
    if (!lengthOk)
        return { 400, QStringLiteral("The Content-Length is not one whole number"), false, true };
    if (length > maxBodyBytes)
        return { 413, QStringLiteral("Content Too Large"), false, true };

    // cpp-httplib reads bodies for these methods only, and never one it would have to
    // decompress or split as multipart: such bodies are not read, and end the connection.
    const bool bodyMethod = req.method == "POST" || req.method == "PUT" || req.method == "PATCH"
        || req.method == "DELETE";
    const std::string encoding = req.get_header_value("Content-Encoding");
    const bool encoded = !encoding.empty() && encoding != "identity";
    const bool readable = bodyMethod && !encoded && !req.is_multipart_form_data();
    const bool hasBody = length > 0 || (lengths == 0 && (bodyMethod || req.method == "PRI"));
    const auto refuse = [&](int status, const QString &reason) {
        const bool read = hasBody && readable && lengths > 0;
        return Verdict { status, reason, read, hasBody && !read };
    };

    const std::string path = req.target.substr(0, req.target.find('?'));
    if (path != "/signup.php")
        return refuse(404, QStringLiteral("Not Found"));
    if (req.method != "POST")
        return refuse(405, QStringLiteral("Method Not Allowed"));
    // Without a length the rest of the stream cannot be framed: the connection ends here.
    if (lengths == 0)
        return { 411, QStringLiteral("Length Required"), false, true };
    if (encoded)
        return { 400, QStringLiteral("The body has a Content-Encoding"), false, true };
    if (!readable)
        return { 400, QStringLiteral("The form is not application/x-www-form-urlencoded"), false,
                 true };
    return { 0, {}, true, false };
}

void readBody(const httplib::Request &req, httplib::Response &res,
              const httplib::ContentReader &read)
{
    const Verdict verdict = judge(req);
    tools::SignupForm form;
    const bool whole = read([&](const char *data, size_t length) {
        if (verdict.status == 0)
            form.feed({ data, length });
        return true;
    });
    if (!whole)
        return answer(res, tools::refused(408, QStringLiteral("The body stopped arriving")), true);
    answer(res, verdict.status ? tools::refused(verdict.status, verdict.reason) : form.finish(),
           false);
}

void logAnswer(const httplib::Request &req, const httplib::Response &res)
{
    const QString detail = std::exchange(t_detail, {});
    if (!tools::ConnectionGuard::answered(req, res.get_header_value("Connection") == "close"))
        return;
    const QString request = req.method.empty()
        ? QStringLiteral("(no valid request line)")
        : QString::fromStdString(req.method + ' ' + req.target);
    runtime::consoleLog(
        tools::printable(QStringLiteral("%1 -> %2 %3 (from %4)")
                             .arg(request)
                             .arg(res.status)
                             .arg(detail.isEmpty() ? reasonPhrase(res.status) : detail)
                             .arg(QString::fromStdString(tools::ConnectionGuard::peer()))));
}

QString tlsError()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// The server's TLS context: the certificate chain and key of scripts/certs.sh, TLS 1.2 or later.
bool setUpTls(SSL_CTX &tls, const QString &certFile, const QString &keyFile, QString &error)
{
    SSL_CTX_set_options(&tls, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_min_proto_version(&tls, TLS1_2_VERSION);
    // An encrypted key is refused instead of asked for on the terminal.
    SSL_CTX_set_default_passwd_cb(&tls, [](char *, int, int, void *) { return 0; });
    if (SSL_CTX_use_certificate_chain_file(&tls, qPrintable(certFile)) != 1) {
        error = QStringLiteral("No PEM certificate in %1 (%2)").arg(certFile, tlsError());
        return false;
    }
    if (SSL_CTX_use_PrivateKey_file(&tls, qPrintable(keyFile), SSL_FILETYPE_PEM) != 1) {
        error =
            QStringLiteral("No unencrypted PEM private key in %1 (%2)").arg(keyFile, tlsError());
        return false;
    }
    if (SSL_CTX_check_private_key(&tls) != 1) {
        error = QStringLiteral("The key in %1 is not the certificate's").arg(keyFile);
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("korvadel-signup-endpoint"));
    // A client gone while its answer is written must not end the process.
    std::signal(SIGPIPE, SIG_IGN);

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
    const int port = number(portOption, 0, 65535);
    tools::ConnectionGuard::Limits limits;
    limits.headTimeout = std::chrono::seconds(number(headOption, 1, 3600));
    limits.idleTimeout = std::chrono::seconds(number(idleOption, 1, 3600));
    limits.maxConnections = number(connectionsOption, 1, 4096);
    if (!options.isSet(certOption) || !options.isSet(keyOption)) {
        std::fprintf(stderr, "--cert and --key are required (scripts/certs.sh creates them)\n");
        return 2;
    }

    QString tlsProblem;
    httplib::SSLServer server([&](SSL_CTX &tls) {
        return setUpTls(tls, options.value(certOption), options.value(keyOption), tlsProblem);
    });
    if (!server.is_valid()) {
        std::fprintf(stderr, "%s\n", qPrintable(tlsProblem));
        return 2;
    }

    tools::ConnectionGuard(limits, [](const std::string &line) {
        runtime::consoleLog(QString::fromStdString(line));
    }).install(server);
    server.set_payload_max_length(maxBodyBytes);
    server.set_keep_alive_max_count(1000);
    server.set_tcp_nodelay(true);
    // Not the library's default SO_REUSEPORT, which would let a second endpoint share the port.
    int listener = -1;
    server.set_socket_options([&listener](socket_t socket) {
        const int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        listener = socket;
    });

    // The head decides first: what is refused from it is answered before any body is read.
    server.set_expect_100_continue_handler([](const httplib::Request &req, httplib::Response &res) {
        tools::ConnectionGuard::headComplete();
        const Verdict verdict = judge(req);
        if (verdict.status == 0)
            return 100;
        // The client holds its body back for this answer, but may send it all the same.
        answer(res, tools::refused(verdict.status, verdict.reason), true);
        return verdict.status;
    });
    server.set_pre_routing_handler([](const httplib::Request &req, httplib::Response &res) {
        tools::ConnectionGuard::headComplete();
        const Verdict verdict = judge(req);
        if (verdict.readBody)
            return httplib::Server::HandlerResponse::Unhandled;
        answer(res, tools::refused(verdict.status, verdict.reason), verdict.close);
        return httplib::Server::HandlerResponse::Handled;
    });
    // Every path: the handler itself answers 404 and 405, after reading the body.
    const std::string anyPath = R"([\s\S]*)";
    server.Post(anyPath, readBody);
    server.Put(anyPath, readBody);
    server.Patch(anyPath, readBody);
    server.Delete(anyPath, readBody);
    // The answers cpp-httplib makes itself (a malformed head, say) are JSON too, and end the
    // connection.
    server.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request &, httplib::Response &res) {
            if (!res.body.empty() || res.content_provider_)
                return httplib::Server::HandlerResponse::Handled;
            if (const auto refusal = tools::ConnectionGuard::headRefusal()) {
                QString why = QString::fromStdString(refusal->reason);
                why[0] = why[0].toUpper();
                answer(res, tools::refused(refusal->status, why), true);
            } else
                answer(res, tools::refused(res.status, reasonPhrase(res.status)), true);
            return httplib::Server::HandlerResponse::Handled;
        }));
    server.set_exception_handler(
        [](const httplib::Request &, httplib::Response &res, std::exception_ptr error) {
            QString what = QStringLiteral("unknown exception");
            try {
                std::rethrow_exception(error);
            } catch (const std::exception &e) {
                what = QString::fromLocal8Bit(e.what());
            } catch (...) { }
            answer(res, tools::refused(500, QStringLiteral("Internal Server Error")), true);
            t_detail = QStringLiteral("Internal Server Error: ") + what;
        });
    // One Connection header, and no Keep-Alive beside it.
    server.set_post_routing_handler([](const httplib::Request &, httplib::Response &res) {
        if (!res.has_header("Connection"))
            return;
        res.headers.erase("Connection");
        res.headers.erase("Keep-Alive");
        res.set_header("Connection", "close");
    });
    server.set_logger(logAnswer);

    errno = 0;
    const int boundPort = port == 0              ? server.bind_to_any_port("127.0.0.1")
        : server.bind_to_port("127.0.0.1", port) ? port
                                                 : -1;
    if (boundPort <= 0) {
        const int error = errno;
        std::fprintf(stderr, "Cannot listen on 127.0.0.1:%d: %s\n", port,
                     error ? std::strerror(error) : "the address is not available");
        return 1;
    }
    // Many clients may connect at once; the library's backlog of 5 would drop their first SYNs.
    ::listen(listener, 256);
    runtime::consoleLog(
        QStringLiteral("Listening on https://127.0.0.1:%1/signup.php").arg(boundPort));
    return server.listen_after_bind() ? 0 : 1;
}
