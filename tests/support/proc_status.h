#pragma once

#include <QByteArray>
#include <QFile>

#ifdef __GLIBC__
#include <malloc.h>
#endif
#ifdef Q_OS_WIN
#include <malloc.h>
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>
#endif

namespace proc {

// The address sanitizer holds freed memory back and adds its own: sizes measured under it say
// nothing about the program's.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sizesMeaningful = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sizesMeaningful = false;
#else
constexpr bool sizesMeaningful = true;
#endif
#else
constexpr bool sizesMeaningful = true;
#endif

// One size field of /proc/<pid>/status ("VmRSS", "VmHWM", ...) in KiB, of this process or of
// another; -1 where it is missing.
inline qint64 procStatusKiB(const QByteArray &field, qint64 pid = 0)
{
    QFile status(pid ? QStringLiteral("/proc/%1/status").arg(pid)
                     : QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = field + ':';
    // A /proc file reports no size: read it to its end rather than asking atEnd().
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

#ifdef Q_OS_WIN
// This process's working set (Windows' resident size) now and at its peak, in KiB.
inline PROCESS_MEMORY_COUNTERS memoryCounters()
{
    PROCESS_MEMORY_COUNTERS counters {};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters;
}
#endif

// Resident size of this process now, in KiB.
inline qint64 residentKiB()
{
#ifdef Q_OS_WIN
    return qint64(memoryCounters().WorkingSetSize / 1024);
#else
    return procStatusKiB("VmRSS");
#endif
}

// Peak resident size of this process since it started or since resetPeakResident(), in KiB.
inline qint64 peakResidentKiB()
{
#ifdef Q_OS_WIN
    return qint64(memoryCounters().PeakWorkingSetSize / 1024);
#else
    return procStatusKiB("VmHWM");
#endif
}

// Starts the peak resident size again from the size now (Linux 4.0 and later); false where
// that cannot be done (Windows keeps a process's peak working set from its start).
inline bool resetPeakResident()
{
#ifdef Q_OS_WIN
    return false;
#else
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
#endif
}

// Bytes that the program holds on the heap now, in KiB (glibc: in use in every arena, and in
// blocks of their own; Windows: the C runtime's heap blocks in use); -1 elsewhere. Unlike the
// resident size, it does not count what the allocator keeps of freed memory for reuse.
inline qint64 heapInUseKiB()
{
#ifdef __GLIBC__
    const struct mallinfo2 heap = mallinfo2();
    return qint64((heap.uordblks + heap.hblkhd) / 1024);
#elif defined(Q_OS_WIN)
    _HEAPINFO entry {};
    qint64 used = 0;
    int status;
    while ((status = _heapwalk(&entry)) == _HEAPOK) {
        if (entry._useflag == _USEDENTRY)
            used += qint64(entry._size);
    }
    return status == _HEAPEND ? used / 1024 : -1;
#else
    return -1;
#endif
}

} // namespace proc
