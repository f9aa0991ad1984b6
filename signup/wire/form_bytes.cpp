#include "form_bytes.h"

#include "vector_isa.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define SIGNUP_FORM_SSE2 1
#endif

namespace signup::form {

namespace {

// What one input byte becomes: up to three output bytes and their count. Four bytes in all, so
// the hot loop copies a whole entry with one store and then advances by its count.
struct Piece
{
    char out[3];
    std::uint8_t size;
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

inline __m128i load16(const unsigned char *p)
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

#ifdef SIGNUP_VECTOR_AVX2
// Thirty-two bytes classified at once by their halves: a byte belongs to a set when bit h of the
// set's row for its low half is on, h being its high half. No byte from 0x80 belongs to any set.
using Rows = std::array<unsigned char, 16>;

template<typename InSet> constexpr Rows makeRows(InSet inSet)
{
    Rows rows {};
    for (unsigned low = 0; low < 16; ++low) {
        for (unsigned high = 0; high < 8; ++high) {
            if (inSet(high << 4 | low))
                rows[low] = static_cast<unsigned char>(rows[low] | 1u << high);
        }
    }
    return rows;
}

constexpr Rows makeHighBits()
{
    Rows bits {};
    for (unsigned high = 0; high < 8; ++high)
        bits[high] = static_cast<unsigned char>(1u << high);
    return bits;
}

// Bytes that stay as they are, and bytes that stay one byte (space becomes '+').
constexpr Rows kKeptRows = makeRows(isUnreserved);
constexpr Rows kOneByteRows = makeRows([](unsigned c) { return isUnreserved(c) || c == ' '; });
constexpr Rows kHighBits = makeHighBits();

[[gnu::target("avx2")]] inline __m256i broadcastRows(const Rows &rows)
{
    return _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows.data())));
}

// The bytes at p[0, 32) outside the set of rows, as a bit mask (bit k for byte k).
[[gnu::target("avx2")]] inline std::uint32_t outside32(const unsigned char *p, __m256i rows)
{
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    const __m256i half = _mm256_set1_epi8(0x0F);
    const __m256i row = _mm256_shuffle_epi8(rows, _mm256_and_si256(bytes, half));
    const __m256i bit = _mm256_shuffle_epi8(broadcastRows(kHighBits),
                                            _mm256_and_si256(_mm256_srli_epi16(bytes, 4), half));
    return std::uint32_t(_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(_mm256_and_si256(row, bit), _mm256_setzero_si256())));
}

[[gnu::target("avx2")]] inline void copy64(const unsigned char *from, char *to)
{
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from + 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(to), low);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + 32), high);
}

// The bytes that become three, counted thirty-two at a time from p on; p is moved past them.
[[gnu::target("avx2,popcnt")]] std::size_t escapedAvx2(const unsigned char *&p,
                                                       const unsigned char *end)
{
    const __m256i rows = broadcastRows(kOneByteRows);
    std::size_t escaped = 0;
    for (; end - p >= 64; p += 64) {
        const std::uint64_t outside =
            outside32(p, rows) | std::uint64_t(outside32(p + 32, rows)) << 32;
        escaped += std::size_t(std::popcount(outside));
    }
    _mm256_zeroupper();
    return escaped;
}

// encodeBackwardsInto() sixty-four bytes at a time, as far as it can: the chunk is copied whole
// to end at out, then each byte that changes, from the last, is written in its place and the 64
// bytes before it copied again to end there. Those copies read up to 64 bytes below the chunk
// and write up to 64 bytes below the output of the byte before which they end. That output
// starts at least 64 bytes above that byte as long as out is 192 bytes above p before the
// chunk: a byte's encoding is at most two bytes longer than the byte, so the chunk's escapes
// narrow the distance by at most 128. A store then never reaches a byte still to be read.
[[gnu::target("avx2")]] void encodeBackwardsAvx2(const unsigned char *&p,
                                                 const unsigned char *begin, char *&out)
{
    const __m256i rows = broadcastRows(kKeptRows);
    while (p - begin >= 128 && out - reinterpret_cast<const char *>(p) >= 192) {
        const unsigned char *chunk = p - 64;
        std::uint64_t changed =
            outside32(chunk, rows) | std::uint64_t(outside32(chunk + 32, rows)) << 32;
        copy64(chunk, out - 64);
        int done = 64; // chunk[done, 64) is written
        while (changed != 0) {
            const int k = 63 - std::countl_zero(changed);
            changed ^= std::uint64_t(1) << k;
            out -= done - k - 1;
            std::memcpy(out - 4, kTailPieces[chunk[k]].data(), 4);
            out -= kPieces[chunk[k]].size;
            done = k;
            copy64(chunk + k - 64, out - 64);
        }
        out -= done;
        p = chunk;
    }
    _mm256_zeroupper();
}
#endif

// The encoding of one byte, stored as a whole entry: the caller guarantees four bytes of room.
inline char *putPiece(char *out, unsigned char byte)
{
    const Piece &piece = kPieces[byte];
    std::memcpy(out, &piece, sizeof piece);
    return out + piece.size;
}

[[maybe_unused]] bool usesAvx2(Way way)
{
    return (way == Way::Fastest || way == Way::Avx2) && isa::hasAvx2();
}

[[maybe_unused]] bool usesSse2(Way way)
{
    return way != Way::Scalar;
}

} // namespace

bool wayAvailable(Way way)
{
    switch (way) {
    case Way::Fastest:
    case Way::Scalar:
        return true;
    case Way::Sse2:
#ifdef SIGNUP_FORM_SSE2
        return true;
#else
        return false;
#endif
    case Way::Avx2:
#ifdef SIGNUP_VECTOR_AVX2
        return isa::hasAvx2();
#else
        return false;
#endif
    }
    return false;
}

char *encodeInto(const unsigned char *in, std::size_t size, char *out, Way way)
{
    const unsigned char *p = in;
    const unsigned char *const end = in + size;
    // Every input byte yields at least one output byte, so while four or more input bytes remain
    // there are at least four bytes of room: the whole-entry store cannot pass the end. Its spare
    // bytes land where the following pieces will be written anyway.
#ifdef SIGNUP_FORM_SSE2
    // Sixteen bytes at a time, for the picture's text, in which most bytes stay: the block is
    // copied whole, then each byte that changes is written in its place and the rest of the block
    // copied again after it. Loads and stores reach sixteen bytes past the block, so the loop
    // leaves the last thirty-two bytes to the one below.
    while (usesSse2(way) && end - p >= 32) {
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

std::size_t encodedSize(const unsigned char *in, std::size_t size, Way way)
{
    const unsigned char *p = in;
    const unsigned char *const end = in + size;
    std::size_t escaped = 0;
#ifdef SIGNUP_VECTOR_AVX2
    if (usesAvx2(way))
        escaped += escapedAvx2(p, end);
#endif
#ifdef SIGNUP_FORM_SSE2
    // Escaped bytes are counted per lane (subtracting the 0xFF lanes of each block), and the lane
    // counts summed before any can pass 255.
    while (usesSse2(way) && end - p >= 16) {
        const std::ptrdiff_t blocks = std::min<std::ptrdiff_t>((end - p) / 16, 255);
        __m128i counts = _mm_setzero_si128();
        for (std::ptrdiff_t i = 0; i < blocks; ++i, p += 16) {
            const __m128i bytes = load16(p);
            const __m128i oneByte =
                _mm_or_si128(keptLanes(bytes), _mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')));
            counts = _mm_sub_epi8(counts, _mm_andnot_si128(oneByte, _mm_set1_epi8(-1)));
        }
        const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
        escaped +=
            std::size_t(_mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    }
#endif
    for (; p != end; ++p)
        escaped += kPieces[*p].size == 3;
    return size + 2 * escaped;
}

// The output may overlap the input. Every store ends where a piece ends, so what is written above
// stays; it starts at most sixteen bytes lower, and with outEnd - encodedSize() at least data + 16
// it never reaches a byte still to be read.
void encodeBackwardsInto(char *data, std::size_t size, char *outEnd, Way way)
{
    const auto *begin = reinterpret_cast<const unsigned char *>(data);
    const unsigned char *p = begin + size;
    char *out = outEnd;
#ifdef SIGNUP_VECTOR_AVX2
    if (usesAvx2(way))
        encodeBackwardsAvx2(p, begin, out);
#endif
#ifdef SIGNUP_FORM_SSE2
    // As in encodeInto(), mirrored: the block is copied whole to end at out, then each byte that
    // changes, from the last, is written in its place and the bytes before it copied again to end
    // there. Those copies read sixteen bytes below the block.
    while (usesSse2(way) && p - begin >= 32) {
        const unsigned char *block = p - 16;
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

} // namespace signup::form
