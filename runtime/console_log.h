#pragma once

#include <QString>

#include <functional>

namespace runtime {

// One log entry: the text and a line break on standard output, flushed at once.
// A text holding line breaks spans several lines; there are no levels or time stamps.
// On a terminal, characters that would control it are shown escaped (terminalSafe); into a
// pipe or a file the text goes exactly as it is, for whatever reads it.
void consoleLog(const QString &text);

// The text with the characters that control a terminal made visible: C0 controls other than
// line feed and tab, and DEL, as \xHH; C1 controls as \u00HH.
QString terminalSafe(const QString &text);

// One log entry that stays on one line, whatever it holds (for a log that other programs read a
// line at a time): every control character, line breaks and tabs included, goes out as U+FFFD.
void consoleLine(const QString &text);

// The text with every control character (C0, DEL, C1) replaced by U+FFFD.
QString oneLine(QString text);

// Where log entries go. Empty means standard output; another sink takes them instead (to keep
// or show them elsewhere).
using LogSink = std::function<void(const QString &)>;
// Installs sink and returns the one it replaces.
LogSink exchangeLogSink(LogSink sink);

} // namespace runtime
