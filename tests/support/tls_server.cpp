/*
 * Reads PEM files from disk into a TLS configuration and serves scripted answers looked up by
 * request path. A request is tried twice: its head against m_headAnswers, then, if nothing
 * matched, the whole request in respond(), which falls back to a 404. Either way it is recorded
 * and signalled once, before its answer goes out. While answers are held, respond() queues them in
 * m_waiting and releaseAnswers() sends them. An unreadable file, a failed OpenSSL start or a
 * failed listen ends the process through qFatal.
 */
#include "tls_server.h"

#include "runtime/platform.h"

#include <QFile>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslKey>

#include <openssl/ssl.h>

namespace {

QString certificateFolder(const char *name)
{
    return QStringLiteral(KORVADEL_TEST_CERTS "/") + QString::fromLatin1(name);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s: %s", qPrintable(path), qPrintable(file.errorString()));
    return file.readAll();
}

// Where the program starts OpenSSL without a configuration file (it comes with the program, on
// Windows), the tests' server starts it so too, before Qt's TLS backend first uses it: OpenSSL 3
// otherwise loads the file at its first use, for the whole process, the exchange under test
// included, and what the tests' own server does would decide what the exchange reads.
void startOpenSslAsTheProgramDoes()
{
    // A static, so OpenSSL is started once per process however many servers are made; where the
    // system configures OpenSSL, the short circuit skips the call.
    static const bool started = runtime::systemConfiguresOpenSsl()
        || OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
    if (!started)
        qFatal("OpenSSL could not be started");
}

QSslConfiguration serverConfiguration(const TestCertificates &certificates,
                                      const QList<QByteArray> &protocols = { "http/1.1" })
{
    // Has to come before the Qt TLS calls below, which may be the process's first use of OpenSSL.
    startOpenSslAsTheProgramDoes();
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(
        QSslCertificate::fromData(readAll(certificates.certificateFile()), QSsl::Pem));
    // Read as an elliptic curve key in PEM: a key of another algorithm would come out null, with
    // no error here.
    tls.setPrivateKey(QSslKey(readAll(certificates.keyFile()), QSsl::Ec));
    tls.setAllowedNextProtocols(protocols);
    return tls;
}

} // namespace

TestCertificates::TestCertificates(const QString &folder)
    : m_folder(folder)
{ }

const TestCertificates &TestCertificates::trusted()
{
    static const TestCertificates certificates(certificateFolder("trusted"));
    return certificates;
}

const TestCertificates &TestCertificates::stranger()
{
    static const TestCertificates certificates(certificateFolder("stranger"));
    return certificates;
}

QString TestCertificates::caFile() const
{
    return m_folder + QStringLiteral("/ca.pem");
}

QString TestCertificates::certificateFile() const
{
    return m_folder + QStringLiteral("/server.pem");
}

QString TestCertificates::keyFile() const
{
    return m_folder + QStringLiteral("/server.key");
}

// Keeps the address of certificates, which must outlive the server because offerProtocols() reads
// the files through it again.
TlsTestServer::TlsTestServer(const TestCertificates &certificates, QObject *parent)
    : QObject(parent)
    , m_certificates(&certificates)
    , m_server(serverConfiguration(certificates),
               [this](const fixture::HttpRequest &request,
                      const fixture::HttpsServer::Reply &reply) { respond(request, reply); })
{
    m_server.setHeadHandler(
        [this](const fixture::HttpRequest &head) -> std::optional<fixture::HttpAnswer> {
            // A path found here is answered even while answers are held; one not found is left
            // unrecorded, since respond() records it once its body is in.
            const auto answer = m_headAnswers.constFind(pathOf(head));
            if (answer == m_headAnswers.cend())
                return std::nullopt;
            m_requests.append(head);
            Q_EMIT requestReceived(head);
            return *answer;
        });
    if (!m_server.listen(QHostAddress::LocalHost))
        qFatal("test server cannot listen: %s", qPrintable(m_server.errorString()));
}

QString TlsTestServer::host() const
{
    return QStringLiteral("127.0.0.1:%1").arg(port());
}

quint16 TlsTestServer::port() const
{
    return m_server.port();
}

void TlsTestServer::answer(const QByteArray &path, Responder responder)
{
    m_responders.insert(path, std::move(responder));
}

void TlsTestServer::answer(const QByteArray &path, fixture::HttpAnswer answer)
{
    // Each request gets a copy of the answer, but state that its more function shares through a
    // pointer goes on from one request to the next. The parameter hides the method's name, hence
    // this->.
    this->answer(path, [answer](const fixture::HttpRequest &) { return answer; });
}

void TlsTestServer::answer(const QByteArray &path, int status, const fixture::HttpHeaders &headers,
                           QByteArrayView body)
{
    answer(path, fixture::HttpAnswer { fixture::httpResponse(status, headers, body) });
}

void TlsTestServer::answerBeforeBody(const QByteArray &path, fixture::HttpAnswer answer)
{
    m_headAnswers.insert(path, std::move(answer));
}

void TlsTestServer::offerProtocols(const QList<QByteArray> &protocols)
{
    m_server.setTlsConfiguration(serverConfiguration(*m_certificates, protocols));
}

QByteArray TlsTestServer::pathOf(const fixture::HttpRequest &request)
{
    // "/a?b=1" gives "/a"; a target without a query is returned whole.
    const qsizetype query = request.target.indexOf('?');
    return query < 0 ? request.target : request.target.first(query);
}

void TlsTestServer::releaseAnswers()
{
    // Cleared first, and the list emptied before the first send, so that a request arriving
    // meanwhile is answered directly and cannot change the list being walked.
    m_held = false;
    for (const std::function<void()> &send : std::exchange(m_waiting, {}))
        send();
}

void TlsTestServer::respond(const fixture::HttpRequest &request,
                            const fixture::HttpsServer::Reply &reply)
{
    m_requests.append(request);
    // Emitted before the lookup, so a directly connected slot can still script the answer to this
    // very request.
    Q_EMIT requestReceived(request);
    const auto responder = m_responders.constFind(pathOf(request));
    fixture::HttpAnswer answer = responder != m_responders.cend()
        ? (*responder)(request)
        : fixture::HttpAnswer { fixture::httpResponse(404, {},
                                                      "no answer scripted for this path") };
    // The responder has already run, so holding delays only the sending; reply is copied because
    // the reference ends with this call.
    if (m_held)
        m_waiting.append([reply, answer] { reply(answer); });
    else
        reply(std::move(answer));
}
