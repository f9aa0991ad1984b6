#include "worker.h"

#include "platform.h"

#include <QThreadPool>

namespace runtime {

QThreadPool *fileWorkPool()
{
    // Never destroyed: a pool destroyed with the statics waits for its threads, and on Windows
    // a module's statics go while the loader is locked, which a leaving thread needs: the
    // process would never end. The system takes the threads back with the process.
    static QThreadPool *const pool = new QThreadPool;
    return pool;
}

void endFileWork(int status, std::chrono::milliseconds within)
{
    if (!fileWorkPool()->waitForDone(int(within.count())))
        endProcessNow(status);
}

} // namespace runtime
