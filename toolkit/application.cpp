#include "application.h"

#include "runtime/errors.h"
#include "runtime/platform.h"

namespace toolkit {

namespace {

// What a library writes to standard error itself: one line each, with the characters that would
// control a terminal made visible. The PNG library's complaints about a picture it cannot read
// ("libpng error: Read Error") are left out: the preview then shows no picture, which says as
// much, and Qt keeps that library's warnings to itself too (qt.gui.imageio, info).
void writeLibraryLine(QByteArrayView line)
{
    if (line.startsWith("libpng "))
        return;
    runtime::writeErrorLine(runtime::terminalSafe(QString::fromLocal8Bit(line)) + u'\n');
}

// Before the application object, which may start threads.
int &divertedFirst(int &argc)
{
    // Never destroyed: the stream writes into it to the process's end.
    static runtime::LibraryErrorDiversion *const diversion = [] {
        auto *made = new runtime::LibraryErrorDiversion { writeLibraryLine, {} };
        runtime::divertLibraryErrors(made);
        return made;
    }();
    Q_UNUSED(diversion);
    return argc;
}

} // namespace

Application::Application(int &argc, char **argv, runtime::Console console)
    : QApplication(divertedFirst(argc), argv)
    , m_console(std::move(console))
{ }

bool Application::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        runtime::reportUnhandledError(std::current_exception(), m_console);
        return false;
    }
}

} // namespace toolkit
