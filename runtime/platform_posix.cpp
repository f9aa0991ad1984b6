#include "platform.h"

#include <QByteArray>
#include <QFile>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#if __has_include(<linux/sockios.h>)
#include <linux/sockios.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace runtime {

namespace {

QString notRegular(mode_t mode)
{
    const char *kind = S_ISDIR(mode) ? "a directory"
        : S_ISFIFO(mode)             ? "a named pipe"
        : S_ISCHR(mode)              ? "a character device"
        : S_ISBLK(mode)              ? "a block device"
        : S_ISSOCK(mode)             ? "a socket"
                                     : "of an unknown type";
    return QStringLiteral("not a regular file but %1").arg(QLatin1StringView(kind));
}

} // namespace

bool outputIsTerminal()
{
    return isatty(fileno(stdout));
}

void writeTerminalLine(const QString &line)
{
    writeOutput(line.toUtf8());
}

void writeOutput(QByteArrayView bytes)
{
    std::fwrite(bytes.data(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void writeErrorLine(const QString &line)
{
    const QByteArray bytes = line.toUtf8();
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t written =
            ::write(STDERR_FILENO, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        done += written;
    }
}

void divertLibraryErrors(LibraryErrorDiversion *diversion)
{
#ifdef __GLIBC__
    cookie_io_functions_t io {};
    // The stream's own lock keeps writers apart.
    io.write = [](void *cookie, const char *data, size_t size) -> ssize_t {
        auto *diversion = static_cast<LibraryErrorDiversion *>(cookie);
        QByteArray &pending = diversion->pending;
        pending.append(data, qsizetype(size));
        for (qsizetype end; (end = pending.indexOf('\n')) >= 0;) {
            diversion->take(QByteArrayView(pending).first(end));
            pending.remove(0, end + 1);
        }
        return ssize_t(size);
    };
    FILE *stream = fopencookie(diversion, "w", io);
    if (!stream)
        return;
    setvbuf(stream, nullptr, _IOLBF, BUFSIZ);
    stderr = stream;
#else
    Q_UNUSED(diversion);
#endif
}

OpenedFile openRegularFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat status
    {
    };
    if (::stat(name.constData(), &status) != 0)
        return { .failure = qt_error_string(errno) };
    if (!S_ISREG(status.st_mode))
        return { .failure = notRegular(status.st_mode) };
    // Non-blocking, so that a pipe put in the file's place meanwhile cannot hold the open.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return { .failure = qt_error_string(errno) };
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        const QString reason =
            S_ISREG(status.st_mode) ? qt_error_string(errno) : notRegular(status.st_mode);
        ::close(fd);
        return { .failure = reason };
    }
    return { .descriptor = fd, .size = status.st_size, .failure = {} };
}

void closeDescriptor(int descriptor)
{
    ::close(descriptor);
}

void secureZero(void *data, std::size_t size)
{
    explicit_bzero(data, size);
}

void endProcessNow(int status)
{
    std::fflush(stdout);
    _exit(status);
}

void exitProcess(int status)
{
    std::exit(status);
}

void supplyPages(char *begin, std::size_t size)
{
    if (size == 0)
        return;
    const auto start = reinterpret_cast<std::uintptr_t>(begin);
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t large = 2 * 1024 * 1024;
    const std::uintptr_t first = (start + large - 1) & ~(large - 1);
    const std::uintptr_t last = (start + size) & ~(large - 1);
    if (last > first)
        ::madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
    // From the page that holds the first byte: faulting it in changes nothing in it. Kernels
    // before 5.14 refuse the request.
    const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t from = start & ~(page - 1);
    ::madvise(reinterpret_cast<void *>(from), start + size - from, MADV_POPULATE_WRITE);
#endif
}

std::optional<quint64> unsentBytes(qintptr socket)
{
#ifdef SIOCOUTQ
    int queued = 0;
    if (ioctl(int(socket), SIOCOUTQ, &queued) == 0)
        return quint64(queued);
#else
    static_cast<void>(socket);
#endif
    return std::nullopt;
}

bool certificatesInSystemStore()
{
    return false;
}

bool systemConfiguresOpenSsl()
{
    return true;
}

void loadLibrariesOnlyFromInstall()
{ }

} // namespace runtime
