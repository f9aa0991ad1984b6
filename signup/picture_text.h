#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

namespace signup {

// The picture's text for a sign-up: the whole file at path as standard padded Base64, read and
// encoded on a file worker while the caller's event loop runs (signup/wire/file_base64.h). Needs
// nothing of the exchange's module. Throws runtime::Error with the file system's text when the
// file cannot be read.
QCoro::Task<QByteArray> readFileBase64(QString path);

} // namespace signup
