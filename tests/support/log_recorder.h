#pragma once

#include "runtime/console_log.h"

#include <QStringList>

#include <memory>

// A console that keeps the log entries written to it, one entry per element. The consoles it
// hands out may outlive it: what they write then is dropped with it.
class LogRecorder
{
public:
    LogRecorder();

    // Writes into this recorder.
    runtime::Console console() const;

    const QStringList &entries() const { return *m_entries; }
    // Forgets the entries kept so far.
    void clear() { m_entries->clear(); }
    // The console text these entries make: each entry and a line break.
    QString text() const;

private:
    std::shared_ptr<QStringList> m_entries;
};
