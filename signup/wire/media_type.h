#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>
#include <utility>

namespace signup {

struct MediaType
{
    QByteArray type; // lower-cased
    QByteArray subtype; // lower-cased
    // In order of appearance; names lower-cased, values as written (quoted strings unquoted).
    QList<std::pair<QByteArray, QByteArray>> parameters;

    // The value of the first parameter of this name (give it in lower case).
    std::optional<QByteArray> parameter(QByteArrayView lowerName) const;
};

// RFC 7231 media-type: type "/" subtype *( OWS ";" OWS token "=" ( token / quoted-string ) ),
// OWS around the whole value. Throws runtime::Error on anything else, an empty value included.
MediaType parseMediaType(QByteArrayView value);

} // namespace signup
