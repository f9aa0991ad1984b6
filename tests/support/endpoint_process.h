#pragma once

#include "support/proc_status.h"

#include <QByteArray>
#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTimer>

// The local sign-up endpoint of tools/ as a process of its own on a free port, the way
// scripts/run.sh runs it. Whatever includes this is built with KORVADEL_ENDPOINT, its path.
class EndpointProcess
{
public:
    // Starts it with this certificate chain and key, and these options besides; true once it
    // says where it listens.
    bool start(const QString &certificateFile, const QString &keyFile,
               const QStringList &options = {})
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            const QByteArray lines = m_process.readAllStandardOutput();
            m_output += lines;
            m_everything += lines;
        });
        m_process.start(QStringLiteral(KORVADEL_ENDPOINT),
                        QStringList { QStringLiteral("--port"), QStringLiteral("0"),
                                      QStringLiteral("--cert"), certificateFile,
                                      QStringLiteral("--key"), keyFile }
                            + options);
        // On the event loop: QProcess's blocking waits leave the program slow to serve its own
        // sockets afterwards.
        QEventLoop wait;
        QTimer timeout;
        timeout.setSingleShot(true);
        QObject::connect(&timeout, &QTimer::timeout, &wait, &QEventLoop::quit);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &wait, &QEventLoop::quit);
        QObject::connect(&m_process, &QProcess::finished, &wait, &QEventLoop::quit);
        timeout.start(30000);
        while (!m_output.contains('\n') && timeout.isActive()
               && m_process.state() != QProcess::NotRunning)
            wait.exec();
        const QRegularExpressionMatch listening =
            QRegularExpression(
                QStringLiteral("^Listening on https://127\\.0\\.0\\.1:(\\d+)/signup\\.php\n$"))
                .match(QString::fromUtf8(m_output));
        m_port = listening.captured(1).toUShort();
        m_output.clear();
        return listening.hasMatch();
    }

    ~EndpointProcess()
    {
        // An endpoint that ended before it was told to (the thread sanitizer stops it at the
        // first race it finds, and says why on standard error) fails the run.
        if (m_port != 0 && m_process.state() == QProcess::NotRunning)
            qFatal("the endpoint ended on its own, with status %d", m_process.exitCode());
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(10000);
    }

    quint16 port() const { return m_port; }
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }

    // What it printed since output() was last cleared, and since it started.
    QByteArray &output() { return m_output; }
    const QByteArray &everything() const { return m_everything; }

    // The number of lines printed so far that hold text.
    qsizetype linesWith(const QByteArray &text) const
    {
        qsizetype count = 0;
        for (const QByteArray &line : m_output.split('\n'))
            count += line.contains(text) ? 1 : 0;
        return count;
    }

    // A size field of its /proc status ("VmRSS", "VmHWM") in KiB, -1 where it is missing.
    qint64 statusKiB(const QByteArray &field) const
    {
        return proc::procStatusKiB(field, m_process.processId());
    }

private:
    QProcess m_process;
    QByteArray m_output;
    QByteArray m_everything;
    quint16 m_port = 0;
};
