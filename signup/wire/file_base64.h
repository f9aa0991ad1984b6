#pragma once

#include <QByteArray>
#include <QString>

namespace signup {

// RFC 4648 4 over a whole file: the file at path as standard padded Base64 without line breaks.
// The file's bytes are dropped as they are encoded: the text alone stays. Blocking: for a
// worker thread. Throws runtime::Error with the file system's text ("No such file or
// directory", ...) when the file cannot be read.
QByteArray fileBase64(const QString &path);

} // namespace signup
