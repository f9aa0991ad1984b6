#pragma once

#include <chrono>

namespace signup {

// How long an exchange waits on its server. The values given here are the application's; tests
// pass shorter ones. No total limit: a slow transfer that keeps moving is never cut.
struct Timeouts
{
    // TCP connection and TLS handshake together.
    std::chrono::milliseconds connect { 30'000 };
    // No byte moving in either direction for this long ends the exchange and its connection.
    std::chrono::milliseconds idle { 60'000 };
};

} // namespace signup
