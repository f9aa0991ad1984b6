#pragma once

#include "runtime/secret.h"

#include <QByteArray>
#include <QByteArrayView>

class QString;

namespace signup {

// application/x-www-form-urlencoded: unreserved bytes (RFC 3986 ALPHA DIGIT - . _ ~) kept,
// space -> '+', every other byte -> %XX upper-case.
QByteArray formEncode(QByteArrayView utf8);

// The length formEncode() gives for these bytes, without encoding them.
qsizetype formEncodedSize(QByteArrayView utf8);

// "email=<enc>&pass=<enc>&image=<enc>", texts taken as UTF-8; imageBase64 is ASCII Base64 bytes.
// Allocated once at its exact size: the picture's text can be tens of megabytes.
QByteArray signupBody(const QString &email, const QString &password, QByteArrayView imageBase64);

// The same body, made in the picture text's own buffer when nothing else shares it: the text is
// rewritten into its encoding from the end backwards, so that the text and the body, each tens
// of megabytes for a large picture, are never held side by side. imageBase64 is left empty.
QByteArray signupBodyInPlace(const QString &email, const QString &password,
                             QByteArray &&imageBase64);

// The body as the exchange sends it: made in place, its head (e-mail and password) overwritten
// when its last holder lets it go. The copies of the password made on the way are overwritten
// as they go, here and in the two functions above.
runtime::SecretBytes signupFormBody(const QString &email, const QString &password,
                                    QByteArray &&imageBase64);

} // namespace signup
