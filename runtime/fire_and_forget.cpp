#include "fire_and_forget.h"

#include "errors.h"

#include <QScopeGuard>

namespace runtime {

namespace {

int inFlight = 0;

QCoro::Task<> awaitAndReport(QCoro::Task<> task, Console console)
{
    ++inFlight;
    const auto ended = qScopeGuard([] { --inFlight; });
    try {
        co_await std::move(task);
    } catch (...) {
        reportUnhandledError(std::current_exception(), console);
    }
}
} // namespace

int tasksInFlight()
{
    return inFlight;
}

void fireAndForget(QCoro::Task<> task, Console console)
{
    // Tasks start eagerly; dropping the guard's handle lets it free itself when done.
    awaitAndReport(std::move(task), std::move(console));
}

} // namespace runtime
