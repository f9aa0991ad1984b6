#include "console_log.h"

#include "platform.h"

#include <QByteArray>

#include <algorithm>

namespace runtime {

namespace {

// One call a line: lines written from several threads do not mix.
void writeLine(QByteArray line)
{
    line.append('\n');
    writeOutput(line);
}

// Text from the network or a file could otherwise clear the screen, retitle the window or
// overwrite earlier lines.
void writeSafeLine(const QString &text)
{
    writeTerminalLine(terminalSafe(text) + u'\n');
}

void writeText(const QString &text)
{
    if (outputIsTerminal())
        writeSafeLine(text);
    else
        writeLine(text.toUtf8());
}

void writeUtf8(QByteArrayView utf8)
{
    // A terminal's escapes are made on characters.
    if (outputIsTerminal())
        writeSafeLine(QString::fromUtf8(utf8));
    else
        writeLine(utf8.toByteArray());
}

} // namespace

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
        writeText(text);
}

void Console::logUtf8(QByteArrayView utf8) const
{
    if (m_sink)
        m_sink(QString::fromUtf8(utf8));
    else
        writeUtf8(utf8);
}

void Console::line(const QString &text) const
{
    log(oneLine(text));
}

} // namespace runtime
