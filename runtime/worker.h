#pragma once

#include "errors.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QFutureWatcher>

#include <chrono>

class QThreadPool;

namespace runtime {

// Blocking file work (whole-file reads, picture decodes) runs here, never on Qt's global pool:
// Qt's own drawing and image code spreads work over that one, and a read stuck there would
// stall the window with it.
QThreadPool *fileWorkPool();

// At the end of the run, once the window is gone: the work still on the file workers (a module's
// load or warm-up, a picture's read) gets up to within to end; if some has not, the process ends
// at once with status. Such work has nobody left to give its result to, may be stuck in a call
// that cannot be stopped (a library's load), and must not meet the static destructors of the
// code it runs: the process is not kept for it, nor does it run on in a process that ends.
void endFileWork(int status, std::chrono::milliseconds within);

// Resumes once future has ended, from the event loop, even when it had ended before this point:
// the caller's next steps never run inside the handler that started the work.
template<typename T> QCoro::Task<> ended(QFuture<T> future)
{
    QFutureWatcher<T> watcher;
    // Its signals come as posted events: connecting in the await below is not too late.
    watcher.setFuture(future);
    co_await qCoro(&watcher, &QFutureWatcherBase::finished);
}

// Awaits a worker's result (see ended()). The result is taken out of the future, so that no copy
// of a large value stays in its store: one caller awaits it. What the worker threw is rethrown as
// it was thrown, not wrapped.
template<typename T> QCoro::Task<T> onWorker(QFuture<T> future)
{
    co_await ended(future);
    try {
        co_return future.takeResult();
    } catch (...) {
        std::rethrow_exception(unwrapped(std::current_exception()));
    }
}

// The same for a result that several callers await: each gets a copy, and the future keeps it.
template<typename T> QCoro::Task<T> sharedResult(QFuture<T> future)
{
    co_await ended(future);
    try {
        co_return future.result();
    } catch (...) {
        std::rethrow_exception(unwrapped(std::current_exception()));
    }
}

} // namespace runtime
