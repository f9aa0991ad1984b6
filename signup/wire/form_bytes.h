#pragma once

// The byte loops of application/x-www-form-urlencoded, without Qt: unreserved bytes (RFC 3986
// ALPHA DIGIT - . _ ~) kept, space -> '+', every other byte -> %XX upper-case. The picture's
// text runs to tens of megabytes, so they take vector instructions where the processor has them.

#include <cstddef>

namespace signup::form {

// Which loops do the work: the widest the processor has, or (for tests, which check each against
// the others) one set of them, where the build and the processor have it. SSE2 is the baseline
// of x86-64 builds; AVX2 takes the large blocks, SSE2 what is left, then the bytes one by one.
enum class Way { Fastest, Scalar, Sse2, Avx2 };
bool wayAvailable(Way way);

// The length of the encoding of in[0, size).
std::size_t encodedSize(const unsigned char *in, std::size_t size, Way way = Way::Fastest);

// Writes the encoding of in[0, size) at out, which has room for exactly encodedSize() bytes, and
// returns the end of what was written.
char *encodeInto(const unsigned char *in, std::size_t size, char *out, Way way = Way::Fastest);

// Encodes data[0, size) so that the encoding ends at outEnd, from the last byte back, in the
// same buffer: outEnd - encodedSize(data, size) must be at least data + 16. Up to sixteen bytes
// before the encoding's start may be overwritten as well.
void encodeBackwardsInto(char *data, std::size_t size, char *outEnd, Way way = Way::Fastest);

} // namespace signup::form
