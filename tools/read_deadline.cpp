#include "read_deadline.h"

#include <boost/asio/steady_timer.hpp>

namespace tools {

using Clock = std::chrono::steady_clock;

struct ReadDeadline::State
{
    State(const boost::asio::any_io_executor &executor, Clock::duration limit,
          std::function<void()> passed)
        : timer(executor)
        , onPassed(std::move(passed))
        , rule(limit)
    { }

    boost::asio::steady_timer timer;
    const std::function<void()> onPassed;
    DeadlineRule rule;
    bool armed = false;
    bool waiting = false; // a wait under way, which ends at the due time or before it
    bool passed = false;
};

ReadDeadline::ReadDeadline(const boost::asio::any_io_executor &executor, Clock::duration limit,
                           std::function<void()> passed)
    : m_state(std::make_shared<State>(executor, limit, std::move(passed)))
{ }

ReadDeadline::~ReadDeadline()
{
    // What `passed` reaches may go with this object.
    m_state->armed = false;
    m_state->timer.cancel();
}

void ReadDeadline::start()
{
    m_state->armed = true;
    m_state->passed = false;
    moveOn();
}

void ReadDeadline::moveOn()
{
    m_state->rule.moveOn(Clock::now());
    // A wait under way (one left by an earlier start, say) ends no later than this due time,
    // and waits again for the rest.
    if (!m_state->waiting)
        wait(m_state);
}

bool ReadDeadline::stop()
{
    m_state->armed = false;
    return m_state->passed;
}

void ReadDeadline::wait(const std::shared_ptr<State> &state)
{
    state->waiting = true;
    state->timer.expires_at(state->rule.due());
    state->timer.async_wait([state](const boost::system::error_code &ec) {
        state->waiting = false;
        if (ec || !state->armed)
            return;
        if (!state->rule.passed(Clock::now()))
            return wait(state); // moved on meanwhile
        state->passed = true;
        state->onPassed();
    });
}

} // namespace tools
