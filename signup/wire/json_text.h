#pragma once

#include <QByteArray>

#include <nlohmann/json_fwd.hpp>

namespace signup {

// The log's text form of a JSON value: objects "{k: v, ...}" in member order, arrays "[a, b]",
// strings and keys raw (no quotes, no escapes), true/false/null, integers that fit int64 in
// decimal, every other number as a double in std::to_chars' shortest round-trip text with ".0"
// added when it shows neither a point nor an exponent (1.0, 0.1, 1e+300, 18446744073709551616.0).
// Iterative: nesting depth is bounded by memory, not by the stack. The text is UTF-8, as the
// parser's strings are.
QByteArray jsonText(const nlohmann::ordered_json &value);

} // namespace signup
