#pragma once

// application/x-www-form-urlencoded by its plain rules, one byte at a time: the reference that the
// vector loops' output is compared with, byte for byte (tests and fuzz targets alike).

#include <QByteArray>
#include <QByteArrayView>

namespace plain {

// RFC 3986's unreserved characters: ALPHA DIGIT - . _ ~
inline bool isUnreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
        || c == '.' || c == '_' || c == '~';
}

// Unreserved bytes kept, space -> '+', every other byte -> %XX upper-case.
inline QByteArray formEncode(QByteArrayView bytes)
{
    constexpr char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(3 * bytes.size());
    for (const char c : bytes) {
        if (isUnreserved(c)) {
            out += c;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[static_cast<unsigned char>(c) >> 4];
            out += hex[static_cast<unsigned char>(c) & 15];
        }
    }
    return out;
}

// The sign-up form's body from its three fields' bytes.
inline QByteArray signupBody(QByteArrayView email, QByteArrayView password, QByteArrayView image)
{
    return "email=" + formEncode(email) + "&pass=" + formEncode(password)
        + "&image=" + formEncode(image);
}

} // namespace plain
