#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <functional>
#include <memory>

namespace signup {

// The codings that a client offering "gzip, deflate" reads (RFC 9110 8.4.1): gzip (x-gzip),
// deflate (zlib's format, or raw deflate from servers that send it so) and identity, as content
// codings or as transfer codings besides chunked (RFC 9112 7).
inline constexpr char kAcceptedCodings[] = "gzip, deflate";

// Adds the codings that a Content-Encoding or Transfer-Encoding value names, in the order they
// were applied, to codings: a comma-separated list, names lower-cased, "chunked" left out (the
// HTTP client undoes that one itself).
void appendCodings(QList<QByteArray> &codings, QByteArrayView headerValue);

// Undoes codings on a body as it arrives, the last applied first, in pieces of at most 64 KiB:
// what comes out is never held whole here.
class BodyDecoder
{
public:
    // Takes what comes out; false stops the decoding.
    using Sink = std::function<bool(QByteArrayView)>;

    // codings in the order they were applied. Throws runtime::Error for one it does not know.
    explicit BodyDecoder(const QList<QByteArray> &codings);
    ~BodyDecoder();
    BodyDecoder(const BodyDecoder &) = delete;
    BodyDecoder &operator=(const BodyDecoder &) = delete;

    // Undoes the codings on the next part of the body and hands the result to sink. False when
    // sink stopped it. Throws runtime::Error for data that is not of its coding, or that goes on
    // after the end of a coded stream.
    bool decode(QByteArrayView data, const Sink &sink);
    // The body is over: throws runtime::Error when a coded stream has not reached its end.
    void finish() const;

    class Stage;

private:
    std::vector<std::unique_ptr<Stage>> m_stages; // the last applied first
};

} // namespace signup
