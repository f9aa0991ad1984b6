#include "console_log.h"

#include <QByteArray>

#include <algorithm>
#include <cstdio>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace runtime {

namespace {

#ifdef Q_OS_WIN
// Standard output's console, or null where it is a pipe, a file or a device such as NUL.
HANDLE outputConsole()
{
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    return output && output != INVALID_HANDLE_VALUE && GetConsoleMode(output, &mode) ? output
                                                                                     : nullptr;
}
#endif

bool onTerminal()
{
#ifdef Q_OS_WIN
    return outputConsole() != nullptr;
#else
    return isatty(fileno(stdout));
#endif
}

void writeLine(QByteArray line)
{
#ifdef Q_OS_WIN
    // The bytes as they are, line breaks included: no CR added before each LF.
    static const int binary = _setmode(_fileno(stdout), _O_BINARY);
    Q_UNUSED(binary);
#endif
    // One call a line: lines written from several threads do not mix.
    line.append('\n');
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

// Text from the network or a file could otherwise clear the screen, retitle the window or
// overwrite earlier lines.
void writeTerminalLine(const QString &text)
{
#ifdef Q_OS_WIN
    // A console is written in UTF-16, which it shows as it is whatever its code page: accented
    // letters and characters beyond the BMP (an emoji's surrogate pair) alike.
    const QString line = terminalSafe(text) + u'\n';
    std::fflush(stdout);
    DWORD written = 0;
    WriteConsoleW(outputConsole(), line.utf16(), DWORD(line.size()), &written, nullptr);
#else
    writeLine(terminalSafe(text).toUtf8());
#endif
}

} // namespace

void consoleLog(const QString &text)
{
    if (onTerminal())
        writeTerminalLine(text);
    else
        writeLine(text.toUtf8());
}

void consoleLogUtf8(QByteArrayView utf8)
{
    // A terminal's escapes are made on characters.
    if (onTerminal())
        writeTerminalLine(QString::fromUtf8(utf8));
    else
        writeLine(utf8.toByteArray());
}

void consoleLine(const QString &text)
{
    consoleLog(oneLine(text));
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

void Console::log(const QString &text) const
{
    if (m_sink)
        m_sink(text);
    else
        consoleLog(text);
}

void Console::logUtf8(QByteArrayView utf8) const
{
    if (m_sink)
        m_sink(QString::fromUtf8(utf8));
    else
        consoleLogUtf8(utf8);
}

} // namespace runtime
