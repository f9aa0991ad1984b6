#pragma once

#include <QCoro/QCoroTask>

namespace runtime {

// Starts task without anyone awaiting it. A task nobody awaits would swallow its
// exception; this one hands it to the report of unhandled errors instead.
void fireAndForget(QCoro::Task<> task);

} // namespace runtime
