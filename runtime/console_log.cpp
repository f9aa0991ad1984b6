#include "console_log.h"

#include <algorithm>
#include <cstdio>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace runtime {

namespace {
LogSink &currentSink()
{
    static LogSink sink;
    return sink;
}

// The entry to the sink, or to standard output with a line break.
void put(const QString &text, bool escapeOnTerminal)
{
    if (const LogSink &sink = currentSink()) {
        sink(text);
        return;
    }
#ifdef Q_OS_WIN
    const bool terminal = _isatty(_fileno(stdout));
#else
    const bool terminal = isatty(fileno(stdout));
#endif
    // Text from the network or a file could otherwise clear the screen, retitle the window or
    // overwrite earlier lines.
    QByteArray line = (terminal && escapeOnTerminal ? terminalSafe(text) : text).toUtf8();
    line.append('\n');
    // One call a line: lines written from several threads do not mix.
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}
} // namespace

void consoleLog(const QString &text)
{
    put(text, true);
}

void consoleLine(const QString &text)
{
    // No control character is left that a terminal would act on.
    put(oneLine(text), false);
}

QString oneLine(QString text)
{
    for (QChar &c : text)
        if (c.category() == QChar::Other_Control)
            c = QChar::ReplacementCharacter;
    return text;
}

QString terminalSafe(const QString &text)
{
    const auto controls = [](char16_t c) {
        return (c < 0x20 && c != u'\n' && c != u'\t') || (c >= 0x7F && c <= 0x9F);
    };
    if (std::none_of(text.begin(), text.end(), [&](QChar c) { return controls(c.unicode()); }))
        return text;
    QString safe;
    safe.reserve(text.size() + 16);
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!controls(u)) {
            safe.append(c);
            continue;
        }
        safe.append(u <= 0x7F ? QLatin1String("\\x") : QLatin1String("\\u00"));
        safe.append(QString::number(uint(u), 16).rightJustified(2, u'0').toUpper());
    }
    return safe;
}

LogSink exchangeLogSink(LogSink sink)
{
    return std::exchange(currentSink(), std::move(sink));
}

} // namespace runtime
