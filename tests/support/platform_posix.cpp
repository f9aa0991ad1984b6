/*
 * Lets tests measure their own process and capture what it prints, mostly through /proc and POSIX
 * calls. Memory figures and the socket count are read afresh at each call. The terminal and pipe
 * captures each make a pair of descriptors and share one helper, which points standard output at
 * one end, runs the callback and reads the other. These captures and the closing of standard input
 * change descriptors of the whole process, so no other thread may use those meanwhile.
 */
#include "platform.h"

#include "proc_status.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdio.h> // renameat2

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
    // Writing 5 makes the kernel lower the recorded peak to the present resident size, so a later
    // peakResidentKiB() covers only what came after.
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

qint64 heapInUseKiB()
{
#ifdef __GLIBC__
    const struct mallinfo2 heap = mallinfo2();
    // uordblks counts the bytes in use inside the arenas, hblkhd those in blocks mapped on their
    // own; without the second, large allocations would be missed.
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
    for (const QString &name : QDir(folder).entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char target[256];
        const ssize_t size =
            ::readlink(QFile::encodeName(folder + name).constData(), target, sizeof target - 1);
        // readlink() adds no terminating zero, so size bounds the view. A socket's link reads like
        // socket:[4711], a pipe's like pipe:[4712]; only the first counts.
        if (size > 0 && std::string_view(target, size_t(size)).starts_with("socket:"))
            ++sockets;
    }
    return sockets;
}

} // namespace tcp

namespace screen {

namespace {

// What write() writes while standard output is the descriptor target, read back from source.
QByteArray writtenThrough(int target, int source, const Write &write)
{
    // Text buffered earlier goes to the real standard output now; left in the buffer, it could
    // turn up in the capture.
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(target, STDOUT_FILENO);
    // Nothing reads until write() returns, so its output has to fit in the buffer of the pipe or
    // terminal.
    write();
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(target);
    QByteArray read;
    char buffer[4096];
    // The writer is closed: the pipe ends, and a terminal's master reads EIO once drained.
    for (ssize_t got; (got = ::read(source, buffer, sizeof buffer)) > 0;)
        read.append(buffer, got);
    ::close(source);
    return read;
}

} // namespace

QString shownOnTerminal(const Write &write)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    // The terminal end can be opened only once it has been granted and unlocked.
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        return QStringLiteral("no pseudo-terminal");
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    termios mode {};
    if (terminal < 0 || !::isatty(terminal) || ::tcgetattr(terminal, &mode) != 0)
        return QStringLiteral("no pseudo-terminal");
    // Raw: no CR added to LF.
    ::cfmakeraw(&mode);
    if (::tcsetattr(terminal, TCSANOW, &mode) != 0)
        return QStringLiteral("no raw mode");
    return QString::fromUtf8(writtenThrough(terminal, master, write));
}

QString asShown(const QString &text)
{
    return text;
}

QByteArray writtenIntoPipe(const Write &write)
{
    int ends[2];
    if (::pipe(ends) != 0)
        return "no pipe";
    return writtenThrough(ends[1], ends[0], write);
}

} // namespace screen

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
    // The slash and the line's end pin the whole file name: libz.so matches neither libz.so.1 nor
    // mylibz.so.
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

QStringList deviceNames()
{
    return { QStringLiteral("/dev/null") };
}

QString whyNoPipeInAFilesPlace()
{
    return {};
}

bool exchangeNames(const QString &a, const QString &b)
{
    // Swaps the two names in one step, so neither is missing in between; both have to exist.
    return ::renameat2(AT_FDCWD, QFile::encodeName(a).constData(), AT_FDCWD,
                       QFile::encodeName(b).constData(), RENAME_EXCHANGE)
        == 0;
}

bool nativeFileDialog()
{
    return false;
}

bool answerNativeChooser(const QString &, const QString &)
{
    return false;
}

void withStandardInputClosed(const std::function<void()> &run)
{
    const int saved = ::dup(STDIN_FILENO);
    ::close(STDIN_FILENO);
    // Puts descriptor 0 back even when run() throws.
    const auto restore = qScopeGuard([saved] {
        ::dup2(saved, STDIN_FILENO);
        ::close(saved);
    });
    run();
}

int testsEnded(int status)
{
    return status;
}

} // namespace testPlatform
