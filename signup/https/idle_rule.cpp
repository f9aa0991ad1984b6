#include "idle_rule.h"

namespace signup {

std::optional<std::chrono::milliseconds> IdleRule::check(Clock::time_point now,
                                                         const std::function<bool()> &sentMeanwhile)
{
    if (now - m_lastMoved >= m_limit && sentMeanwhile())
        m_lastMoved = now;
    const Clock::duration quiet = now - m_lastMoved;
    if (quiet >= m_limit)
        return std::nullopt;
    // Rounded up: a wait that wakes a moment early would only ask again.
    return std::chrono::ceil<std::chrono::milliseconds>(m_limit - quiet);
}

} // namespace signup
