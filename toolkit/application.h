#pragma once

#include "runtime/console_log.h"

#include <QApplication>

namespace toolkit {

// QApplication that routes exceptions escaping an event handler to the report of unhandled
// errors, on console, instead of letting them unwind through Qt's event loop.
class Application : public QApplication
{
public:
    Application(int &argc, char **argv, runtime::Console console);
    bool notify(QObject *receiver, QEvent *event) override;

private:
    runtime::Console m_console;
};

} // namespace toolkit
