#include "platform.h"

#include "regular_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace runtime {

namespace {

// Standard output's console, or null where it is a pipe, a file or a device such as NUL.
HANDLE outputConsole()
{
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    return output && output != INVALID_HANDLE_VALUE && GetConsoleMode(output, &mode) ? output
                                                                                     : nullptr;
}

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

// The folder of this executable, as the system has it.
QString programFolder()
{
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (length == 0)
            return {};
        if (length < path.size())
            return QFileInfo(QString::fromWCharArray(path.data(), length)).absolutePath();
        path.resize(path.size() * 2);
    }
}

} // namespace

bool outputIsTerminal()
{
    return outputConsole() != nullptr;
}

void writeTerminalLine(const QString &line)
{
    std::fflush(stdout);
    DWORD written = 0;
    WriteConsoleW(outputConsole(), line.utf16(), DWORD(line.size()), &written, nullptr);
}

void writeOutput(QByteArrayView bytes)
{
    // The bytes as they are, line breaks included: no CR added before each LF.
    static const int binary = _setmode(_fileno(stdout), _O_BINARY);
    Q_UNUSED(binary);
    std::fwrite(bytes.data(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void writeErrorLine(const QString &line)
{
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (!error || error == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    DWORD mode = 0;
    if (GetConsoleMode(error, &mode)) {
        WriteConsoleW(error, line.utf16(), DWORD(line.size()), &written, nullptr);
        return;
    }
    const QByteArray bytes = line.toUtf8();
    WriteFile(error, bytes.constData(), DWORD(bytes.size()), &written, nullptr);
}

void divertLibraryErrors(LibraryErrorDiversion *)
{
    // MinGW's C library keeps its standard error stream in a table of its own, which cannot be
    // replaced: libraries write there as they do.
}

OpenedFile openRegularFile(const QString &path)
{
    // A directory cannot be opened as a file; a device (NUL, CON, COM1) or a named pipe
    // (\\.\pipe\...) can, and is told by the type of the open handle before a byte is read.
    if (QFileInfo(path).isDir())
        return { .failure = QStringLiteral("not a regular file but a directory") };
    const std::wstring name = windowsPath(path);
    const HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return { .failure = qt_error_string(int(GetLastError())) };
    // Closed on every refusal, until the descriptor below owns it.
    auto closeHandle = qScopeGuard([handle] { CloseHandle(handle); });
    switch (GetFileType(handle)) {
    case FILE_TYPE_DISK:
        break;
    case FILE_TYPE_CHAR:
        return { .failure = QStringLiteral("not a regular file but a character device") };
    case FILE_TYPE_PIPE:
        return { .failure = QStringLiteral("not a regular file but a named pipe") };
    default:
        return { .failure = QStringLiteral("not a regular file but of an unknown type") };
    }
    BY_HANDLE_FILE_INFORMATION status {};
    if (!GetFileInformationByHandle(handle, &status))
        return { .failure = qt_error_string(int(GetLastError())) };
    if (status.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return { .failure = QStringLiteral("not a regular file but a directory") };
    const int fd = _open_osfhandle(intptr_t(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0)
        return { .failure = qt_error_string(errno) };
    closeHandle.dismiss();
    return { .descriptor = fd,
             .size = qint64(status.nFileSizeHigh) << 32 | status.nFileSizeLow,
             .failure = {} };
}

void closeDescriptor(int descriptor)
{
    _close(descriptor);
}

void secureZero(void *data, std::size_t size)
{
    SecureZeroMemory(data, size);
}

void endProcessNow(int status)
{
    std::fflush(stdout);
    // Not ExitProcess: it runs every library's detach code under the loader's lock, which a
    // thread stopped inside a library's load may hold.
    TerminateProcess(GetCurrentProcess(), UINT(status));
    std::abort(); // not reached: the process ends with the call
}

void exitProcess(int status)
{
    // The C runtime's end without ExitProcess: handlers at exit, static destructors, every
    // stream flushed.
    _cexit();
    TerminateProcess(GetCurrentProcess(), UINT(status));
    std::abort(); // not reached
}

void supplyPages(char *, std::size_t)
{ }

std::optional<quint64> unsentBytes(qintptr)
{
    return std::nullopt;
}

bool certificatesInSystemStore()
{
    return true;
}

// OpenSSL reads no configuration file at all: on a user's PC its compiled-in folder is not one
// this program installs, and a file there could load code (engines, providers) into it or change
// the protocols and ciphers offered. (The library itself is built without engines or loadable
// modules.)
bool systemConfiguresOpenSsl()
{
    return false;
}

// The DLLs that the executable imports are found by the system before main, in the program's
// folder first, where the installer puts every one of them. Qt's plugins likewise come from the
// program's folder alone, not from the folder Qt works out from its own place (the installed
// folder's parent).
void loadLibrariesOnlyFromInstall()
{
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    SetDllDirectoryW(L"");
    const QString folder = programFolder();
    if (!folder.isEmpty())
        QCoreApplication::setLibraryPaths({ folder });
}

} // namespace runtime
