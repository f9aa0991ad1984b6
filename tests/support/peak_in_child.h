#pragma once

#include "support/proc_status.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

#include <cstdio>
#include <functional>

namespace proc {

// Peak memory measured in a fresh process: the program runs itself again with arguments that
// put it in its child mode, where measurePeak() runs one piece of work.

// In the child: runs work between two readings of the peak resident size, then prints both
// (KiB) and the words work returned, on one line. Exit status 1 when work returned none.
inline int measurePeak(const std::function<QStringList()> &work)
{
    const qint64 before = peakResidentKiB();
    const QStringList said = work();
    const qint64 after = peakResidentKiB();
    std::printf("%lld %lld %s\n", qlonglong(before), qlonglong(after), qPrintable(said.join(u' ')));
    return said.isEmpty() ? 1 : 0;
}

struct ChildPeak
{
    qint64 addedKiB = -1; // how much the work raised the peak; -1 when the child failed
    QStringList said; // what the work returned
};

// In the parent: runs the child with these arguments and reads its line.
inline ChildPeak peakInChild(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QCoreApplication::applicationFilePath(), arguments);
    if (!process.waitForFinished(120000) || process.exitCode() != 0)
        return {};
    const QStringList fields = QString::fromUtf8(process.readAllStandardOutput())
                                   .trimmed()
                                   .split(u' ', Qt::SkipEmptyParts);
    if (fields.size() < 3 || fields[0].toLongLong() < 0)
        return {};
    return { fields[1].toLongLong() - fields[0].toLongLong(), fields.mid(2) };
}

} // namespace proc
