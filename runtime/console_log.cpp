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

bool onTerminal()
{
#ifdef Q_OS_WIN
    return _isatty(_fileno(stdout));
#else
    return isatty(fileno(stdout));
#endif
}

void writeLine(QByteArrayView line)
{
    std::fwrite(line.data(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
} // namespace

void consoleLog(const QString &text)
{
    if (const LogSink &sink = currentSink()) {
        sink(text);
        return;
    }
    // Text from the network or a file could otherwise clear the screen, retitle the window or
    // overwrite earlier lines.
    writeLine((onTerminal() ? terminalSafe(text) : text).toUtf8());
}

void consoleLogUtf8(QByteArrayView utf8)
{
    // A sink takes texts, and a terminal's escapes are made on characters.
    if (currentSink() || onTerminal())
        consoleLog(QString::fromUtf8(utf8));
    else
        writeLine(utf8);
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
