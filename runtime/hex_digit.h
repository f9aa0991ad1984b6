#pragma once

namespace runtime {

// The value of a hexadecimal digit of either case (RFC 3986 2.1: "%2f" and "%2F" are alike); -1
// for any other character.
constexpr int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace runtime
