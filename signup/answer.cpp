/*
 * Turns the raw body of an answer into log text in one pass: the Content-Type picks a charset, the
 * bytes are decoded strictly with it, and the text goes through the JSON parser to jsonText(). An
 * unknown charset name falls back to Latin-1, whereas bytes that don't fit the chosen charset, or
 * text that isn't JSON, throw. Nothing is kept between calls.
 */
#include "answer.h"

#include "runtime/errors.h"

#include <QStringDecoder>

#include <nlohmann/json.hpp>

#include <array>
#include <string_view>

namespace signup {

namespace {

struct CharsetName
{
    // Lower case, since answerCharset() compares it byte for byte with a lower-cased name: an
    // entry with a capital would never match.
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
    const std::optional<QByteArray> name =
        parseMediaType(lastHeaderOccurrence(*contentType)).parameter("charset");
    if (!name)
        return Charset::Latin1;
    const QByteArray lower = name->toLower();
    for (const CharsetName &entry : kCharsetNames) {
        if (QByteArrayView(lower) == QByteArrayView(entry.name))
            return entry.charset;
    }
    return Charset::Latin1;
}

QString decodeStrict(QByteArrayView body, Charset charset)
{
    switch (charset) {
    case Charset::Latin1:
        break;
    case Charset::UsAscii:
        // The first byte out of range ends the loop: 0xE9 after three ASCII bytes gives "byte 0xE9
        // at offset 3".
        for (qsizetype i = 0; i < body.size(); ++i) {
            if (uchar(body[i]) > 127) {
                throw runtime::Error(
                    QStringLiteral("The answer is not valid US-ASCII: byte 0x%1 at offset %2")
                        .arg(QLatin1StringView(body.sliced(i, 1).toByteArray().toHex().toUpper()))
                        .arg(i));
            }
        }
        break;
    case Charset::Utf8: {
        // Stateless makes a sequence cut off at the end of body an error; a decoder with state
        // would hold it back for a next call.
        QStringDecoder decoder(QStringConverter::Utf8,
                               QStringConverter::Flag::Stateless
                                   | QStringConverter::Flag::ConvertInitialBom);
        // decode() is lazy: the error is only known once the text has been produced.
        QString text = decoder.decode(body);
        if (decoder.hasError())
            throw runtime::Error(QStringLiteral("The answer is not valid UTF-8"));
        return text;
    }
    }
    // US-ASCII that passed the check reads the same as Latin-1, so both end here.
    return QString::fromLatin1(body);
}

QString answerText(const std::optional<QByteArray> &contentType, QByteArrayView body)
{
    // The parser takes UTF-8 whatever the answer came in: a Latin-1 0xE9 becomes 0xC3 0xA9 here,
    // so byte positions in a parse error count these bytes, not the body's.
    const QByteArray utf8 = decodeStrict(body, answerCharset(contentType)).toUtf8();
    nlohmann::ordered_json value;
    try {
        value = nlohmann::ordered_json::parse(utf8.begin(), utf8.end());
    } catch (const nlohmann::ordered_json::exception &error) {
        // An empty body ends here too: it holds no JSON value.
        throw runtime::Error(QString::fromUtf8(error.what()));
    }
    return jsonText(value);
}

} // namespace signup
