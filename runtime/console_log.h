#pragma once

#include <QByteArrayView>
#include <QString>

#include <functional>

namespace runtime {

// One log entry: the text and a line break on standard output, flushed at once.
// A text holding line breaks spans several lines; there are no levels or time stamps.
// On a terminal, characters that would control it are shown escaped (terminalSafe); into a
// pipe or a file the text goes exactly as it is, for whatever reads it.
void consoleLog(const QString &text);
// The same for a text that is UTF-8 already: into a pipe or a file its bytes go as they are.
void consoleLogUtf8(QByteArrayView utf8);

// The text with the characters that control a terminal made visible: C0 controls other than
// line feed and tab, and DEL, as \xHH; C1 controls as \u00HH.
QString terminalSafe(const QString &text);

// Where log entries go. Empty means standard output; another sink takes them instead (to keep
// or show them elsewhere).
using LogSink = std::function<void(const QString &)>;
// Installs sink and returns the one it replaces.
LogSink exchangeLogSink(LogSink sink);

} // namespace runtime
