#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <functional>
#include <memory>

namespace tools {

// The rule of a read deadline, apart from its timer, on the caller's clock (a test moves it to
// the tick): due the limit after it was started or last moved on. Its timer waking before then is
// no lateness and no move: the timer waits again for the rest.
class DeadlineRule
{
public:
    using Clock = std::chrono::steady_clock;

    explicit DeadlineRule(Clock::duration limit)
        : m_limit(limit)
    { }

    // Due the limit from now: at the start, and whenever more has come.
    void moveOn(Clock::time_point now) { m_due = now + m_limit; }
    Clock::time_point due() const { return m_due; }
    // Whether it has passed when its timer wakes at now.
    bool passed(Clock::time_point now) const { return now >= m_due; }

private:
    Clock::duration m_limit;
    Clock::time_point m_due;
};

// The deadline of reads whose client is answered when it is late (408): where Beast's own
// time-out closes the connection, this one runs `passed`, which cancels the reads under way and
// leaves the connection open for the answer. A request's head is read under it from its first
// byte; a body is read under it moved on with each part. Moving it on only records the new time:
// its one timer, when it wakes before that time, waits again for the rest. Used on its
// executor's strand only.
class ReadDeadline
{
public:
    ReadDeadline(const boost::asio::any_io_executor &executor,
                 std::chrono::steady_clock::duration limit, std::function<void()> passed);
    ~ReadDeadline();
    ReadDeadline(const ReadDeadline &) = delete;
    ReadDeadline &operator=(const ReadDeadline &) = delete;

    // Due the limit from now.
    void start();
    // Due the limit from now again: more has come.
    void moveOn();
    // Whether it passed since it started; it holds no more.
    bool stop();

private:
    struct State;
    static void wait(const std::shared_ptr<State> &state);

    // Shared with the timer's wait, which may end after this object.
    const std::shared_ptr<State> m_state;
};

} // namespace tools
