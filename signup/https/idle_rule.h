#pragma once

#include <chrono>
#include <functional>
#include <optional>

namespace signup {

// The idle rule of a transfer: no byte moving in either direction for the limit ends it. Apart
// from any timer or socket: the caller feeds it the times of its own clock, so that a test can
// move that clock to the tick.
class IdleRule
{
public:
    using Clock = std::chrono::steady_clock;

    explicit IdleRule(std::chrono::milliseconds limit)
        : m_limit(limit)
    { }

    // The transfer starts: as if bytes moved now.
    void start(Clock::time_point now) { m_lastMoved = now; }
    // Bytes came, or left (a socket became readable, or writable again).
    void moved(Clock::time_point now) { m_lastMoved = now; }

    // Asked when the caller's timer wakes, which is no activity of the transfer's: how long to
    // wait before asking again, or nothing once the limit has passed. Only once it has passed
    // by the sockets' readiness is sentMeanwhile asked whether bytes handed to the system before
    // have left it since (an upload that fills the system's buffers makes no socket ready while
    // they drain): that counts as moving, now.
    std::optional<std::chrono::milliseconds> check(Clock::time_point now,
                                                   const std::function<bool()> &sentMeanwhile);

private:
    std::chrono::milliseconds m_limit;
    Clock::time_point m_lastMoved;
};

} // namespace signup
