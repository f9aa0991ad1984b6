// The answer path: a Content-Type value and body bytes through charset choice, strict decoding,
// JSON parsing and the text form, plus the invariants of the steps on the way; and the body
// through each content coding, whole and in two parts.
//
// Input: the Content-Type value up to the first line feed, the body after it; an input without
// a line feed is a body whose answer carries no Content-Type at all.

#include "check.h"
#include "runtime/errors.h"
#include "signup/wire/answer.h"
#include "signup/wire/content_coding.h"
#include "signup/wire/media_type.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

// RFC 3629 well-formed UTF-8, written from its table of byte ranges, independently of Qt.
bool isWellFormedUtf8(QByteArrayView bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const auto *end = p + bytes.size();
    const auto inRange = [&](qsizetype offset, unsigned char lo, unsigned char hi) {
        return end - p > offset && p[offset] >= lo && p[offset] <= hi;
    };
    while (p != end) {
        const unsigned char b = *p;
        qsizetype length = 0;
        if (b <= 0x7F)
            length = 1;
        else if (b >= 0xC2 && b <= 0xDF)
            length = inRange(1, 0x80, 0xBF) ? 2 : 0;
        else if (b == 0xE0)
            length = inRange(1, 0xA0, 0xBF) && inRange(2, 0x80, 0xBF) ? 3 : 0;
        else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF)
            length = inRange(1, 0x80, 0xBF) && inRange(2, 0x80, 0xBF) ? 3 : 0;
        else if (b == 0xED)
            length = inRange(1, 0x80, 0x9F) && inRange(2, 0x80, 0xBF) ? 3 : 0;
        else if (b == 0xF0)
            length =
                inRange(1, 0x90, 0xBF) && inRange(2, 0x80, 0xBF) && inRange(3, 0x80, 0xBF) ? 4 : 0;
        else if (b >= 0xF1 && b <= 0xF3)
            length =
                inRange(1, 0x80, 0xBF) && inRange(2, 0x80, 0xBF) && inRange(3, 0x80, 0xBF) ? 4 : 0;
        else if (b == 0xF4)
            length =
                inRange(1, 0x80, 0x8F) && inRange(2, 0x80, 0xBF) && inRange(3, 0x80, 0xBF) ? 4 : 0;
        if (length == 0)
            return false;
        p += length;
    }
    return true;
}

bool hasUpperCase(QByteArrayView bytes)
{
    for (char c : bytes) {
        if (c >= 'A' && c <= 'Z')
            return true;
    }
    return false;
}

void checkHeader(const QByteArray &header)
{
    bool parsed = false;
    try {
        const signup::MediaType type = signup::parseMediaType(header);
        parsed = true;
        check(!type.type.isEmpty() && !type.subtype.isEmpty(), "empty type or subtype");
        check(!hasUpperCase(type.type) && !hasUpperCase(type.subtype),
              "type or subtype not lower-cased");
        for (const auto &[name, value] : type.parameters)
            check(!name.isEmpty() && !hasUpperCase(name), "parameter name empty or not lowered");
    } catch (const runtime::Error &) { }

    bool charsetChosen = false;
    try {
        signup::answerCharset(header);
        charsetChosen = true;
    } catch (const runtime::Error &) { }
    check(parsed == charsetChosen, "charset choice and media-type parsing disagree");
}

void checkDecoding(const QByteArray &body)
{
    using signup::Charset;

    const QByteArray latin1 = signup::utf8Strict(body, Charset::Latin1);
    check(isWellFormedUtf8(latin1), "Latin-1 body not turned into well-formed UTF-8");
    const QString latin1Text = QString::fromUtf8(latin1);
    check(latin1Text.size() == body.size(), "Latin-1 text of another length than its bytes");
    for (qsizetype i = 0; i < body.size(); ++i)
        check(latin1Text[i].unicode() == uchar(body[i]), "Latin-1 character differs from its byte");

    bool ascii = true;
    for (char c : body)
        ascii = ascii && uchar(c) <= 127;
    try {
        const QByteArray text = signup::utf8Strict(body, Charset::UsAscii);
        check(ascii, "a byte above 127 accepted as US-ASCII");
        check(text == body, "US-ASCII text differs from the bytes");
    } catch (const runtime::Error &) {
        check(!ascii, "valid US-ASCII refused");
    }

    const bool wellFormed = isWellFormedUtf8(body);
    try {
        const QByteArray text = signup::utf8Strict(body, Charset::Utf8);
        check(wellFormed, "ill-formed UTF-8 accepted");
        check(text == body, "UTF-8 text is not its bytes");
    } catch (const runtime::Error &) {
        check(!wellFormed, "well-formed UTF-8 refused");
    }
}

// What a coding makes of data given in two parts split at split, or nothing for an error. Past
// 1 MiB the output stops, whatever the parts: only the fact is compared.
std::optional<QByteArray> decoded(const char *coding, QByteArrayView data, qsizetype split)
{
    constexpr qsizetype enough = 1024 * 1024;
    QByteArray out;
    try {
        signup::BodyDecoder decoder({ coding });
        const auto sink = [&out](QByteArrayView piece) {
            out += piece;
            return out.size() <= enough;
        };
        if (!decoder.decode(data.first(split), sink) || !decoder.decode(data.sliced(split), sink))
            return QByteArray("more than 1 MiB");
        decoder.finish();
        return out;
    } catch (const runtime::Error &) {
        return std::nullopt;
    }
}

void checkCodings(QByteArrayView body)
{
    for (const char *coding : { "gzip", "deflate", "identity" }) {
        const std::optional<QByteArray> whole = decoded(coding, body, body.size());
        check(decoded(coding, body, body.size() / 2) == whole, "decoding depends on the parts");
        check(decoded(coding, body, std::min<qsizetype>(1, body.size())) == whole,
              "decoding depends on the parts");
    }
    check(decoded("identity", body, 0) == body.toByteArray(), "identity changes the body");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView input(data, qsizetype(size));
    const qsizetype lineEnd = input.indexOf('\n');
    std::optional<QByteArray> contentType;
    QByteArray body = input.toByteArray();
    if (lineEnd >= 0) {
        contentType = input.first(lineEnd).toByteArray();
        body = input.sliced(lineEnd + 1).toByteArray();
    }

    if (contentType)
        checkHeader(*contentType);
    checkDecoding(body);
    checkCodings(body);

    // Every failure of the whole path must arrive as runtime::Error: anything else escapes and
    // is reported by the fuzzer as a crash.
    try {
        const QByteArray text = signup::answerText(contentType, body);
        check(isWellFormedUtf8(text), "text form is not well-formed UTF-8");
    } catch (const runtime::Error &) { }
    return 0;
}
