#include "regular_file.h"

#include "errors.h"

#include "platform.h"

namespace runtime {

QString withLongPathPrefix(const QString &absolute)
{
    if (absolute.startsWith(QLatin1String("\\\\?\\"))
        || absolute.startsWith(QLatin1String("\\\\.\\")))
        return absolute;
    if (absolute.startsWith(QLatin1String("\\\\")))
        return QLatin1String("\\\\?\\UNC\\") + absolute.sliced(2);
    return QLatin1String("\\\\?\\") + absolute;
}

RegularFile::RegularFile(const QString &path)
    : m_path(path)
{
    const OpenedFile opened = openRegularFile(path);
    if (opened.descriptor < 0)
        fail(opened.failure);
    if (!m_file.open(opened.descriptor, QIODevice::ReadOnly | QIODevice::Unbuffered,
                     QFileDevice::AutoCloseHandle)) {
        closeDescriptor(opened.descriptor);
        fail(m_file.errorString());
    }
    m_size = opened.size;
}

void RegularFile::readExactly(char *data, qint64 count)
{
    for (qint64 held = 0; held < count;) {
        const qint64 got = m_file.read(data + held, count - held);
        if (got < 0)
            fail(m_file.errorString());
        if (got == 0)
            fail(QStringLiteral("the file shrank while it was read"));
        held += got;
    }
}

void RegularFile::fail(const QString &reason) const
{
    throw Error(QStringLiteral("%1: %2").arg(m_path, reason));
}

} // namespace runtime
