#include "fire_and_forget.h"

#include "errors.h"

namespace runtime {

namespace {
QCoro::Task<> awaitAndReport(QCoro::Task<> task, Console console)
{
    try {
        co_await std::move(task);
    } catch (...) {
        reportUnhandledError(std::current_exception(), console);
    }
}
} // namespace

void fireAndForget(QCoro::Task<> task, Console console)
{
    // Tasks start eagerly; dropping the guard's handle lets it free itself when done.
    awaitAndReport(std::move(task), std::move(console));
}

} // namespace runtime
