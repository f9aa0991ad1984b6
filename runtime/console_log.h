#pragma once

#include <QByteArrayView>
#include <QString>

#include <functional>
#include <utility>

namespace runtime {

// The text with the characters that control a terminal made visible: C0 controls other than
// line feed and tab, and DEL, as \xHH; C1 controls as \u00HH.
QString terminalSafe(const QString &text);

// The text with every control character (C0, DEL, C1) replaced by U+FFFD.
QString oneLine(QString text);

// Where a part of the program writes its log entries, and the only way it writes them: standard
// output, unless the console was made with another function (a test keeps the entries, a
// benchmark counts them). The application makes one with its services and hands it on: the
// pages, the exchange, the application object and the report of unhandled errors all write to
// that one.
//
// On standard output, an entry is the text and a line break, flushed at once; a text holding
// line breaks spans several lines; there are no levels or time stamps. On a terminal (a Windows
// console too), characters that would control it are shown escaped (terminalSafe); into a pipe
// or a file the text goes exactly as it is, in UTF-8, for whatever reads it.
class Console
{
public:
    using Sink = std::function<void(const QString &)>;

    Console() = default;
    explicit Console(Sink sink)
        : m_sink(std::move(sink))
    { }

    void log(const QString &text) const;
    // The same for a text that is UTF-8 already: into a pipe or a file its bytes go as they are.
    void logUtf8(QByteArrayView utf8) const;
    // An entry that stays on one line, whatever it holds (oneLine()), for a log that other
    // programs read a line at a time.
    void line(const QString &text) const;

private:
    Sink m_sink;
};

} // namespace runtime
