/*
 * Catches whatever an event handler throws at the point of delivery, so one failed handler costs
 * only its own event.
 */
#include "application.h"

#include "runtime/errors.h"

namespace toolkit {

Application::Application(int &argc, char **argv, runtime::Console console)
    : QApplication(argc, argv)
    , m_console(std::move(console))
{ }

bool Application::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        runtime::reportUnhandledError(std::current_exception(), m_console);
        // The handler gave no result, so the sender is told the event was not handled.
        return false;
    }
}

} // namespace toolkit
