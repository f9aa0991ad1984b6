#pragma once

#include "console_log.h"

#include <QString>

#include <exception>
#include <stdexcept>

namespace runtime {

// The failure type of our own code; its text is what the log shows.
class Error : public std::runtime_error
{
public:
    explicit Error(const QString &text);
};

// The original of an exception that QtConcurrent wrapped in QUnhandledException for crossing
// threads; any other exception as it is.
std::exception_ptr unwrapped(std::exception_ptr error);

// The text of a failure: what() of a standard exception, once unwrapped.
QString errorText(const std::exception_ptr &error);

// The report of unhandled errors: writes the error's text as a log entry to console; the
// application goes on.
void reportUnhandledError(const std::exception_ptr &error, const Console &console);

} // namespace runtime
