#pragma once

#include "json_text.h"
#include "media_type.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace signup {

enum class Charset { Utf8, Latin1, UsAscii };

// Charset of a 200 answer from its (possibly merged) Content-Type: the last occurrence's charset
// parameter looked up by lower-cased name; header absent, no charset or an unknown name ->
// Latin1. A value that is not a media type throws runtime::Error.
Charset answerCharset(const std::optional<QByteArray> &contentType);

// Strict decoding: invalid UTF-8 (overlong, surrogate, truncated, beyond U+10FFFF) or a byte
// above 127 under US-ASCII throws runtime::Error; every byte is valid Latin-1. A UTF-8 byte order
// mark is kept as U+FEFF.
QString decodeStrict(QByteArrayView body, Charset charset);

// What a 200 answer's body becomes in the log: charset choice, strict decoding, JSON parse
// (RFC 8259, member order kept), jsonText(). Throws runtime::Error carrying the failing step's
// own message (the JSON parser's what() for a parse failure).
QString answerText(const std::optional<QByteArray> &contentType, QByteArrayView body);

} // namespace signup
