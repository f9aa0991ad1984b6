#pragma once

#include "runtime/console_log.h"

#include <QStringList>

// Records the log entries written while it lives, one entry per element; restores the
// previous destination when it goes.
class LogRecorder
{
public:
    LogRecorder();
    ~LogRecorder();
    LogRecorder(const LogRecorder &) = delete;
    LogRecorder &operator=(const LogRecorder &) = delete;

    const QStringList &entries() const { return m_entries; }
    // The console text these entries make: each entry and a line break.
    QString text() const;

private:
    QStringList m_entries;
    runtime::LogSink m_previous;
};
