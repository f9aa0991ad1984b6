#pragma once

#include <QByteArray>
#include <QString>

namespace runtime {

// Overwrites a secret's bytes in place when nothing else holds them (a password, a form body
// that holds one): freed memory keeps what was written in it until the heap hands it out again,
// and a crash dump or a page written to disk carries it meanwhile. Shared or borrowed bytes are
// left as they are, since their other holder still uses them (a password field keeps its text).
// Overwrites the first prefix bytes, or all of them when prefix is negative; the size stays.
void wipe(QByteArray &bytes, qsizetype prefix = -1);
void wipe(QString &text);

// Bytes whose first secretSize bytes (all of them, when negative) hold a secret: the last holder
// to let them go overwrites those first. Copies share the bytes, as QByteArray's do.
class SecretBytes
{
public:
    SecretBytes() = default;
    SecretBytes(QByteArray bytes, qsizetype secretSize = -1) // NOLINT: implicit, as QByteArray's
        : m_bytes(std::move(bytes))
        , m_secretSize(secretSize)
    { }
    SecretBytes(const SecretBytes &) = default;
    SecretBytes(SecretBytes &&) noexcept = default;
    SecretBytes &operator=(SecretBytes other) noexcept
    {
        m_bytes.swap(other.m_bytes);
        std::swap(m_secretSize, other.m_secretSize);
        return *this; // other, going now, wipes what this held if it was the last holder
    }
    ~SecretBytes() { wipe(m_bytes, m_secretSize); }

    const QByteArray &bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
    qsizetype m_secretSize = -1;
};

} // namespace runtime
