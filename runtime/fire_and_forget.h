#pragma once

#include "console_log.h"

#include <QCoro/QCoroTask>

namespace runtime {

// Starts task without anyone awaiting it. A task nobody awaits would swallow its
// exception; this one hands it to the report of unhandled errors instead, on console.
void fireAndForget(QCoro::Task<> task, Console console);

// How many tasks started so have not ended yet. Used on the UI thread, as fireAndForget() is.
int tasksInFlight();

} // namespace runtime
