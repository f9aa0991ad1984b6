#pragma once

#include <QString>

#include <string_view>

namespace tools {

// "METHOD target" of the request line at the start of waiting, once its line end is in, for a
// head the parser did not take: it keeps nothing of a request line that came in parts until the
// rest of the head is in, nor of one whose version it refuses (HTTP/1.7, say). Such a line is
// named when its method and target are as Beast reads them: a token, a space, then visible
// characters up to the line's last space, after which comes the version. Null otherwise.
QString requestLine(std::string_view waiting);

} // namespace tools
