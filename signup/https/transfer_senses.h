#pragma once

#include <QtGlobal>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace signup {

// Where a transfer takes the readings that its idle rule goes by: the time, a wake-up after a
// wait, and what a socket's kernel side still holds to send. The program's are the steady clock,
// a timer of the thread's event loop and the system's figures (systemSenses()); a test passes its
// own, which it moves by hand, and so drives the rule through the client's wiring to the tick.
class TransferSenses
{
public:
    using Clock = std::chrono::steady_clock;

    virtual ~TransferSenses() = default;

    virtual Clock::time_point now() const = 0;
    // woken is called once, wait from now, in place of any call still to come.
    virtual void wakeIn(std::chrono::milliseconds wait, std::function<void()> woken) = 0;
    // No call is to come.
    virtual void stopWaking() = 0;
    // What the socket's kernel side still holds to send, where the system tells
    // (runtime::unsentBytes).
    virtual std::optional<quint64> unsentBytes(qintptr socket) const = 0;
};

// The program's, for the thread that makes it: its wake-ups come from that thread's event loop.
std::unique_ptr<TransferSenses> systemSenses();

} // namespace signup
