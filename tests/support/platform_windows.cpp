/*
 * Does for Windows what the tests ask of their platform, through the Win32 API and the C runtime.
 * Memory and socket figures come from the process counters, a walk of the heap and the system's
 * TCP table. Output is captured by swapping standard output for the length of a callback, as a
 * handle for the console and as a descriptor for the pipe. Where Windows has no counterpart, a
 * function returns false or a text that says why.
 */
#include "platform.h"

#include "runtime/platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QScopeGuard>

#include <fcntl.h>
#include <io.h>
#include <malloc.h>
#include <windows.h>
// After windows.h, which they need (AF_INET, the types).
#include <iphlpapi.h>
#include <psapi.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace proc {

namespace {

PROCESS_MEMORY_COUNTERS memoryCounters()
{
    PROCESS_MEMORY_COUNTERS counters {};
    // The call learns from cb which size of structure it is given, so it is set first.
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters;
}

} // namespace

qint64 residentKiB()
{
    return qint64(memoryCounters().WorkingSetSize / 1024);
}

qint64 peakResidentKiB()
{
    return qint64(memoryCounters().PeakWorkingSetSize / 1024);
}

bool resetPeakResident()
{
    return false;
}

qint64 heapInUseKiB()
{
    // A zeroed entry starts the walk at the first block, and each call moves on from the entry
    // filled last. Only _HEAPEND means the whole heap was seen, so any other ending gives -1
    // instead of a partial sum.
    _HEAPINFO entry {};
    qint64 used = 0;
    int status;
    while ((status = _heapwalk(&entry)) == _HEAPOK) {
        if (entry._useflag == _USEDENTRY)
            used += qint64(entry._size);
    }
    return status == _HEAPEND ? used / 1024 : -1;
}

} // namespace proc

namespace tcp {

namespace {

// Every row, or none where the table cannot be read.
std::vector<MIB_TCPROW_OWNER_PID> rows()
{
    std::vector<char> table(64 * 1024);
    for (;;) {
        ULONG size = ULONG(table.size());
        const DWORD status =
            GetExtendedTcpTable(table.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0);
        if (status == NO_ERROR)
            break;
        if (status != ERROR_INSUFFICIENT_BUFFER)
            return {};
        // size now holds what the table needed at that moment; the extra 4096 bytes leave room for
        // connections opened before the next try.
        table.resize(size + 4096);
    }
    const auto *all = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID *>(table.data());
    return { all->table, all->table + all->dwNumEntries };
}

} // namespace

qsizetype ownedByThisProcess()
{
    // Counts IPv4 TCP sockets in every state, listening ones included, because that is what rows()
    // asks for.
    const DWORD self = GetCurrentProcessId();
    qsizetype owned = 0;
    for (const MIB_TCPROW_OWNER_PID &row : rows())
        owned += row.dwOwningPid == self;
    return owned;
}

qsizetype establishedAt(quint16 port)
{
    qsizetype established = 0;
    for (const MIB_TCPROW_OWNER_PID &row : rows()) {
        // The table keeps ports in network byte order: 443 reads as 47873 until ntohs() swaps its
        // bytes. Either end may match, so a connection with both ends on this machine is counted
        // twice, once for each end's row.
        const bool atPort =
            ntohs(u_short(row.dwLocalPort)) == port || ntohs(u_short(row.dwRemotePort)) == port;
        established += atPort && row.dwState == MIB_TCP_STATE_ESTAB;
    }
    return established;
}

qsizetype openSockets()
{
    return ownedByThisProcess();
}

} // namespace tcp

namespace screen {

QString shownOnTerminal(const Write &write)
{
    // A console of the test's own, whatever the process was started with (Wine gives one started
    // from a pipe none that takes screen buffers); the standard handles stay what they were.
    static const bool ownConsole = [] {
        const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
        const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
        const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
        // A process has one console at most, so the old one goes before the new one is made.
        // AllocConsole() resets the standard handles, hence the copies taken above.
        FreeConsole();
        const bool made = AllocConsole();
        SetStdHandle(STD_INPUT_HANDLE, input);
        SetStdHandle(STD_OUTPUT_HANDLE, output);
        SetStdHandle(STD_ERROR_HANDLE, error);
        return made;
    }();
    if (!ownConsole)
        return QStringLiteral("no console of its own");
    const HANDLE buffer =
        CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
    if (buffer == INVALID_HANDLE_VALUE)
        return QStringLiteral("no console: ") + qt_error_string(int(GetLastError()));
    const HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, buffer);
    write();
    SetStdHandle(STD_OUTPUT_HANDLE, saved);
    CONSOLE_SCREEN_BUFFER_INFO info {};
    GetConsoleScreenBufferInfo(buffer, &info);
    QString shown;
    std::wstring cells(size_t(info.dwSize.X), L' ');
    // The cursor's own row is not read, so text after the last line feed is left out. In a buffer
    // 80 cells wide, 100 letters fill row 0, which gets no line feed, and 20 cells of row 1, which
    // does: one line again.
    for (SHORT row = 0; row < info.dwCursorPosition.Y; ++row) {
        DWORD read = 0;
        ReadConsoleOutputCharacterW(buffer, cells.data(), DWORD(cells.size()), { 0, row }, &read);
        QString line = QString::fromWCharArray(cells.data(), int(read));
        // A row filled to its last cell goes on in the next: the console wrapped the line.
        const bool wrapped = read == DWORD(cells.size()) && !line.endsWith(u' ');
        // Cells never written read as spaces too, so a line's own trailing spaces are lost with
        // them.
        while (line.endsWith(u' '))
            line.chop(1);
        shown += wrapped ? line : line + u'\n';
    }
    CloseHandle(buffer);
    return shown;
}

QString asShown(const QString &text)
{
    // Matches what shownOnTerminal() reads back, where a tab has become spaces up to the next
    // multiple of 8. A tab after two letters stands at column 2 and turns into 6 spaces, so the
    // next character lands in column 8.
    QString expanded;
    qsizetype column = 0;
    for (const QChar c : text) {
        if (c == u'\t') {
            expanded += QString(8 - column % 8, u' ');
            column += 8 - column % 8;
        } else {
            expanded += c;
            column = c == u'\n' ? 0 : column + 1;
        }
    }
    return expanded;
}

QByteArray writtenIntoPipe(const Write &write)
{
    HANDLE reader = nullptr;
    HANDLE writer = nullptr;
    if (!CreatePipe(&reader, &writer, nullptr, 1 << 16))
        return "no pipe";
    std::fflush(stdout);
    const int saved = _dup(_fileno(stdout));
    // The descriptor takes over the writer handle: _close() closes it, and no CloseHandle() may
    // follow. Binary mode keeps a line feed from becoming CR LF.
    const int target = _open_osfhandle(intptr_t(writer), _O_WRONLY | _O_BINARY);
    // Also makes the pipe the process's standard output handle (a console program's fd 1).
    _dup2(target, _fileno(stdout));
    _close(target);
    // Nothing reads until write() returns, so its output has to fit in the pipe, which was asked
    // to hold 65536 bytes.
    write();
    // Replaces the last descriptor this function keeps on the pipe; were it still open, the
    // reading below would not end.
    _dup2(saved, _fileno(stdout));
    _close(saved);
    QByteArray read;
    char chunk[4096];
    DWORD got = 0;
    // Every writer is closed: the read ends once the pipe is drained.
    while (ReadFile(reader, chunk, sizeof chunk, &got, nullptr) && got > 0)
        read.append(chunk, qsizetype(got));
    CloseHandle(reader);
    return read;
}

} // namespace screen

namespace testPlatform {

bool drawsOffscreen()
{
    return false;
}

bool libraryMapped(const QString &fileName)
{
    // Finds a module already loaded into this process; it neither loads one nor adds a reference.
    return GetModuleHandleW(reinterpret_cast<LPCWSTR>(fileName.utf16())) != nullptr;
}

QString makeNamedPipe(const QString &, const QString &name, int instances)
{
    // Pipe names live apart from folders, so the folder goes unused; the process id keeps test
    // runs side by side from meeting.
    const QString path = QStringLiteral("\\\\.\\pipe\\korvadel-%1-%2")
                             .arg(name)
                             .arg(QCoreApplication::applicationPid());
    // An instance serves one client at a time, so this is how many can be connected at once.
    for (int instance = 0; instance < instances; ++instance) {
        // Left open: the pipe lasts as long as the test.
        const HANDLE server =
            CreateNamedPipeW(reinterpret_cast<LPCWSTR>(path.utf16()), PIPE_ACCESS_DUPLEX,
                             PIPE_TYPE_BYTE, PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
        if (server == INVALID_HANDLE_VALUE)
            qFatal("cannot make the named pipe %s", qPrintable(path));
    }
    return path;
}

QString missingFileText()
{
    return qt_error_string(ERROR_FILE_NOT_FOUND);
}

QString whyNoUnreadableFile()
{
    return QStringLiteral("Windows guards files with access lists: Qt's setPermissions only "
                          "marks a file read-only, which every reader may read");
}

QStringList deviceNames()
{
    return { QStringLiteral("NUL"), QStringLiteral("CON") };
}

QString whyNoPipeInAFilesPlace()
{
    return QStringLiteral("Windows keeps named pipes apart from files (\\\\.\\pipe\\): no file's "
                          "name can come to name a pipe");
}

bool exchangeNames(const QString &, const QString &)
{
    return false;
}

bool nativeFileDialog()
{
    return true;
}

bool answerNativeChooser(const QString &title, const QString &path)
{
    const HWND chooser = FindWindowW(nullptr, reinterpret_cast<LPCWSTR>(title.utf16()));
    if (!chooser)
        return false;
    if (path.isEmpty()) {
        PostMessageW(chooser, WM_COMMAND, IDCANCEL, 0);
        return true;
    }
    // Driven through its controls: the file name's field is its one edit control.
    HWND name = nullptr;
    EnumChildWindows(
        chooser,
        [](HWND child, LPARAM found) -> BOOL {
            wchar_t kind[16] = {};
            GetClassNameW(child, kind, 16);
            if (std::wstring_view(kind) != L"Edit")
                return TRUE;
            *reinterpret_cast<HWND *>(found) = child;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&name));
    if (!name)
        return false;
    const QString native = QDir::toNativeSeparators(path);
    // Sent, so the field holds the path before OK is pressed. OK itself is posted, so this returns
    // without waiting for the dialog to close.
    SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(native.utf16()));
    PostMessageW(chooser, WM_COMMAND, IDOK, 0);
    return true;
}

void withStandardInputClosed(const std::function<void()> &run)
{
    const int saved = _dup(0);
    _close(0);
    const auto restore = qScopeGuard([saved] {
        _dup2(saved, 0);
        _close(saved);
    });
    run();
}

int testsEnded(int status)
{
    runtime::exitProcess(status);
}

} // namespace testPlatform
