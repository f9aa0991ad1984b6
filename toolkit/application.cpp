#include "application.h"

#include "runtime/errors.h"

namespace toolkit {

Application::Application(int &argc, char **argv)
    : QApplication(argc, argv)
{ }

bool Application::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        runtime::reportUnhandledError(std::current_exception());
        return false;
    }
}

} // namespace toolkit
