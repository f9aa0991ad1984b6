#pragma once

#include <QByteArrayView>
#include <QString>

#include <functional>
#include <utility>

namespace runtime {

// One log entry: the text and a line break on standard output, flushed at once.
// A text holding line breaks spans several lines; there are no levels or time stamps.
// On a terminal (a Windows console too), characters that would control it are shown escaped
// (terminalSafe); into a pipe or a file the text goes exactly as it is, in UTF-8, for whatever
// reads it.
void consoleLog(const QString &text);
// The same for a text that is UTF-8 already: into a pipe or a file its bytes go as they are.
void consoleLogUtf8(QByteArrayView utf8);

// The text with the characters that control a terminal made visible: C0 controls other than
// line feed and tab, and DEL, as \xHH; C1 controls as \u00HH.
QString terminalSafe(const QString &text);

// One log entry that stays on one line, whatever it holds (for a log that other programs read a
// line at a time): every control character, line breaks and tabs included, goes out as U+FFFD.
void consoleLine(const QString &text);

// The text with every control character (C0, DEL, C1) replaced by U+FFFD.
QString oneLine(QString text);

// Where a part of the program writes its log entries: standard output, by consoleLog's rules,
// unless it was made with another function (a test keeps the entries, a benchmark counts them).
// The pages get theirs with their services; the exchange and the report of unhandled errors
// take one as an argument.
class Console
{
public:
    using Sink = std::function<void(const QString &)>;

    Console() = default;
    explicit Console(Sink sink)
        : m_sink(std::move(sink))
    { }

    void log(const QString &text) const;
    // The same for a text that is UTF-8 already (consoleLogUtf8).
    void logUtf8(QByteArrayView utf8) const;

private:
    Sink m_sink;
};

} // namespace runtime
