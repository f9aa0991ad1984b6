#pragma once

#include <QString>

#include <functional>

namespace toolkit {

// One log entry: the text and a line break on standard output, flushed at once.
// A text holding line breaks spans several lines; there are no levels or time stamps.
void consoleLog(const QString &text);

// Where log entries go. Empty means standard output; tests install a recorder.
using LogSink = std::function<void(const QString &)>;
// Installs sink and returns the one it replaces.
LogSink exchangeLogSink(LogSink sink);

} // namespace toolkit
