#include "library_output.h"

#include "runtime/console_log.h"
#include "runtime/platform.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace {

void showLine(const QString &line)
{
    if (line.startsWith(QLatin1String("libpng ")))
        return;
    runtime::writeErrorLine(runtime::terminalSafe(line) + u'\n');
}

void showLibraryLine(QByteArrayView line)
{
    showLine(QString::fromLocal8Bit(line));
}

// As Qt's own handler formats it (QT_MESSAGE_PATTERN included), a line at a time.
void showQtMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    for (const QString &line : qFormatLogMessage(type, context, message).split(u'\n'))
        showLine(line);
}

} // namespace

void routeLibraryOutput()
{
    // Never destroyed: the C library's stream writes into it to the process's end. Held here as
    // well as by the stream, whose hold a leak checker does not see.
    static runtime::LibraryErrorDiversion *const diversion =
        new runtime::LibraryErrorDiversion { showLibraryLine, {} };
    runtime::divertLibraryErrors(diversion);
    qInstallMessageHandler(showQtMessage);
}
