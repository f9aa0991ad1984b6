#pragma once

#include <QTimer>

#include <chrono>
#include <coroutine>

// co_await later(delay): the coroutine goes on from the event loop once delay has passed (zero:
// at the loop's next turn), as a callback from a system service would.
struct later
{
    std::chrono::milliseconds delay {};

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) const
    {
        QTimer::singleShot(delay, [waiting] { waiting.resume(); });
    }
    void await_resume() const noexcept { }
};
