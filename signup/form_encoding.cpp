#include "form_encoding.h"

#include <QString>

#include <array>
#include <cstring>

namespace signup {

namespace {

// What one input byte becomes: up to three output bytes and their count. Four bytes in all, so
// the hot loop copies a whole entry with one store and then advances by its count.
struct Piece
{
    char out[3];
    quint8 size;
};
static_assert(sizeof(Piece) == 4);

constexpr bool isUnreserved(unsigned c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
        || c == '.' || c == '_' || c == '~';
}

constexpr std::array<Piece, 256> makePieces()
{
    constexpr char hex[] = "0123456789ABCDEF";
    std::array<Piece, 256> pieces {};
    for (unsigned c = 0; c < 256; ++c) {
        if (isUnreserved(c))
            pieces[c] = { { char(c), 0, 0 }, 1 };
        else if (c == ' ')
            pieces[c] = { { '+', 0, 0 }, 1 };
        else
            pieces[c] = { { '%', hex[c >> 4], hex[c & 15] }, 3 };
    }
    return pieces;
}

constexpr std::array<Piece, 256> kPieces = makePieces();

// Writes the encoding of `in` at `out`, which has room for exactly formEncodedSize(in) bytes;
// returns the end of what was written.
char *encodeInto(QByteArrayView in, char *out)
{
    const auto *p = reinterpret_cast<const uchar *>(in.data());
    const auto *end = p + in.size();
    // Every byte yields at least one output byte, so while four or more input bytes remain there
    // are at least four bytes of room: the whole-entry store cannot pass the end. Its spare bytes
    // land where the following pieces will be written anyway.
    for (; end - p >= 4; ++p) {
        const Piece &piece = kPieces[*p];
        std::memcpy(out, &piece, sizeof piece);
        out += piece.size;
    }
    for (; p != end; ++p) {
        const Piece &piece = kPieces[*p];
        std::memcpy(out, piece.out, piece.size);
        out += piece.size;
    }
    return out;
}

} // namespace

qsizetype formEncodedSize(QByteArrayView utf8)
{
    qsizetype size = 0;
    for (const char c : utf8)
        size += kPieces[uchar(c)].size;
    return size;
}

QByteArray formEncode(QByteArrayView utf8)
{
    QByteArray result(formEncodedSize(utf8), Qt::Uninitialized);
    encodeInto(utf8, result.data());
    return result;
}

QByteArray signupBody(const QString &email, const QString &password, QByteArrayView imageBase64)
{
    using namespace std::string_view_literals;
    const QByteArray emailBytes = email.toUtf8();
    const QByteArray passwordBytes = password.toUtf8();
    constexpr auto emailName = "email="sv;
    constexpr auto passName = "&pass="sv;
    constexpr auto imageName = "&image="sv;

    QByteArray body(qsizetype(emailName.size() + passName.size() + imageName.size())
                        + formEncodedSize(emailBytes) + formEncodedSize(passwordBytes)
                        + formEncodedSize(imageBase64),
                    Qt::Uninitialized);
    char *out = body.data();
    const auto put = [&out](std::string_view literal) {
        std::memcpy(out, literal.data(), literal.size());
        out += literal.size();
    };
    put(emailName);
    out = encodeInto(emailBytes, out);
    put(passName);
    out = encodeInto(passwordBytes, out);
    put(imageName);
    out = encodeInto(imageBase64, out);
    Q_ASSERT(out == body.data() + body.size());
    return body;
}

} // namespace signup
