#pragma once

// Base64 without Qt: the picture's text is made here, tens of megabytes at a time, with vector
// instructions where the processor has them.

#include <cstddef>

namespace signup {

// The length of the Base64 text of size bytes.
constexpr std::size_t base64Size(std::size_t size)
{
    return (size + 2) / 3 * 4;
}

// RFC 4648 4 Base64, standard alphabet, padded, no line breaks: the text of in[0, size) written
// at out, which has room for base64Size(size) characters. The fastest of the ways below that
// this processor runs, chosen at the first call.
// The text may be written over the bytes themselves when they start at least size / 3 + 16
// bytes after out: it then only ever overwrites bytes already read.
void base64Into(const unsigned char *in, std::size_t size, char *out);

// The ways of encoding, each giving the same text: one byte triple at a time, and twelve (SSSE3)
// or twenty-four (AVX2) bytes at a time on x86 processors that have those instructions.
enum class Base64Way { Scalar, Ssse3, Avx2 };

// Whether this build and this processor can encode that way. Scalar always can.
bool base64WayAvailable(Base64Way way);

// The way base64Into() takes.
Base64Way base64FastestWay();

// base64Into() that way, which must be available (tests compare the ways with each other).
void base64IntoWith(Base64Way way, const unsigned char *in, std::size_t size, char *out);

} // namespace signup
