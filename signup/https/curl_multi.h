#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <curl/curl.h>

#include <map>
#include <optional>

class QSocketNotifier;

namespace signup {

class TransferSenses;

// A libcurl multi handle driven by the Qt event loop of the thread that made it: a socket
// notifier for each socket libcurl watches and a timer for libcurl's own time-outs, no thread of
// its own. It runs one easy handle at a time, and tells its listener what happens to it.
class CurlMulti
{
public:
    class Listener
    {
    public:
        // A watched socket became readable (bytes came) or writable (bytes went, and there is
        // room for more).
        virtual void active() = 0;
        // libcurl is done with the transfer, with this result.
        virtual void finished(CURLcode result) = 0;
        // The multi handle itself failed: the transfer cannot go on.
        virtual void broke(const QString &reason) = 0;

    protected:
        ~Listener() = default;
    };

    // Throws runtime::Error when the handle cannot be made. senses tell the sockets' unsent
    // bytes; both must outlive it.
    CurlMulti(Listener &listener, const TransferSenses &senses);
    ~CurlMulti();
    CurlMulti(const CurlMulti &) = delete;
    CurlMulti &operator=(const CurlMulti &) = delete;

    // Starts easy's transfer. Throws runtime::Error.
    void add(CURL *easy);
    // Stops it, closing its connection if still open: libcurl's complaint, if it has one.
    std::optional<QString> remove(CURL *easy);

    // Whether bytes handed to a socket's kernel side earlier have left it since the socket was
    // last seen active: libcurl has then nothing to do, but the transfer moves. Known where the
    // system tells (TransferSenses::unsentBytes); false elsewhere, where the readiness alone
    // shows it.
    bool sentMeanwhile();

private:
    void watch(curl_socket_t socket, int what);
    void unwatch(curl_socket_t socket);
    void act(curl_socket_t socket, int events);

    static int onSocket(CURL *, curl_socket_t socket, int what, void *self, void *);
    static int onTimer(CURLM *, long milliseconds, void *self);

    Listener &m_listener;
    const TransferSenses &m_senses;
    // Parent of the socket notifiers, and the receiver of their signals and of the timer's.
    QObject m_context;
    QTimer m_timer;
    CURLM *m_multi = nullptr;
    // Each socket that libcurl watches: its notifiers, and what its kernel side still held to
    // send when it was last seen active.
    struct Watched
    {
        QSocketNotifier *reader = nullptr;
        QSocketNotifier *writer = nullptr;
        std::optional<quint64> unsent;
    };
    std::map<curl_socket_t, Watched> m_sockets;
};

} // namespace signup
