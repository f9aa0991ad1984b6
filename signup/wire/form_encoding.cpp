#include "form_encoding.h"

#include "form_bytes.h"
#include "runtime/platform.h"
#include "runtime/secret.h"

#include <QString>

#include <cstring>
#include <string_view>

namespace signup {

namespace {

const unsigned char *bytesOf(QByteArrayView text)
{
    return reinterpret_cast<const unsigned char *>(text.data());
}

// Writes the encoding of in at out, which has room for exactly formEncodedSize(in) bytes;
// returns the end of what was written.
char *encodeInto(QByteArrayView in, char *out)
{
    return form::encodeInto(bytesOf(in), std::size_t(in.size()), out);
}

// The body's fixed parts, around the encoded e-mail, password and picture.
constexpr std::string_view kEmailName = "email=";
constexpr std::string_view kPassName = "&pass=";
constexpr std::string_view kImageName = "&image=";
// Making the body in place (signupBodyInPlace) needs the encoding's start at least sixteen bytes
// after the text's, for encodeBackwardsInto()'s blocks; the fixed names alone put it there.
static_assert(kEmailName.size() + kPassName.size() + kImageName.size() >= 16);

} // namespace

qsizetype formEncodedSize(QByteArrayView utf8)
{
    return qsizetype(form::encodedSize(bytesOf(utf8), std::size_t(utf8.size())));
}

QByteArray formEncode(QByteArrayView utf8)
{
    QByteArray result(formEncodedSize(utf8), Qt::Uninitialized);
    encodeInto(utf8, result.data());
    return result;
}

QByteArray signupBody(const QString &email, const QString &password, QByteArrayView imageBase64)
{
    const QByteArray emailBytes = email.toUtf8();
    const runtime::SecretBytes secret = password.toUtf8();
    const QByteArray &passwordBytes = secret.bytes();

    QByteArray body(qsizetype(kEmailName.size() + kPassName.size() + kImageName.size())
                        + formEncodedSize(emailBytes) + formEncodedSize(passwordBytes)
                        + formEncodedSize(imageBase64),
                    Qt::Uninitialized);
    char *out = body.data();
    const auto put = [&out](std::string_view literal) {
        std::memcpy(out, literal.data(), literal.size());
        out += literal.size();
    };
    put(kEmailName);
    out = encodeInto(emailBytes, out);
    put(kPassName);
    out = encodeInto(passwordBytes, out);
    put(kImageName);
    out = encodeInto(imageBase64, out);
    Q_ASSERT(out == body.data() + body.size());
    return body;
}

QByteArray signupBodyInPlace(const QString &email, const QString &password,
                             QByteArray &&imageBase64)
{
    // Shared or borrowed bytes are not written to: encoded into a new body, then let go.
    if (!imageBase64.isDetached()) {
        const QByteArray shared = std::move(imageBase64);
        return signupBody(email, password, QByteArrayView(shared));
    }

    // The head holds the password, as do the steps that make it: each is overwritten as it goes,
    // and the head is made in one block of its exact size, never moved.
    const QByteArray emailEncoded = formEncode(email.toUtf8());
    const runtime::SecretBytes passwordBytes = password.toUtf8();
    const runtime::SecretBytes passwordEncoded = formEncode(passwordBytes.bytes());
    QByteArray head;
    head.reserve(qsizetype(kEmailName.size() + kPassName.size() + kImageName.size())
                 + emailEncoded.size() + passwordEncoded.bytes().size());
    const auto put = [&head](std::string_view literal) {
        head.append(literal.data(), qsizetype(literal.size()));
    };
    put(kEmailName);
    head.append(emailEncoded);
    put(kPassName);
    head.append(passwordEncoded.bytes());
    put(kImageName);
    const runtime::SecretBytes secretHead = std::move(head);
    QByteArray body = std::move(imageBase64);
    const qsizetype textSize = body.size();
    const qsizetype size = secretHead.bytes().size() + formEncodedSize(body);
    // Grown in place where the allocator can (a large block is remapped, not copied); exactly
    // this size, not a growth step beyond it.
    body.reserve(size);
    body.resize(size);
    // What the body adds to the text: for a picture, megabytes of pages never written yet.
    runtime::supplyPages(body.data() + textSize, std::size_t(size - textSize));
    form::encodeBackwardsInto(body.data(), std::size_t(textSize), body.data() + size);
    std::memcpy(body.data(), secretHead.bytes().constData(), size_t(secretHead.bytes().size()));
    return body;
}

runtime::SecretBytes signupFormBody(const QString &email, const QString &password,
                                    QByteArray &&imageBase64)
{
    QByteArray body = signupBodyInPlace(email, password, std::move(imageBase64));
    // The e-mail and the password are encoded, so the first '&image=' ends them.
    const qsizetype head =
        body.indexOf(QByteArrayView(kImageName.data(), qsizetype(kImageName.size())))
        + qsizetype(kImageName.size());
    return runtime::SecretBytes(std::move(body), head);
}

} // namespace signup
