#include "request_line.h"

#include <algorithm>

namespace tools {

namespace {

// RFC 9110 5.6.2 token characters, of which a method is made.
bool isTokenChar(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')
        || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// What Beast takes in a request target: visible characters, and any past ASCII.
bool isTargetChar(char c)
{
    return uchar(c) > 0x20 && c != 0x7f;
}

} // namespace

QString requestLine(std::string_view waiting)
{
    const std::string_view line = waiting.substr(0, waiting.find("\r\n"));
    const std::size_t methodEnd = line.find(' ');
    const std::size_t targetEnd = line.rfind(' ');
    if (line.size() == waiting.size() || methodEnd == 0 || methodEnd == targetEnd)
        return {};
    const std::string_view method = line.substr(0, methodEnd);
    const std::string_view target = line.substr(methodEnd + 1, targetEnd - methodEnd - 1);
    const bool wellFormed = std::all_of(method.begin(), method.end(), isTokenChar)
        && !target.empty() && std::all_of(target.begin(), target.end(), isTargetChar);
    return wellFormed ? QString::fromUtf8(line.data(), qsizetype(targetEnd)) : QString();
}

} // namespace tools
