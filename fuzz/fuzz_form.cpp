// The form encoding: what formEncode() writes is what the plain rules give, one byte at a time,
// and decodes back to its input, formEncodedSize() agrees with it, and signupBody() of three texts
// (made anew and in place) is the plain rules' body and splits back into them.
//
// The input is used twice: whole, as bytes to encode, then cut into three texts for a body.

#include "check.h"
#include "runtime/hex_digit.h"
#include "signup/wire/form_encoding.h"
#include "support/plain_form.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Upper-case digits only: the encoder writes no others.
int upperHexValue(char c)
{
    return c >= 'a' && c <= 'f' ? -1 : runtime::hexDigitValue(c);
}

// application/x-www-form-urlencoded decoding that accepts only what the encoder may write:
// unreserved characters, '+' and "%XX" with upper-case digits for bytes that needed escaping.
std::optional<QByteArray> formDecode(QByteArrayView encoded)
{
    QByteArray bytes;
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        if (plain::isUnreserved(c)) {
            bytes.append(c);
        } else if (c == '+') {
            bytes.append(' ');
        } else if (c == '%' && i + 2 < encoded.size() && upperHexValue(encoded[i + 1]) >= 0
                   && upperHexValue(encoded[i + 2]) >= 0) {
            const char byte =
                char(upperHexValue(encoded[i + 1]) * 16 + upperHexValue(encoded[i + 2]));
            if (plain::isUnreserved(byte) || byte == ' ')
                return std::nullopt; // escaped although it could stay or become '+'
            bytes.append(byte);
            i += 2;
        } else {
            return std::nullopt;
        }
    }
    return bytes;
}

void checkEncoding(QByteArrayView bytes)
{
    const QByteArray encoded = signup::formEncode(bytes);
    check(encoded == plain::formEncode(bytes), "encoding differs from the plain rules'");
    check(signup::formEncodedSize(bytes) == encoded.size(), "size differs from the encoding's");
    const std::optional<QByteArray> decoded = formDecode(encoded);
    check(decoded.has_value(), "encoding holds a character it should not");
    check(*decoded == bytes, "decoding does not give back the input");
}

void checkBody(const QString &email, const QString &password, QByteArrayView image)
{
    const QByteArray body = signup::signupBody(email, password, image);
    check(body == plain::signupBody(email.toUtf8(), password.toUtf8(), image),
          "body differs from the plain rules'");
    const QList<QByteArray> pairs = body.split('&');
    check(pairs.size() == 3, "body does not hold three pairs");
    const char *const names[] = { "email=", "pass=", "image=" };
    const QByteArray expected[] = { email.toUtf8(), password.toUtf8(), image.toByteArray() };
    for (int i = 0; i < 3; ++i) {
        check(pairs[i].startsWith(names[i]), "pair out of order or misnamed");
        const std::optional<QByteArray> value =
            formDecode(QByteArrayView(pairs[i]).sliced(qstrlen(names[i])));
        check(value.has_value(), "field value holds a character it should not");
        check(*value == expected[i], "field value does not give back its text");
    }
    // The same body made in the text's own buffer (a copy nothing else shares).
    check(signup::signupBodyInPlace(email, password, image.toByteArray()) == body,
          "body made in place differs");
}

QString textFrom(const std::string &bytes)
{
    // Invalid sequences become U+FFFD: the field is a text, whatever the bytes were.
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    checkEncoding(QByteArrayView(data, qsizetype(size)));

    FuzzedDataProvider provider(data, size);
    const QString email = textFrom(provider.ConsumeRandomLengthString());
    const QString password = textFrom(provider.ConsumeRandomLengthString());
    const std::string image = provider.ConsumeRemainingBytesAsString();
    checkBody(email, password, QByteArrayView(image.data(), qsizetype(image.size())));
    return 0;
}
