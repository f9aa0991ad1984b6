#include "platform.h"

#include "proc_status.h"

#include <QFile>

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
    return maps.readAll().contains(('/' + fileName + '\n').toUtf8());
}

} // namespace testPlatform
