/*
 * Answers questions about memory, sockets, mapped libraries and pipes from /proc, glibc's heap
 * counters and POSIX calls. Nothing is cached: a size or count is read from the system at the
 * moment of the call. The two TCP table queries give -1 here, while openSockets() goes through the
 * process's descriptors.
 */
#include "platform.h"

#include "proc_status.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

namespace proc {

qint64 residentKiB()
{
    return procStatusKiB("VmRSS");
}

qint64 peakResidentKiB()
{
    return procStatusKiB("VmHWM");
}

bool resetPeakResident()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

qint64 heapInUseKiB()
{
#ifdef __GLIBC__
    const struct mallinfo2 heap = mallinfo2();
    // Blocks that malloc maps on their own are missing from uordblks, so hblkhd is added before
    // the division.
    return qint64((heap.uordblks + heap.hblkhd) / 1024);
#else
    return -1;
#endif
}

} // namespace proc

namespace tcp {

qsizetype ownedByThisProcess()
{
    return -1;
}

qsizetype establishedAt(quint16)
{
    return -1;
}

qsizetype openSockets()
{
    qsizetype sockets = 0;
    const QString folder = QStringLiteral("/proc/self/fd/");
    // A socket's link points at no existing file, and QDir lists such broken links only with
    // QDir::System.
    for (const QString &name : QDir(folder).entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char target[256];
        const ssize_t size =
            ::readlink(QFile::encodeName(folder + name).constData(), target, sizeof target - 1);
        // readlink() writes no terminating zero, so its result bounds the text.
        if (size > 0 && std::string_view(target, size_t(size)).starts_with("socket:"))
            ++sockets;
    }
    return sockets;
}

} // namespace tcp

namespace testPlatform {

bool drawsOffscreen()
{
    return true;
}

bool libraryMapped(const QString &fileName)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        qFatal("cannot read /proc/self/maps");
    // The slash and the line break make the whole file name match: liba.so is not found in
    // liba.so.1.
    return maps.readAll().contains(('/' + fileName + '\n').toUtf8());
}

QString makeNamedPipe(const QString &folder, const QString &name, int)
{
    const QString path = QDir(folder).filePath(name);
    if (::mkfifo(QFile::encodeName(path).constData(), 0600) != 0)
        qFatal("cannot make the named pipe %s", qPrintable(path));
    return path;
}

QString missingFileText()
{
    return QStringLiteral("No such file or directory");
}

QString whyNoUnreadableFile()
{
    return ::geteuid() == 0 ? QStringLiteral("root reads every file") : QString();
}

} // namespace testPlatform
