#include "secret.h"

#include <algorithm>

#include "platform.h"

namespace runtime {

namespace {

// Writes zeros that the compiler may not leave out as stores nobody reads.
void overwrite(void *data, qsizetype size)
{
    if (size <= 0)
        return;
    secureZero(data, size_t(size));
}

} // namespace

void wipe(QByteArray &bytes, qsizetype prefix)
{
    // data() of an array held elsewhere would copy it first: nothing to wipe in that copy.
    if (!bytes.isDetached())
        return;
    overwrite(bytes.data(), prefix < 0 ? bytes.capacity() : std::min(prefix, bytes.capacity()));
}

void wipe(QString &text)
{
    if (!text.isDetached())
        return;
    overwrite(text.data(), text.capacity() * qsizetype(sizeof(QChar)));
}

} // namespace runtime
