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

} // namespace runtime
