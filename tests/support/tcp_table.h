#pragma once

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <windows.h>
// After windows.h, which gives AF_INET.
#include <iphlpapi.h>

#include <vector>

// The system's table of TCP connections over IPv4 (every socket of the tests is on 127.0.0.1),
// on Windows. Link iphlpapi.
namespace tcp {

// Every row, or none where the table cannot be read.
inline std::vector<MIB_TCPROW_OWNER_PID> rows()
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
        table.resize(size + 4096);
    }
    const auto *all = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID *>(table.data());
    return { all->table, all->table + all->dwNumEntries };
}

// The TCP endpoints (connections and listening sockets) that this process owns.
inline qsizetype ownedByThisProcess()
{
    const DWORD self = GetCurrentProcessId();
    qsizetype owned = 0;
    for (const MIB_TCPROW_OWNER_PID &row : rows())
        owned += row.dwOwningPid == self;
    return owned;
}

// The connections to or from this local port still established, either end.
inline qsizetype establishedAt(quint16 port)
{
    qsizetype established = 0;
    for (const MIB_TCPROW_OWNER_PID &row : rows()) {
        const bool atPort =
            ntohs(u_short(row.dwLocalPort)) == port || ntohs(u_short(row.dwRemotePort)) == port;
        established += atPort && row.dwState == MIB_TCP_STATE_ESTAB;
    }
    return established;
}

} // namespace tcp
#endif
