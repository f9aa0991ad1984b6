#pragma once

#include "runtime/errors.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace toolkit {

namespace detail {

// What a subscription needs of the stream it came from, whatever the value type.
class ListenerLink
{
public:
    virtual ~ListenerLink() = default;
    virtual void cancelListener() = 0;
    virtual bool hasListener() const = 0;
};

// How many stream cores and listeners are alive: what a page that leaves one behind leaks. One
// thread: plain counters.
struct StreamCounters
{
    inline static int streams = 0;
    inline static int listeners = 0;
};

} // namespace detail

// Stream cores still alive (a controller, a stream handle or a scheduled delivery keeps one).
inline int liveStreamCount()
{
    return detail::StreamCounters::streams;
}
// Listeners attached and neither cancelled nor done.
inline int attachedListenerCount()
{
    return detail::StreamCounters::listeners;
}

// The listener's hold on a stream. Cancelling drops the values not yet delivered; the stream then
// reports nothing more, not even its closing. The destructor cancels.
class Subscription
{
public:
    Subscription() = default;
    explicit Subscription(std::weak_ptr<detail::ListenerLink> link)
        : m_link(std::move(link))
    { }
    Subscription(const Subscription &) = delete;
    Subscription &operator=(const Subscription &) = delete;
    Subscription(Subscription &&other) noexcept
        : m_link(std::exchange(other.m_link, {}))
    { }
    Subscription &operator=(Subscription &&other) noexcept
    {
        if (this != &other) {
            cancel();
            m_link = std::exchange(other.m_link, {});
        }
        return *this;
    }
    ~Subscription() { cancel(); }

    void cancel()
    {
        if (const auto link = std::exchange(m_link, {}).lock())
            link->cancelListener();
    }
    bool isActive() const
    {
        const auto link = m_link.lock();
        return link && link->hasListener();
    }

private:
    std::weak_ptr<detail::ListenerLink> m_link;
};

template<typename T> class StreamController;

namespace detail {

template<typename T>
class StreamCore final : public ListenerLink, public std::enable_shared_from_this<StreamCore<T>>
{
public:
    StreamCore() { ++StreamCounters::streams; }
    StreamCore(const StreamCore &) = delete;
    StreamCore &operator=(const StreamCore &) = delete;
    ~StreamCore() override
    {
        detach();
        --StreamCounters::streams;
    }

    void add(T value)
    {
        if (m_closed)
            throw runtime::Error(
                QStringLiteral("Cannot add a value to a stream after its controller was closed"));
        if (m_cancelled)
            return; // nobody will ever read it
        m_pending.emplace_back(std::move(value));
        scheduleDrain();
    }

    void close()
    {
        if (m_closed)
            return;
        m_closed = true;
        if (m_cancelled)
            return;
        m_pending.emplace_back(std::nullopt);
        scheduleDrain();
    }

    Subscription listen(std::function<void(const T &)> onData, std::function<void()> onDone)
    {
        if (m_listened)
            throw runtime::Error(
                QStringLiteral("A single-listener stream takes one listener only, and this "
                               "stream has already been listened to"));
        if (!onData)
            throw runtime::Error(
                QStringLiteral("A stream listener needs a function for the values"));
        m_listened = true;
        m_listener = std::make_shared<Listener>(Listener { std::move(onData), std::move(onDone) });
        ++StreamCounters::listeners;
        Subscription subscription(this->weak_from_this()); // detaches again if scheduling throws
        scheduleDrain();
        return subscription;
    }

    void cancelListener() override
    {
        if (!m_listener)
            return;
        detach();
        m_cancelled = true;
        m_pending.clear();
    }

    bool hasListener() const override { return bool(m_listener); }
    bool isClosed() const { return m_closed; }

private:
    struct Listener
    {
        std::function<void(const T &)> onData;
        std::function<void()> onDone;
    };

    void detach()
    {
        if (m_listener) {
            m_listener.reset();
            --StreamCounters::listeners;
        }
    }

    void scheduleDrain()
    {
        if (m_drainScheduled || !m_listener || m_pending.empty())
            return;
        QCoreApplication *app = QCoreApplication::instance();
        if (!app)
            throw runtime::Error(QStringLiteral(
                "A stream delivers through the event loop and needs an application object"));
        m_drainScheduled = true;
        // Posted to the application object, so that deliveries of all streams keep the order in
        // which they were scheduled; the core may be gone by the time it runs.
        QMetaObject::invokeMethod(
            app,
            [weak = this->weak_from_this()] {
                if (const auto core = weak.lock())
                    core->drain();
            },
            Qt::QueuedConnection);
    }

    void drain()
    {
        m_drainScheduled = false;
        const auto keepAlive = this->shared_from_this(); // a callback may drop the last owner
        // Only what was pending when this turn began: a value that a callback adds arrives in a
        // later turn, after that callback has returned.
        std::size_t count = m_pending.size();
        try {
            while (count-- > 0 && m_listener) {
                std::optional<T> event = std::move(m_pending.front());
                m_pending.pop_front();
                // Held locally: the callback may cancel, which releases the stored one.
                const std::shared_ptr<Listener> listener = m_listener;
                if (event) {
                    listener->onData(*event);
                } else {
                    detach();
                    if (listener->onDone)
                        listener->onDone();
                }
            }
        } catch (...) {
            scheduleDrain(); // a throwing listener must not strand the values behind it
            throw;
        }
        scheduleDrain();
    }

    // A value, or nothing for the end of the stream.
    std::deque<std::optional<T>> m_pending;
    std::shared_ptr<Listener> m_listener;
    bool m_listened = false;
    bool m_cancelled = false;
    bool m_closed = false;
    bool m_drainScheduled = false;
};

} // namespace detail

// A handle on a controller's stream: cheap to copy, and two handles of one controller are equal.
template<typename T> class Stream
{
public:
    Stream() = default;

    bool isValid() const { return bool(m_core); }

    // Attaches the stream's one listener. Values arrive on the event loop, after the code that
    // added them has returned, in the order added; onDone runs once after the last value of a
    // closed stream. Throws runtime::Error for a second listener, even after the first one left.
    Subscription listen(std::function<void(const T &)> onData,
                        std::function<void()> onDone = {}) const
    {
        if (!m_core)
            throw runtime::Error(QStringLiteral("Cannot listen to an empty stream handle"));
        return m_core->listen(std::move(onData), std::move(onDone));
    }

    friend bool operator==(const Stream &a, const Stream &b) { return a.m_core == b.m_core; }

private:
    friend class StreamController<T>;
    explicit Stream(std::shared_ptr<detail::StreamCore<T>> core)
        : m_core(std::move(core))
    { }

    std::shared_ptr<detail::StreamCore<T>> m_core;
};

// The writing end of a single-listener stream. Values added before anyone listens wait for the
// listener; values added after the listener cancelled are dropped.
template<typename T> class StreamController
{
public:
    StreamController()
        : m_core(std::make_shared<detail::StreamCore<T>>())
    { }
    StreamController(const StreamController &) = delete;
    StreamController &operator=(const StreamController &) = delete;

    Stream<T> stream() const { return Stream<T>(m_core); }

    // Queues value for the listener and returns at once. Throws runtime::Error once closed.
    void add(T value) { m_core->add(std::move(value)); }
    // Queues the end of the stream after the values already added and returns at once; a second
    // call does nothing. With the listener already cancelled, nothing is delivered or reported.
    void close() { m_core->close(); }

    bool isClosed() const { return m_core->isClosed(); }
    bool hasListener() const { return m_core->hasListener(); }

private:
    std::shared_ptr<detail::StreamCore<T>> m_core;
};

} // namespace toolkit
