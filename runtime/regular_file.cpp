#include "regular_file.h"

#include "errors.h"

#ifdef Q_OS_WIN
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <string>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace runtime {

namespace {

#ifdef Q_OS_WIN
// The path as Windows takes it: as given, so that a device's name (NUL, CON) keeps its meaning;
// a long one absolute, with the prefix that lifts the MAX_PATH limit.
std::wstring windowsPath(const QString &path)
{
    const QString native = QDir::toNativeSeparators(path);
    if (native.size() < MAX_PATH - 12 || native.startsWith(QLatin1String("\\\\?\\"))
        || native.startsWith(QLatin1String("\\\\.\\")))
        return native.toStdWString();
    // Windows takes a prefixed path as it is: made absolute and clean here.
    return withLongPathPrefix(
               QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath())))
        .toStdWString();
}
#else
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
#endif

} // namespace

QString withLongPathPrefix(const QString &absolute)
{
    if (absolute.startsWith(QLatin1String("\\\\?\\"))
        || absolute.startsWith(QLatin1String("\\\\.\\")))
        return absolute;
    if (absolute.startsWith(QLatin1String("\\\\")))
        return QLatin1String("\\\\?\\UNC\\") + absolute.sliced(2);
    return QLatin1String("\\\\?\\") + absolute;
}

RegularFile::RegularFile(const QString &path)
    : m_path(path)
{
#ifdef Q_OS_WIN
    // A directory cannot be opened as a file; a device (NUL, CON, COM1) or a named pipe
    // (\\.\pipe\...) can, and is told by the type of the open handle before a byte is read.
    if (QFileInfo(path).isDir())
        fail(QStringLiteral("not a regular file but a directory"));
    const std::wstring name = windowsPath(path);
    const HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        fail(qt_error_string(int(GetLastError())));
    // Closed on every refusal, until the descriptor below owns it.
    auto closeHandle = qScopeGuard([handle] { CloseHandle(handle); });
    switch (GetFileType(handle)) {
    case FILE_TYPE_DISK:
        break;
    case FILE_TYPE_CHAR:
        fail(QStringLiteral("not a regular file but a character device"));
    case FILE_TYPE_PIPE:
        fail(QStringLiteral("not a regular file but a named pipe"));
    default:
        fail(QStringLiteral("not a regular file but of an unknown type"));
    }
    BY_HANDLE_FILE_INFORMATION status {};
    if (!GetFileInformationByHandle(handle, &status))
        fail(qt_error_string(int(GetLastError())));
    if (status.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        fail(QStringLiteral("not a regular file but a directory"));
    const int fd = _open_osfhandle(intptr_t(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0)
        fail(qt_error_string(errno));
    closeHandle.dismiss();
    if (!m_file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered,
                     QFileDevice::AutoCloseHandle)) {
        _close(fd);
        fail(m_file.errorString());
    }
    m_size = qint64(status.nFileSizeHigh) << 32 | status.nFileSizeLow;
#else
    const QByteArray name = QFile::encodeName(path);
    struct stat status
    {
    };
    if (::stat(name.constData(), &status) != 0)
        fail(qt_error_string(errno));
    if (!S_ISREG(status.st_mode))
        fail(notRegular(status.st_mode));
    // Non-blocking, so that a pipe put in the file's place meanwhile cannot hold the open.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        fail(qt_error_string(errno));
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        const QString reason =
            S_ISREG(status.st_mode) ? qt_error_string(errno) : notRegular(status.st_mode);
        ::close(fd);
        fail(reason);
    }
    if (!m_file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered,
                     QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        fail(m_file.errorString());
    }
    m_size = status.st_size;
#endif
}

void RegularFile::readExactly(char *data, qint64 count)
{
    for (qint64 held = 0; held < count;) {
        const qint64 got = m_file.read(data + held, count - held);
        if (got < 0)
            fail(m_file.errorString());
        if (got == 0)
            fail(QStringLiteral("the file shrank while it was read"));
        held += got;
    }
}

void RegularFile::fail(const QString &reason) const
{
    throw Error(QStringLiteral("%1: %2").arg(m_path, reason));
}

} // namespace runtime
