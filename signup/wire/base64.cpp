#include "base64.h"

#include "vector_isa.h"

#include <array>
#include <cstring>

namespace signup {

namespace {

// Entry v is the two characters of the 12 bits v, so that one lookup serves two characters.
constexpr std::array<std::array<char, 2>, 4096> makePairs()
{
    constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::array<std::array<char, 2>, 4096> pairs {};
    for (unsigned v = 0; v < 4096; ++v)
        pairs[v] = { alphabet[v >> 6], alphabet[v & 63] };
    return pairs;
}

constexpr std::array<std::array<char, 2>, 4096> kPairs = makePairs();

// Three bytes at a time, then the padded end. Also the end of the vector ways.
void encodeScalar(const unsigned char *in, std::size_t size, char *out)
{
    const unsigned char *const whole = in + size / 3 * 3;
    for (; in != whole; in += 3, out += 4) {
        const unsigned v = unsigned(in[0]) << 16 | unsigned(in[1]) << 8 | in[2];
        std::memcpy(out, kPairs[v >> 12].data(), 2);
        std::memcpy(out + 2, kPairs[v & 0xFFF].data(), 2);
    }
    const std::size_t left = size % 3;
    if (left == 0)
        return;
    const unsigned v = unsigned(in[0]) << 16 | (left == 2 ? unsigned(in[1]) << 8 : 0u);
    std::memcpy(out, kPairs[v >> 12].data(), 2);
    out[2] = left == 2 ? kPairs[v & 0xFFF][0] : '=';
    out[3] = '=';
}

#ifdef SIGNUP_VECTOR_SSSE3
// Twelve bytes to sixteen characters in a 16-byte register: each three bytes b0 b1 b2 are spread
// over a 32-bit lane as b1 b0 b2 b1 (lowest byte first), so that its two 16-bit halves hold
// b0b1 and b1b2 as numbers. The first and third sextets are then shifted down to their bytes by
// a high multiply, the second and fourth up by a low one. Each sextet becomes its character by
// adding the distance from it to its character, which is the same across each range of the
// alphabet: A-Z, a-z, 0-9, '+', '/'. The range is found arithmetically, its distance looked up.

[[gnu::target("ssse3")]] inline __m128i sextets128(__m128i bytes)
{
    const __m128i lanes =
        _mm_shuffle_epi8(bytes, _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10));
    const __m128i firstThird = _mm_mulhi_epu16(_mm_and_si128(lanes, _mm_set1_epi32(0x0FC0FC00)),
                                               _mm_set1_epi32(0x04000040));
    const __m128i secondFourth = _mm_mullo_epi16(_mm_and_si128(lanes, _mm_set1_epi32(0x003F03F0)),
                                                 _mm_set1_epi32(0x01000010));
    return _mm_or_si128(firstThird, secondFourth);
}

[[gnu::target("ssse3")]] inline __m128i characters128(__m128i sextets)
{
    // 0..51 -> 0, 52..61 -> 1..10, 62 -> 11, 63 -> 12; then 0..25 -> 13.
    __m128i range = _mm_subs_epu8(sextets, _mm_set1_epi8(51));
    const __m128i upper = _mm_cmpgt_epi8(_mm_set1_epi8(26), sextets);
    range = _mm_or_si128(range, _mm_and_si128(upper, _mm_set1_epi8(13)));
    const __m128i distance =
        _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                      '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    return _mm_add_epi8(sextets, _mm_shuffle_epi8(distance, range));
}

// Sixteen bytes read, twelve encoded, while at least sixteen remain; the rest as encodeScalar().
[[gnu::target("ssse3")]] inline void encodeBlocks128(const unsigned char *in, std::size_t size,
                                                     char *out)
{
    for (; size >= 16; in += 12, size -= 12, out += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), characters128(sextets128(bytes)));
    }
    encodeScalar(in, size, out);
}

[[gnu::target("ssse3")]] void encodeSsse3(const unsigned char *in, std::size_t size, char *out)
{
    encodeBlocks128(in, size, out);
}
#endif

#ifdef SIGNUP_VECTOR_AVX2
// The same in two 16-byte lanes at once, each lane taking twelve bytes of its own.

[[gnu::target("avx2")]] inline __m256i sextets256(__m256i bytes)
{
    const __m256i lanes =
        _mm256_shuffle_epi8(bytes,
                            _mm256_broadcastsi128_si256(
                                _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10)));
    const __m256i firstThird = _mm256_mulhi_epu16(
        _mm256_and_si256(lanes, _mm256_set1_epi32(0x0FC0FC00)), _mm256_set1_epi32(0x04000040));
    const __m256i secondFourth = _mm256_mullo_epi16(
        _mm256_and_si256(lanes, _mm256_set1_epi32(0x003F03F0)), _mm256_set1_epi32(0x01000010));
    return _mm256_or_si256(firstThird, secondFourth);
}

[[gnu::target("avx2")]] inline __m256i characters256(__m256i sextets)
{
    __m256i range = _mm256_subs_epu8(sextets, _mm256_set1_epi8(51));
    const __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), sextets);
    range = _mm256_or_si256(range, _mm256_and_si256(upper, _mm256_set1_epi8(13)));
    const __m256i distance = _mm256_broadcastsi128_si256(
        _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                      '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0));
    return _mm256_add_epi8(sextets, _mm256_shuffle_epi8(distance, range));
}

// Twenty-four bytes to thirty-two characters: the lanes are loaded from in and in + 12, so
// twenty-eight bytes are read.
[[gnu::target("avx2")]] inline __m256i block256(const unsigned char *in)
{
    const __m256i bytes = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in))),
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 12)), 1);
    return characters256(sextets256(bytes));
}

[[gnu::target("avx2")]] void encodeAvx2(const unsigned char *in, std::size_t size, char *out)
{
    // Two blocks a round, so that their loads and arithmetic overlap.
    for (; size >= 52; in += 48, size -= 48, out += 64) {
        const __m256i first = block256(in);
        const __m256i second = block256(in + 24);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), first);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 32), second);
    }
    for (; size >= 28; in += 24, size -= 24, out += 32)
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), block256(in));
    // GCC leaves out the clearing of the registers' upper halves in a function of its own target,
    // and without it every later SSE instruction of the thread runs several times slower.
    _mm256_zeroupper();
    encodeBlocks128(in, size, out);
}
#endif

using Encoder = void (*)(const unsigned char *, std::size_t, char *);

Encoder encoderFor(Base64Way way)
{
    switch (way) {
    case Base64Way::Scalar:
        break;
    case Base64Way::Ssse3:
#ifdef SIGNUP_VECTOR_SSSE3
        return encodeSsse3;
#else
        break;
#endif
    case Base64Way::Avx2:
#ifdef SIGNUP_VECTOR_AVX2
        return encodeAvx2;
#else
        break;
#endif
    }
    return encodeScalar;
}

} // namespace

bool base64WayAvailable(Base64Way way)
{
    switch (way) {
    case Base64Way::Scalar:
        return true;
    case Base64Way::Ssse3:
        return isa::hasSsse3();
    case Base64Way::Avx2:
        return isa::hasAvx2();
    }
    return false;
}

Base64Way base64FastestWay()
{
    for (const Base64Way way : { Base64Way::Avx2, Base64Way::Ssse3 }) {
        if (base64WayAvailable(way))
            return way;
    }
    return Base64Way::Scalar;
}

void base64IntoWith(Base64Way way, const unsigned char *in, std::size_t size, char *out)
{
    encoderFor(way)(in, size, out);
}

void base64Into(const unsigned char *in, std::size_t size, char *out)
{
    static const Encoder encoder = encoderFor(base64FastestWay());
    encoder(in, size, out);
}

} // namespace signup
