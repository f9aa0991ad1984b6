#include "log_recorder.h"

LogRecorder::LogRecorder()
    : m_previous(toolkit::exchangeLogSink([this](const QString &text) { m_entries.append(text); }))
{ }

LogRecorder::~LogRecorder()
{
    toolkit::exchangeLogSink(std::move(m_previous));
}

QString LogRecorder::text() const
{
    QString all;
    for (const QString &entry : m_entries)
        all += entry + QLatin1Char('\n');
    return all;
}
