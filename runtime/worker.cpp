#include "worker.h"

#include <QThreadPool>

namespace runtime {

QThreadPool *fileWorkPool()
{
    static QThreadPool pool;
    return &pool;
}

} // namespace runtime
