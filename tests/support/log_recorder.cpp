#include "log_recorder.h"

LogRecorder::LogRecorder()
    : m_previous(runtime::exchangeLogSink([this](const QString &text) { m_entries.append(text); }))
{ }

LogRecorder::~LogRecorder()
{
    runtime::exchangeLogSink(std::move(m_previous));
}

QString LogRecorder::text() const
{
    QString all;
    for (const QString &entry : m_entries)
        all += entry + QLatin1Char('\n');
    return all;
}
