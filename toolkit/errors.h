#pragma once

#include <QApplication>
#include <QString>

#include <exception>
#include <stdexcept>

namespace toolkit {

// The failure type of our own code; its text is what the log shows.
class Error : public std::runtime_error
{
public:
    explicit Error(const QString &text);
};

// The text of a failure: what() of a standard exception (unwrapping what QtConcurrent wrapped).
QString errorText(const std::exception_ptr &error);

// The report of unhandled errors: writes the error's text as a log entry; the application goes on.
void reportUnhandledError(const std::exception_ptr &error);

// QApplication that routes exceptions escaping an event handler to reportUnhandledError
// instead of letting them unwind through Qt's event loop.
class Application : public QApplication
{
public:
    Application(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

} // namespace toolkit
