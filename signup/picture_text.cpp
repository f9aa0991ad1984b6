/*
 * Runs fileBase64 on the file work pool and hands its result back as a task.
 */
#include "picture_text.h"

#include "runtime/worker.h"
#include "signup/wire/file_base64.h"

#include <QtConcurrent>

namespace signup {

QCoro::Task<QByteArray> readFileBase64(QString path)
{
    return runtime::onWorker(
        QtConcurrent::run(runtime::fileWorkPool(), fileBase64, std::move(path)));
}

} // namespace signup
