#pragma once

#include "json_text.h"
#include "media_type.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace signup {

enum class Charset { Utf8, Latin1, UsAscii };

// Charset of a 200 answer from its Content-Type value (the last such header's, alone): the
// charset parameter looked up by lower-cased name; header absent, no charset or an unknown name
// -> Latin1. A value that is not one media type throws runtime::Error.
Charset answerCharset(const std::optional<QByteArray> &contentType);

// The body as UTF-8, checked strictly: invalid UTF-8 (overlong, surrogate, truncated, beyond
// U+10FFFF) or a byte above 127 under US-ASCII throws runtime::Error; every byte is valid
// Latin-1. UTF-8 and US-ASCII bodies come back as they are (shared, not copied); a UTF-8 byte
// order mark is kept.
QByteArray utf8Strict(const QByteArray &body, Charset charset);

// What a 200 answer's body becomes in the log, as UTF-8: charset choice, strict decoding, JSON
// parse (RFC 8259, member order kept), jsonText(). Throws runtime::Error carrying the failing
// step's own message (the JSON parser's what() for a parse failure).
QByteArray answerText(const std::optional<QByteArray> &contentType, const QByteArray &body);

} // namespace signup
