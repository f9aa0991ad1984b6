/*
 * Runs libcurl's transfers from Qt events. libcurl calls onSocket and onTimer to say which sockets
 * and what delay to wait for, and these set up notifiers and the timer. When one fires, act hands
 * the event to libcurl, which may change both again, then reports activity and results to the
 * listener. The map of sockets also holds each one's last unsent count, which act and
 * sentMeanwhile both update.
 */
#include "curl_multi.h"

#include "runtime/errors.h"
#include "signup/https/transfer_senses.h"

#include <QSocketNotifier>

#include <climits>

namespace signup {

namespace {

void check(CURLMcode code)
{
    if (code != CURLM_OK)
        throw runtime::Error(QString::fromUtf8(curl_multi_strerror(code)));
}

} // namespace

CurlMulti::CurlMulti(Listener &listener, const TransferSenses &senses)
    : m_listener(listener)
    , m_senses(senses)
    , m_multi(curl_multi_init())
{
    if (!m_multi)
        throw runtime::Error(QStringLiteral("The HTTP client could not be created"));
    // The destructor does not run for a constructor that throws, so the handle is released here.
    try {
        check(curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &CurlMulti::onSocket));
        check(curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this));
        check(curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &CurlMulti::onTimer));
        check(curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this));
    } catch (...) {
        curl_multi_cleanup(m_multi);
        throw;
    }
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, &m_context,
                     [this] { act(CURL_SOCKET_TIMEOUT, 0); });
}

// A failure here is a programming error (a handle that is not what it should be): nothing is
// left to do about it but let go. The notifiers go with the context.
CurlMulti::~CurlMulti()
{
    [[maybe_unused]] const CURLMcode cleaned = curl_multi_cleanup(m_multi);
    Q_ASSERT(cleaned == CURLM_OK);
}

void CurlMulti::add(CURL *easy)
{
    check(curl_multi_add_handle(m_multi, easy));
}

std::optional<QString> CurlMulti::remove(CURL *easy)
{
    if (const CURLMcode removed = curl_multi_remove_handle(m_multi, easy); removed != CURLM_OK)
        return QString::fromUtf8(curl_multi_strerror(removed));
    return std::nullopt;
}

// Compares with the count stored by the last event or the last call: 5000 then 3000 gives true and
// stores 3000, and a second call at 3000 gives false. The loop does not stop at the first change,
// so that every count is renewed.
bool CurlMulti::sentMeanwhile()
{
    bool moved = false;
    for (auto &[socket, watched] : m_sockets) {
        const std::optional<quint64> now = m_senses.unsentBytes(qintptr(socket));
        moved = moved || (now && now != watched.unsent);
        watched.unsent = now;
    }
    return moved;
}

// what is the whole new interest, not an addition: a direction it leaves out is disabled, and its
// notifier kept for reuse.
void CurlMulti::watch(curl_socket_t socket, int what)
{
    auto &[reader, writer, unsent] = m_sockets[socket];
    const auto notifier = [&](QSocketNotifier *&held, QSocketNotifier::Type type, int event) {
        if (!held) {
            held = new QSocketNotifier(qintptr(socket), type, &m_context);
            QObject::connect(held, &QSocketNotifier::activated, &m_context,
                             [this, socket, event] { act(socket, event); });
        }
        held->setEnabled(true);
    };
    if (what & CURL_POLL_IN)
        notifier(reader, QSocketNotifier::Read, CURL_CSELECT_IN);
    else if (reader)
        reader->setEnabled(false);
    if (what & CURL_POLL_OUT)
        notifier(writer, QSocketNotifier::Write, CURL_CSELECT_OUT);
    else if (writer)
        writer->setEnabled(false);
}

void CurlMulti::unwatch(curl_socket_t socket)
{
    const auto found = m_sockets.find(socket);
    if (found == m_sockets.end())
        return;
    // Possibly inside the notifier's own signal: disabled now, deleted later.
    for (QSocketNotifier *notifier : { found->second.reader, found->second.writer }) {
        if (notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
    }
    m_sockets.erase(found);
}

void CurlMulti::act(curl_socket_t socket, int events)
{
    int stillRunning = 0;
    if (const CURLMcode code = curl_multi_socket_action(m_multi, socket, events, &stillRunning);
        code != CURLM_OK) {
        m_listener.broke(QString::fromUtf8(curl_multi_strerror(code)));
        return;
    }
    // libcurl may have dropped the socket during the call above, so it is looked up afresh. A
    // time-out is no sign of traffic and does not count as activity.
    if (socket != CURL_SOCKET_TIMEOUT) {
        if (const auto found = m_sockets.find(socket); found != m_sockets.end())
            found->second.unsent = m_senses.unsentBytes(qintptr(socket));
        m_listener.active();
    }
    int queued = 0;
    while (CURLMsg *message = curl_multi_info_read(m_multi, &queued)) {
        // The result is passed by value: the message does not outlive the easy handle's removal,
        // which the listener may do in this call.
        if (message->msg == CURLMSG_DONE)
            m_listener.finished(message->data.result);
    }
}

int CurlMulti::onSocket(CURL *, curl_socket_t socket, int what, void *self, void *)
{
    auto *multi = static_cast<CurlMulti *>(self);
    if (what == CURL_POLL_REMOVE)
        multi->unwatch(socket);
    else
        multi->watch(socket, what);
    return 0;
}

int CurlMulti::onTimer(CURLM *, long milliseconds, void *self)
{
    auto *multi = static_cast<CurlMulti *>(self);
    // Negative means no timer is wanted. Zero still waits for the event loop, so libcurl is not
    // re-entered from its own callback.
    if (milliseconds < 0)
        multi->m_timer.stop();
    else
        multi->m_timer.start(int(std::min<long>(milliseconds, INT_MAX)));
    return 0;
}

} // namespace signup
