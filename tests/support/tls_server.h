#pragma once

#include "raw_https_server.h"

#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

// A certificate authority and a server certificate for 127.0.0.1 / localhost signed by it, from
// the test-only ones checked in under tests/certs.
class TestCertificates
{
public:
    // The authority tests trust through their endpoint's CA file.
    static const TestCertificates &trusted();
    // Another authority, which nothing trusts.
    static const TestCertificates &stranger();

    QString caFile() const;
    QString certificateFile() const;
    QString keyFile() const;

private:
    explicit TestCertificates(const QString &folder);
    QString m_folder;
};

// The answer with what its `more` gives capped at limit bytes in all, after which it gives
// nothing and the connection closes; *handedOut counts what was handed out. A client that should
// stop reading earlier and does not then ends on the closed connection at once, instead of
// reading an endless answer for minutes.
inline fixture::HttpAnswer handingOutAtMost(fixture::HttpAnswer answer, qint64 limit,
                                            std::shared_ptr<qint64> handedOut)
{
    answer.more = [more = std::move(answer.more), limit, handedOut] {
        QByteArray next = *handedOut < limit ? more() : QByteArray();
        next.truncate(limit - *handedOut);
        *handedOut += next.size();
        return next;
    };
    answer.close = true;
    return answer;
}

// An HTTPS server on 127.0.0.1 at a free port, for tests and benchmarks. It records every
// request as received and answers each path with scripted raw bytes, so that answers can be
// anything, malformed or cut short included. Paths without a script get a 404.
class TlsTestServer : public QObject
{
    Q_OBJECT
public:
    explicit TlsTestServer(const TestCertificates &certificates = TestCertificates::trusted(),
                           QObject *parent = nullptr);

    // "127.0.0.1:<port>"
    QString host() const;
    quint16 port() const;
    // The CA that signed this server's certificate.
    QString caFile() const { return m_certificates->caFile(); }

    using Responder = std::function<fixture::HttpAnswer(const fixture::HttpRequest &)>;
    // Every request for path (the target without its query) gets what responder makes of it.
    void answer(const QByteArray &path, Responder responder);
    // Every request for path gets these bytes.
    void answer(const QByteArray &path, fixture::HttpAnswer answer);
    // A complete answer with a Content-Length: the status line, the headers, the body.
    void answer(const QByteArray &path, int status, const fixture::HttpHeaders &headers,
                QByteArrayView body);

    // Requests for path get this answer as soon as their head is in; their body is read and
    // dropped until the client closes.
    void answerBeforeBody(const QByteArray &path, fixture::HttpAnswer answer);
    // The connections from now on read at most bytes every intervalMs: uploads to them crawl.
    void readSlowly(qint64 bytes, int intervalMs) { m_server.setReadPace(bytes, intervalMs); }
    void readFreely() { m_server.readFreely(); }
    // The protocols offered by ALPN to the connections from now on (http/1.1 alone by default).
    void offerProtocols(const QList<QByteArray> &protocols);

    // While held, requests are recorded but their answers wait for releaseAnswers().
    void holdAnswers() { m_held = true; }
    void releaseAnswers();

    const QList<fixture::HttpRequest> &requests() const { return m_requests; }
    int openConnections() const { return m_server.openConnections(); }
    qint64 droppedBodyBytes() const { return m_server.droppedBodyBytes(); }

Q_SIGNALS:
    void requestReceived(const fixture::HttpRequest &request);

private:
    static QByteArray pathOf(const fixture::HttpRequest &request);
    void respond(const fixture::HttpRequest &request, const fixture::HttpsServer::Reply &reply);

    const TestCertificates *m_certificates;
    fixture::HttpsServer m_server;
    QMap<QByteArray, Responder> m_responders;
    QMap<QByteArray, fixture::HttpAnswer> m_headAnswers;
    QList<fixture::HttpRequest> m_requests;
    bool m_held = false;
    QList<std::function<void()>> m_waiting;
};
