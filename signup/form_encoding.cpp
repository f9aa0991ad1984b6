#include "form_encoding.h"

#include <QString>

#include <algorithm>
#include <array>
#include <bit>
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

// The same encodings in the last bytes of four, for writing backwards: a store that ends where
// a piece ends leaves what follows it untouched.
using TailPiece = std::array<char, 4>;

constexpr std::array<TailPiece, 256> makeTailPieces()
{
    std::array<TailPiece, 256> pieces {};
    for (unsigned c = 0; c < 256; ++c) {
        const Piece &piece = kPieces[c];
        for (unsigned i = 0; i < piece.size; ++i)
            pieces[c][4 - piece.size + i] = piece.out[i];
    }
    return pieces;
}

constexpr std::array<TailPiece, 256> kTailPieces = makeTailPieces();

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

inline void store16(char *out, __m128i bytes)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), bytes);
}

// The bytes among these sixteen that do not stay as they are, as a bit mask (bit k for byte k).
inline unsigned changedMask(__m128i bytes)
{
    return ~unsigned(_mm_movemask_epi8(keptLanes(bytes))) & 0xFFFFu;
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
    // bytes land where the following pieces will be written anyway.
#ifdef SIGNUP_FORM_SSE2
    // Sixteen bytes at a time, for the picture's text, in which most bytes stay: the block is
    // copied whole, then each byte that changes is written in its place and the rest of the block
    // copied again after it. Loads and stores reach sixteen bytes past the block, so the loop
    // leaves the last thirty-two bytes to the one below.
    while (end - p >= 32) {
        const __m128i bytes = load16(p);
        store16(out, bytes);
        int done = 0;
        for (unsigned changed = changedMask(bytes); changed != 0; changed &= changed - 1) {
            const int k = std::countr_zero(changed);
            out = putPiece(out + (k - done), p[k]);
            done = k + 1;
            store16(out, load16(p + done));
        }
        out += 16 - done;
        p += 16;
    }
#endif
    for (; end - p >= 4; ++p)
        out = putPiece(out, *p);
    for (; p != end; ++p) {
        const Piece &piece = kPieces[*p];
        std::memcpy(out, piece.out, piece.size);
        out += piece.size;
    }
    return out;
}

// Encodes data[0, size) so that the encoding ends at outEnd, from the last byte back: the output
// may then overlap the input. Every store ends where a piece ends, so what is written above stays;
// it starts at most sixteen bytes lower, and with outEnd - formEncodedSize() at least data + 16
// it never reaches a byte still to be read.
void encodeBackwardsInto(char *data, qsizetype size, char *outEnd)
{
    auto *p = reinterpret_cast<uchar *>(data) + size;
    const auto *begin = reinterpret_cast<const uchar *>(data);
    char *out = outEnd;
#ifdef SIGNUP_FORM_SSE2
    // As in encodeInto(), mirrored: the block is copied whole to end at out, then each byte that
    // changes, from the last, is written in its place and the bytes before it copied again to end
    // there. Those copies read sixteen bytes below the block.
    while (p - begin >= 32) {
        const uchar *block = p - 16;
        const __m128i bytes = load16(block);
        store16(out - 16, bytes);
        int done = 16; // block[done, 16) is written
        for (unsigned changed = changedMask(bytes); changed != 0;) {
            const int k = 31 - std::countl_zero(changed);
            changed &= ~(1u << k);
            out -= done - k - 1;
            std::memcpy(out - 4, kTailPieces[block[k]].data(), 4);
            out -= kPieces[block[k]].size;
            done = k;
            store16(out - 16, load16(block + k - 16));
        }
        out -= done;
        p -= 16;
    }
#endif
    while (p != begin) {
        --p;
        std::memcpy(out - 4, kTailPieces[*p].data(), 4);
        out -= kPieces[*p].size;
    }
}

// The body's fixed parts, around the encoded e-mail, password and picture.
constexpr std::string_view kEmailName = "email=";
constexpr std::string_view kPassName = "&pass=";
constexpr std::string_view kImageName = "&image=";
// Making the body in place (signupBodyInPlace) needs the encoding's start at least sixteen bytes
// after the text's, for encodeBackwardsInto()'s blocks; the fixed names alone put it there.
static_assert(kEmailName.size() + kPassName.size() + kImageName.size() >= 16);

// RFC 4648 4 pairs of characters: entry v is the two characters of the 12 bits v, so that one
// lookup serves two characters.
constexpr std::array<std::array<char, 2>, 4096> makeBase64Pairs()
{
    constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::array<std::array<char, 2>, 4096> pairs {};
    for (unsigned v = 0; v < 4096; ++v)
        pairs[v] = { alphabet[v >> 6], alphabet[v & 63] };
    return pairs;
}

constexpr std::array<std::array<char, 2>, 4096> kBase64Pairs = makeBase64Pairs();

} // namespace

void base64Into(const uchar *in, qsizetype size, char *out)
{
    const uchar *const whole = in + size / 3 * 3;
    for (; in != whole; in += 3, out += 4) {
        const unsigned v = unsigned(in[0]) << 16 | unsigned(in[1]) << 8 | in[2];
        std::memcpy(out, kBase64Pairs[v >> 12].data(), 2);
        std::memcpy(out + 2, kBase64Pairs[v & 0xFFF].data(), 2);
    }
    if (size % 3 == 0)
        return;
    const unsigned v = unsigned(in[0]) << 16 | (size % 3 == 2 ? unsigned(in[1]) << 8 : 0u);
    std::memcpy(out, kBase64Pairs[v >> 12].data(), 2);
    out[2] = size % 3 == 2 ? kBase64Pairs[v & 0xFFF][0] : '=';
    out[3] = '=';
}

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
    const QByteArray emailBytes = email.toUtf8();
    const QByteArray passwordBytes = password.toUtf8();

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

    const auto bytes = [](std::string_view literal) {
        return QByteArray(literal.data(), qsizetype(literal.size()));
    };
    const QByteArray head = bytes(kEmailName) + formEncode(email.toUtf8()) + bytes(kPassName)
        + formEncode(password.toUtf8()) + bytes(kImageName);
    QByteArray body = std::move(imageBase64);
    const qsizetype textSize = body.size();
    const qsizetype size = head.size() + formEncodedSize(body);
    // Grown in place where the allocator can (a large block is remapped, not copied); exactly
    // this size, not a growth step beyond it.
    body.reserve(size);
    body.resize(size);
    encodeBackwardsInto(body.data(), textSize, body.data() + size);
    std::memcpy(body.data(), head.constData(), size_t(head.size()));
    return body;
}

} // namespace signup
