#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tools {

// What the Content-Length fields of a request head say together (RFC 9112 6.3): each value one
// to nineteen digits (so that it fits in 64 bits), all the same. Fed each field's value in turn;
// the endpoint and the tests' own HTTPS server frame bodies by it.
class ContentLength
{
public:
    constexpr void add(std::string_view value)
    {
        bool digits = !value.empty() && value.size() <= 19;
        std::uint64_t parsed = 0;
        for (const char c : value) {
            digits = digits && c >= '0' && c <= '9';
            parsed = parsed * 10 + std::uint64_t(c - '0');
        }
        m_valid = m_valid && digits && (m_fields == 0 || parsed == m_value);
        m_value = parsed;
        ++m_fields;
    }

    // No Content-Length field at all.
    constexpr bool absent() const { return m_fields == 0; }
    // None, or one body length however often it is repeated.
    constexpr bool valid() const { return m_valid; }
    // The body length, when valid; 0 when absent.
    constexpr std::uint64_t value() const { return m_fields ? m_value : 0; }

private:
    std::size_t m_fields = 0;
    bool m_valid = true;
    std::uint64_t m_value = 0;
};

} // namespace tools
