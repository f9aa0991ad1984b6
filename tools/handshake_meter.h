#pragma once

#include "limits.h"

#include <boost/beast/core/rate_policy.hpp>

#include <cstdint>
#include <limits>

namespace tools {

// Beast's hooks on every transfer of a connection's TCP stream, to count what the client sends:
// while the TLS handshake runs, reads past its cap wait (a byte a second) until the handshake's
// time is up.
class HandshakeMeter
{
public:
    std::uint64_t bytesRead() const { return m_read; }
    bool overCap() const { return m_read >= m_cap; }
    void lift() { m_cap = std::numeric_limits<std::uint64_t>::max(); }

private:
    friend class boost::beast::rate_policy_access;
    std::size_t available_read_bytes() const { return m_read < m_cap ? m_cap - m_read : 0; }
    std::size_t available_write_bytes() const { return std::numeric_limits<std::size_t>::max(); }
    void transfer_read_bytes(std::size_t bytes) { m_read += bytes; }
    void transfer_write_bytes(std::size_t) { }
    void on_timer() { }

    std::uint64_t m_read = 0;
    std::uint64_t m_cap = Limits::maxHeadBytes;
};

} // namespace tools
