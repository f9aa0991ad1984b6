#pragma once

#include <QString>

#include <functional>
#include <utility>

namespace runtime {

// One log entry: the text and a line break on standard output, flushed at once.
// A text holding line breaks spans several lines; there are no levels or time stamps.
// On a terminal, characters that would control it are shown escaped (terminalSafe); into a
// pipe or a file the text goes exactly as it is, for whatever reads it.
void consoleLog(const QString &text);

// The text with the characters that control a terminal made visible: C0 controls other than
// line feed and tab, and DEL, as \xHH; C1 controls as \u00HH.
QString terminalSafe(const QString &text);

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

private:
    Sink m_sink;
};

} // namespace runtime
