/*
 * Turns the raw body of an answer into log text. answerText() drives the steps: answerCharset()
 * picks the charset from the Content-Type value, utf8Strict() checks or converts the bytes, and
 * the JSON parser and jsonText() do the rest. A step that fails throws, so no partial text comes
 * back.
 */
#include "answer.h"

#include "runtime/errors.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <string_view>

namespace signup {

namespace {

// Names must be written in lower case here, since answerCharset() lowers the received name before
// it compares.
struct CharsetName
{
    std::string_view name;
    Charset charset;
};

// IANA names and aliases of the three charsets read; anything else falls back to Latin-1.
constexpr std::array kCharsetNames {
    CharsetName { "utf-8", Charset::Utf8 },
    CharsetName { "csutf8", Charset::Utf8 },
    CharsetName { "iso_8859-1:1987", Charset::Latin1 },
    CharsetName { "iso-ir-100", Charset::Latin1 },
    CharsetName { "iso_8859-1", Charset::Latin1 },
    CharsetName { "iso-8859-1", Charset::Latin1 },
    CharsetName { "latin1", Charset::Latin1 },
    CharsetName { "l1", Charset::Latin1 },
    CharsetName { "ibm819", Charset::Latin1 },
    CharsetName { "cp819", Charset::Latin1 },
    CharsetName { "csisolatin1", Charset::Latin1 },
    CharsetName { "iso-ir-6", Charset::UsAscii },
    CharsetName { "ansi_x3.4-1968", Charset::UsAscii },
    CharsetName { "ansi_x3.4-1986", Charset::UsAscii },
    CharsetName { "iso_646.irv:1991", Charset::UsAscii },
    CharsetName { "iso646-us", Charset::UsAscii },
    CharsetName { "us-ascii", Charset::UsAscii },
    CharsetName { "us", Charset::UsAscii },
    CharsetName { "ibm367", Charset::UsAscii },
    CharsetName { "cp367", Charset::UsAscii },
    CharsetName { "csascii", Charset::UsAscii },
    CharsetName { "ascii", Charset::UsAscii },
};

} // namespace

Charset answerCharset(const std::optional<QByteArray> &contentType)
{
    if (!contentType)
        return Charset::Latin1;
    const std::optional<QByteArray> name = parseMediaType(*contentType).parameter("charset");
    if (!name)
        return Charset::Latin1;
    // For example, "UTF-8" becomes "utf-8" and gives Utf8, while "windows-1252" matches no entry
    // and ends as Latin1.
    const QByteArray lower = name->toLower();
    for (const CharsetName &entry : kCharsetNames) {
        if (QByteArrayView(lower) == QByteArrayView(entry.name))
            return entry.charset;
    }
    return Charset::Latin1;
}

QByteArray utf8Strict(const QByteArray &body, Charset charset)
{
    switch (charset) {
    case Charset::Utf8:
        if (!QByteArrayView(body).isValidUtf8())
            throw runtime::Error(QStringLiteral("The answer is not valid UTF-8"));
        return body;
    case Charset::UsAscii:
        for (qsizetype i = 0; i < body.size(); ++i) {
            // The cast matters: where char is signed, bytes from 0x80 up are negative and would
            // pass the test. The first such byte stops the loop; 0xE9 at index 4 is reported as
            // byte 0xE9 at offset 4.
            if (uchar(body[i]) > 127) {
                throw runtime::Error(
                    QStringLiteral("The answer is not valid US-ASCII: byte 0x%1 at offset %2")
                        .arg(QLatin1StringView(body.sliced(i, 1).toHex().toUpper()))
                        .arg(i));
            }
        }
        return body;
    case Charset::Latin1:
        break;
    }
    // Each byte is the code point of the same value: two bytes in UTF-8 from 0x80 up.
    const qsizetype high =
        std::count_if(body.begin(), body.end(), [](char c) { return uchar(c) > 127; });
    // Pure ASCII reads the same in UTF-8, so the body is returned without a new buffer.
    if (high == 0)
        return body;
    // The size is exact, one extra byte for each high one, and the loop fills all of it: four
    // bytes with one high byte become five.
    QByteArray utf8(body.size() + high, Qt::Uninitialized);
    char *out = utf8.data();
    for (const char c : body) {
        // For 0xE9, the top two bits give 0xC0 | 0x03 = 0xC3 and the low six give 0x80 | 0x29 =
        // 0xA9.
        const auto byte = uchar(c);
        if (byte < 0x80) {
            *out++ = c;
        } else {
            *out++ = char(0xC0 | (byte >> 6));
            *out++ = char(0x80 | (byte & 0x3F));
        }
    }
    return utf8;
}

QByteArray answerText(const std::optional<QByteArray> &contentType, const QByteArray &body)
{
    const QByteArray utf8 = utf8Strict(body, answerCharset(contentType));
    nlohmann::ordered_json value;
    try {
        value = nlohmann::ordered_json::parse(utf8.begin(), utf8.end());
    } catch (const nlohmann::ordered_json::exception &error) {
        // Rethrown as the error type the other steps use, so callers handle a single kind.
        throw runtime::Error(QString::fromUtf8(error.what()));
    }
    return jsonText(value);
}

} // namespace signup
