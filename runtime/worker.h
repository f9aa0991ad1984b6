#pragma once

#include "errors.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QFutureWatcher>

#include <chrono>
#include <functional>

class QThreadPool;

namespace runtime {

// Blocking file work (whole-file reads, picture decodes, a form body, a module's warm-up) runs
// here, never on Qt's global pool: Qt's own drawing and image code spreads work over that one,
// and a read stuck there would stall the window with it. One pool in the process: a module the
// program loads is handed this one (signup/module_contract.h) and keeps none of its own.
QThreadPool *fileWorkPool();

// The loader: a thread of its own on which the program loads a module. A load held up by a slow
// disk or a virus scanner takes no file worker: a picture's read and decode go on meanwhile, on
// one processor too.
QThreadPool *loaderPool();

// Ends the process, once the event loop is over, with status. The work still in flight on other
// threads (a module's load on the loader, what the file workers run: a warm-up, a picture's read
// or decode, a form body) gets up to within to end. When all of it has, and no task of the UI
// thread is still waiting (fireAndForget(): an exchange waiting for its answer, a picker never
// answered, which can no longer end now that the event loop is over), release runs (the
// application's window and object go) and the process exits as usual (static destructors,
// handlers at exit: exitProcess()). Otherwise it ends at once, with nothing torn down
// (endProcessNow()), and the system closes what the work held (a connection). Work on other threads
// has nobody left to give its result to, may be stuck in a call that cannot be stopped (a library's
// load, which holds the system loader's lock that a thread's end, a library's unloading and an
// ordinary exit all take), and must not meet the destructors of the code it runs. Standard output
// is flushed either way: every line written so far is out.
[[noreturn]] void exitOnceWorkEnds(int status, std::chrono::milliseconds within,
                                   const std::function<void()> &release);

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
