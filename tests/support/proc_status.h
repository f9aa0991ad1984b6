#pragma once

#include <QByteArray>
#include <QFile>

#include "platform.h"

namespace proc {

// The address sanitizer holds freed memory back and adds its own, the thread sanitizer has an
// allocator of its own and shadows every byte: sizes measured under them say nothing about the
// program's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sizesMeaningful = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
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

} // namespace proc
