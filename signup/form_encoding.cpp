#include "form_encoding.h"

#include <QString>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define SIGNUP_FORM_SSE2 1
#endif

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

#ifdef SIGNUP_FORM_SSE2
// The picture's Base64 text runs to tens of megabytes and is measured before it is encoded:
// sixteen bytes are classified at once for that.

// Bytes whose value lies in [lo, hi], as 0xFF lanes.
inline __m128i inRange(__m128i bytes, char lo, char hi)
{
    // Unsigned c - lo <= hi - lo, as a signed comparison after moving the origin to -128.
    const __m128i shifted = _mm_add_epi8(bytes, _mm_set1_epi8(char(-128 - lo)));
    return _mm_cmplt_epi8(shifted, _mm_set1_epi8(char(-128 + (hi - lo + 1))));
}

// The unreserved bytes among these sixteen, as 0xFF lanes.
inline __m128i keptLanes(__m128i bytes)
{
    __m128i kept = _mm_or_si128(inRange(bytes, 'A', 'Z'), inRange(bytes, 'a', 'z'));
    kept = _mm_or_si128(kept, inRange(bytes, '0', '9'));
    kept = _mm_or_si128(kept, inRange(bytes, '-', '.'));
    kept = _mm_or_si128(kept, _mm_cmpeq_epi8(bytes, _mm_set1_epi8('_')));
    return _mm_or_si128(kept, _mm_cmpeq_epi8(bytes, _mm_set1_epi8('~')));
}

inline __m128i load16(const uchar *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
#endif

// The encoding of one byte, stored as a whole entry: the caller guarantees four bytes of room.
inline char *putPiece(char *out, uchar byte)
{
    const Piece &piece = kPieces[byte];
    std::memcpy(out, &piece, sizeof piece);
    return out + piece.size;
}

// Writes the encoding of `in` at `out`, which has room for exactly formEncodedSize(in) bytes;
// returns the end of what was written.
char *encodeInto(QByteArrayView in, char *out)
{
    const auto *p = reinterpret_cast<const uchar *>(in.data());
    const auto *end = p + in.size();
    // Every input byte yields at least one output byte, so while four or more input bytes remain
    // there are at least four bytes of room: the whole-entry store cannot pass the end. Its spare
    // bytes land where the following pieces will be written anyway. (Sixteen-byte blocks with a
    // branch per block measured slower than this on Base64 text, whose escapes are too frequent.)
    for (; end - p >= 4; ++p)
        out = putPiece(out, *p);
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
    const auto *p = reinterpret_cast<const uchar *>(utf8.data());
    const auto *end = p + utf8.size();
    qsizetype size = 0;
#ifdef SIGNUP_FORM_SSE2
    // Escaped bytes are counted per lane (subtracting the 0xFF lanes of each block), and the lane
    // counts summed before any can pass 255.
    while (end - p >= 16) {
        const qsizetype blocks = std::min<qsizetype>((end - p) / 16, 255);
        __m128i counts = _mm_setzero_si128();
        for (qsizetype i = 0; i < blocks; ++i, p += 16) {
            const __m128i bytes = load16(p);
            const __m128i oneByte =
                _mm_or_si128(keptLanes(bytes), _mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')));
            counts = _mm_sub_epi8(counts, _mm_andnot_si128(oneByte, _mm_set1_epi8(-1)));
        }
        const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
        const qsizetype escaped =
            _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
        size += 16 * blocks + 2 * escaped;
    }
#endif
    for (; p != end; ++p)
        size += kPieces[*p].size;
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
