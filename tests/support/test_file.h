#pragma once

#include <QDir>
#include <QFile>

// A file of the test's own: name in folder, holding bytes. Its path; a file that cannot be written
// ends the run, as every check after it would be about nothing.
inline QString writeTestFile(const QString &folder, const QString &name, const QByteArray &bytes)
{
    QFile file(QDir(folder).filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(file.fileName()));
    return file.fileName();
}
