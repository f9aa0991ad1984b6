#include "verdict.h"

#include "content_length.h"
#include "limits.h"

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>

#include <algorithm>
#include <optional>
#include <string>

namespace tools {

namespace {

QString reasonPhrase(int status)
{
    const std::string_view phrase = http::obsolete_reason(http::int_to_status(status));
    return QString::fromUtf8(phrase.data(), qsizetype(phrase.size()));
}

// RFC 9110 5.5: names and values of header fields hold no control characters but tabs.
bool hasControls(std::string_view text)
{
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return (uchar(c) < 0x20 && c != '\t') || c == 0x7f; });
}

// RFC 9110 8.3.1: a Content-Type's media type, without its parameters, in lower case (its type
// and subtype are case-insensitive).
std::string mediaType(std::string_view value)
{
    value = value.substr(0, value.find(';'));
    const std::size_t begin = value.find_first_not_of(" \t");
    const std::size_t end = value.find_last_not_of(" \t");
    std::string type(begin == std::string_view::npos ? std::string_view()
                                                     : value.substr(begin, end + 1 - begin));
    std::transform(type.begin(), type.end(), type.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return type;
}

} // namespace

Verdict refusal(int status, const QString &reason)
{
    return { status, reason.isNull() ? reasonPhrase(status) : reason, false, true };
}

Verdict judge(const Head &head)
{
    ContentLength length;
    bool controls = false;
    // A Content-Type given more than once: the last counts. Codings add up over the fields:
    // any but identity in any of them makes a coded body.
    std::optional<std::string_view> type;
    bool encoded = false;
    for (const auto &field : head) {
        controls = controls || hasControls(field.name_string()) || hasControls(field.value());
        if (field.name() == http::field::content_length)
            length.add(field.value());
        else if (field.name() == http::field::content_type)
            type = field.value();
        else if (field.name() == http::field::content_encoding)
            encoded = encoded || (!field.value().empty() && field.value() != "identity");
    }
    if (controls)
        return refusal(400, QStringLiteral("A header holds a control character"));
    if (head.count(http::field::transfer_encoding))
        return refusal(411);
    if (!length.valid())
        return refusal(400, QStringLiteral("The Content-Length is not one whole number"));
    if (length.value() > Limits::maxBodyBytes)
        return refusal(413, QStringLiteral("Content Too Large"));

    // Only these methods' bodies are read, and never one to decompress or split as multipart:
    // such bodies end the connection.
    const std::string_view method = head.method_string();
    const bool bodyMethod =
        method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
    const std::string media = type ? mediaType(*type) : std::string();
    const bool readable = bodyMethod && !encoded && media != "multipart/form-data";
    const bool hasBody = length.value() > 0 || (length.absent() && (bodyMethod || method == "PRI"));
    const auto refuse = [&](int status) {
        const bool read = hasBody && readable && !length.absent();
        return Verdict { status, refusal(status).reason, read, hasBody && !read };
    };

    const std::string_view target = head.target();
    if (target.substr(0, target.find_first_of("?#")) != "/signup.php")
        return refuse(404);
    if (method != "POST")
        return refuse(405);
    // Without a length the rest of the stream cannot be framed: the connection ends here.
    if (length.absent())
        return refusal(411);
    if (encoded)
        return refusal(400, QStringLiteral("The body has a Content-Encoding"));
    // A body of another media type, or of an empty one, is read past, but for one to split as
    // multipart; a body with no Content-Type at all is read as a form.
    if (type && media != "application/x-www-form-urlencoded")
        return { 415, QStringLiteral("The form is not application/x-www-form-urlencoded"), readable,
                 !readable };
    return { 0, {}, true, false };
}

Verdict parseFault(beast::error_code ec, const Head &head, std::string_view rest)
{
    const bool length =
        ec == http::error::bad_content_length || ec == http::error::multiple_content_length;
    if (ec == http::error::bad_transfer_encoding
        || (length && head.count(http::field::transfer_encoding)))
        return refusal(411);
    if (length)
        return refusal(400, QStringLiteral("The Content-Length is not one whole number"));
    std::string lines(rest.substr(0, rest.find("\r\n\r\n")));
    for (std::size_t end; (end = lines.find("\r\n")) != std::string::npos;)
        lines.erase(end, 2);
    return hasControls(lines) ? refusal(400, QStringLiteral("A header holds a control character"))
                              : refusal(400);
}

} // namespace tools
