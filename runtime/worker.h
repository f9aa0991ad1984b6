#pragma once

#include "errors.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QFutureWatcher>

class QThreadPool;

namespace runtime {

// Blocking file work (whole-file reads, picture decodes) runs here, never on Qt's global pool:
// Qt's own drawing and image code spreads work over that one, and a read stuck there would
// stall the window with it.
QThreadPool *fileWorkPool();

// Awaits a worker's result. The continuation always comes from the event loop, even when the
// worker was done before this point: the caller's next steps never run inside the handler that
// started the work. The result is taken out of the future, so that no copy of a large value stays
// in its store. What the worker threw is rethrown as it was thrown, not wrapped.
template<typename T> QCoro::Task<T> onWorker(QFuture<T> future)
{
    QFutureWatcher<T> watcher;
    // Its signals come as posted events: connecting in the await below is not too late.
    watcher.setFuture(future);
    co_await qCoro(&watcher, &QFutureWatcherBase::finished);
    try {
        co_return future.takeResult();
    } catch (...) {
        std::rethrow_exception(unwrapped(std::current_exception()));
    }
}

} // namespace runtime
