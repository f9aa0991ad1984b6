// Base64: every way this processor has (one byte triple at a time, SSSE3, AVX2) writes the text
// QByteArray::toBase64() gives, for any bytes and any length, into exactly its room, and also
// over the bytes themselves when they start a third of their size plus sixteen after the text.
//
// The first input byte picks where the bytes lie in their block (alignment), the rest are the
// bytes to encode.

#include "check.h"
#include "signup/wire/base64.h"

#include <QByteArray>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

void checkWay(signup::Base64Way way, const std::uint8_t *bytes, std::size_t size, std::size_t shift,
              const QByteArray &expected)
{
    // The bytes at the end of a block of their exact size, so that the address sanitizer sees
    // any read past them; the text in a block of its exact size.
    std::vector<unsigned char> in(shift + size);
    if (size > 0)
        std::memcpy(in.data() + shift, bytes, size);
    const auto text = std::make_unique<char[]>(std::size_t(expected.size()) + 1);
    signup::base64IntoWith(way, in.data() + shift, size, text.get());
    check(std::memcmp(text.get(), expected.constData(), std::size_t(expected.size())) == 0,
          "text differs from toBase64()'s");

    const std::size_t offset = size / 3 + 16;
    std::vector<char> room(std::max(offset + size, std::size_t(expected.size())));
    if (size > 0)
        std::memcpy(room.data() + offset, bytes, size);
    signup::base64IntoWith(way, reinterpret_cast<const unsigned char *>(room.data() + offset), size,
                           room.data());
    check(std::memcmp(room.data(), expected.constData(), std::size_t(expected.size())) == 0,
          "text written over its bytes differs from toBase64()'s");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t shift = data[0] % 32;
    const std::uint8_t *bytes = data + 1;
    const std::size_t count = size - 1;
    const QByteArray expected =
        QByteArray::fromRawData(reinterpret_cast<const char *>(bytes), qsizetype(count)).toBase64();
    check(signup::base64Size(count) == std::size_t(expected.size()), "wrong text length");
    for (const signup::Base64Way way :
         { signup::Base64Way::Scalar, signup::Base64Way::Ssse3, signup::Base64Way::Avx2 }) {
        if (signup::base64WayAvailable(way))
            checkWay(way, bytes, count, shift, expected);
    }
    return 0;
}
