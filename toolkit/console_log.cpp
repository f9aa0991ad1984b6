/*
 * Hands log text to one process-wide, replaceable sink, or to standard output while none is set.
 */
#include "console_log.h"

#include <cstdio>

namespace toolkit {

namespace {
LogSink &currentSink()
{
    // Made on first use, so a log call during static initialisation finds it ready.
    static LogSink sink;
    return sink;
}
} // namespace

void consoleLog(const QString &text)
{
    if (const LogSink &sink = currentSink()) {
        sink(text);
        return;
    }
    QByteArray line = text.toUtf8();
    line.append('\n');
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

LogSink exchangeLogSink(LogSink sink)
{
    return std::exchange(currentSink(), std::move(sink));
}

} // namespace toolkit
