#pragma once

#include "runtime/console_log.h"
#include "signup/endpoint.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

namespace signup {

// The whole file at path as standard padded Base64 without line breaks (RFC 4648 4), read and
// encoded on a worker thread while the caller's event loop runs. The file's bytes are dropped
// as they are encoded: the text alone stays. Throws runtime::Error with the file system's text
// ("No such file or directory", ...) when the file cannot be read.
QCoro::Task<QByteArray> readFileBase64(QString path);

// Posts one sign-up (e-mail, password and the picture's Base64 text, as a form) to endpoint
// and logs the outcome on console: for status 200 the answer's JSON in its text form, then the
// status code; on any failure (connection, TLS, redirects, a short answer, a server that stops
// answering, an answer that does not decode or parse) one entry with the error's text and
// nothing else. Never throws and never logs the password. Each call uses an HTTP client of its
// own, closed with its connection as soon as the answer is read or the exchange failed.
// Parameters are values: a coroutine must not hold references past its first suspension.
QCoro::Task<> inscription(QString email, QString password, QByteArray imageBase64,
                          Endpoint endpoint, runtime::Console console);

} // namespace signup
