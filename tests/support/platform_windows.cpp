/*
 * Answers the same questions from Win32's process, TCP table, module and pipe calls and the C
 * runtime's heap walk. memoryCounters() feeds both resident sizes and rows() both TCP counts, with
 * a new snapshot for each call. openSockets() is the count of owned TCP endpoints under another
 * name.
 */
#include "platform.h"

#include <QCoreApplication>

#include <malloc.h>
#include <windows.h>
// After windows.h, which they need (AF_INET, the types).
#include <iphlpapi.h>
#include <psapi.h>

#include <vector>

namespace proc {

namespace {

PROCESS_MEMORY_COUNTERS memoryCounters()
{
    PROCESS_MEMORY_COUNTERS counters {};
    // The structure's size has to be filled in before the call. The rest is zeroed, so a failed
    // call reads as 0 KiB.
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
    _HEAPINFO entry {};
    qint64 used = 0;
    int status;
    // A zeroed entry starts the walk at the first block. Bytes are summed before the one division,
    // so small blocks are not rounded away; a walk that stops anywhere but at the heap's end gives
    // -1.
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
        // size now holds what the table needs. Connections may be added before the next call,
        // hence the spare room and the loop.
        table.resize(size + 4096);
    }
    const auto *all = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID *>(table.data());
    // Copies the rows out, since table is freed on return.
    return { all->table, all->table + all->dwNumEntries };
}

} // namespace

qsizetype ownedByThisProcess()
{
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
        // The table keeps ports in network byte order. A loopback connection to port 8443 has two
        // rows, one with it as the local port and one as the remote port, so it counts 2.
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

namespace testPlatform {

bool drawsOffscreen()
{
    return false;
}

bool libraryMapped(const QString &fileName)
{
    // Looks the module up among those already loaded; it loads nothing and takes no reference.
    return GetModuleHandleW(reinterpret_cast<LPCWSTR>(fileName.utf16())) != nullptr;
}

QString makeNamedPipe(const QString &, const QString &name, int instances)
{
    // The process id keeps test processes that run at once from sharing a pipe.
    const QString path = QStringLiteral("\\\\.\\pipe\\korvadel-%1-%2")
                             .arg(name)
                             .arg(QCoreApplication::applicationPid());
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

} // namespace testPlatform
