#include "worker.h"

#include "fire_and_forget.h"
#include "platform.h"

#include <QDeadlineTimer>
#include <QThreadPool>

namespace runtime {

namespace {

// Never destroyed: a pool destroyed with the statics waits for its threads, and on Windows the
// statics of a library go while the loader is locked, which a leaving thread needs: the process
// would never end. The system takes the threads back with the process.
QThreadPool *neverDestroyedPool(int threads)
{
    auto *pool = new QThreadPool;
    if (threads > 0)
        pool->setMaxThreadCount(threads);
    return pool;
}

} // namespace

QThreadPool *fileWorkPool()
{
    static QThreadPool *const pool = neverDestroyedPool(0);
    return pool;
}

QThreadPool *loaderPool()
{
    static QThreadPool *const pool = neverDestroyedPool(1);
    return pool;
}

void exitOnceWorkEnds(int status, std::chrono::milliseconds within,
                      const std::function<void()> &release)
{
    const QDeadlineTimer deadline(within);
    // The loader first: a load that ends hands its module's warm-up to the file workers. Nothing
    // else starts work now: the event loop is over, and the workers' tasks start none.
    const auto left = [&deadline] { return int(deadline.remainingTime()); };
    const bool ended = loaderPool()->waitForDone(left()) && fileWorkPool()->waitForDone(left())
        && loaderPool()->waitForDone(0);
    if (!ended || tasksInFlight() > 0)
        endProcessNow(status);
    release();
    exitProcess(status);
}

} // namespace runtime
