#pragma once

#include <QFile>
#include <QString>

namespace runtime {

// A regular file open for reading. Anything else that has a path (a named pipe, a device, a
// socket, a directory) is refused before it is opened, and again on the open handle in case the
// path changed in between, so that opening never blocks and a read always ends. Errors are
// runtime::Error with the text "<path>: <reason>".
class RegularFile
{
public:
    explicit RegularFile(const QString &path);

    // The size when the file was opened: what a whole-file read takes, even if it grows.
    qint64 size() const { return m_size; }

    // The next count bytes, which callers keep within size(). A file that shrank below it since
    // it was opened throws.
    void readExactly(char *data, qint64 count);

    // The open file, for readers that take a device (QImageReader).
    QFile &device() { return m_file; }

private:
    [[noreturn]] void fail(const QString &reason) const;

    QString m_path;
    QFile m_file;
    qint64 m_size = 0;
};

// A native Windows path (backslashes) made absolute by the caller, with the prefix that lifts the
// MAX_PATH limit: \\?\C:\... for a drive path, \\?\UNC\server\share\... for a network one;
// a path that has a \\?\ or \\.\ prefix already is returned as it is. Plain text work, on every
// system, for the Windows open.
QString withLongPathPrefix(const QString &absolute);

} // namespace runtime
