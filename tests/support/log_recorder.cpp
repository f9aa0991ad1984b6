/*
 * Collects console texts in a shared list that the console holds only weakly, so what arrives
 * after the recorder is gone is dropped.
 */
#include "log_recorder.h"

LogRecorder::LogRecorder()
    : m_entries(std::make_shared<QStringList>())
{ }

runtime::Console LogRecorder::console() const
{
    return runtime::Console([entries = std::weak_ptr<QStringList>(m_entries)](const QString &text) {
        if (const auto kept = entries.lock())
            kept->append(text);
    });
}

QString LogRecorder::text() const
{
    QString all;
    for (const QString &entry : *m_entries)
        all += entry + QLatin1Char('\n');
    return all;
}
