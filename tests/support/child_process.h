#pragma once

// This test's executable run again as a child of its own, for what only a whole process shows:
// how it ends, and all it writes.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>

struct ChildRun
{
    bool finished = false;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    int exitCode = -1;
    QByteArray output;
    // Standard error's lines, without the platform plugins' notes about its windows.
    QStringList errorLines;
};

// Starts the test's executable with arguments, in a runtime folder of its own made in folder
// (Qt's word on a missing one stays out of what it writes), without the platform plugin's own
// messages (Wine's missing calls).
inline void startChild(QProcess &child, const QStringList &arguments, const QString &folder)
{
    const QString runtime = QDir(folder).filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.qpa.*=false"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), arguments);
}

// What a child that has ended wrote, and how it ended.
inline ChildRun childRun(QProcess &child)
{
    ChildRun run;
    run.finished = child.state() == QProcess::NotRunning;
    run.exitStatus = child.exitStatus();
    run.exitCode = child.exitCode();
    run.output = child.readAllStandardOutput();
    run.errorLines = QString::fromLocal8Bit(child.readAllStandardError())
                         .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // What the platform plugins say of the window: the offscreen one that it cannot size it to
    // its hints, Wine that it lacks a call.
    run.errorLines.removeIf([](const QString &line) {
        return line == QLatin1String("This plugin does not support propagateSizeHints()")
            || line.startsWith(QLatin1String("EnableNonClientDpiScaling() failed"));
    });
    return run;
}

// Runs the test's executable with arguments (see startChild()) and waits for it to end.
inline ChildRun runChild(const QStringList &arguments, const QString &folder)
{
    QProcess child;
    startChild(child, arguments, folder);
    child.waitForFinished(60000);
    return childRun(child);
}
