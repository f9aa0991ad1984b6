#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace signup {

class BodyDecoder;

// One request's answer as it is read: made anew for each request, so that nothing of one (a
// head half read, a decoder, a count, a failure) carries into the next, a redirect hop's
// included. Apart from libcurl and any socket: the client hands it the lines and the bytes that
// libcurl gives, and asks it at the end for the body or the reason that the answer failed.
//
// Only the final answer's head counts (an informational one is followed by another). Only a
// 200's body is decoded and kept, at most maxBodyBytes of it, coded or decoded; any other
// status's body is dropped as it comes, whatever its coding, and past maxBodyBytes reading stops
// and the answer still counts.
class AnswerReader
{
public:
    // Where the head that has just ended is read from (libcurl's parse, in the client). Either
    // may throw runtime::Error.
    struct Head
    {
        std::function<long()> status;
        // Every value of a header, in the order they came.
        std::function<QList<QByteArray>(const char *name)> values;
    };

    explicit AnswerReader(qsizetype maxBodyBytes);
    ~AnswerReader();
    AnswerReader(AnswerReader &&) noexcept;
    AnswerReader &operator=(AnswerReader &&) noexcept;

    // A line of a head as it came, its line break included, head being where the head is read
    // once it has ended. False ends the transfer.
    bool headerLine(QByteArrayView line, const Head &head);
    // The next piece of the body as it came. False ends the transfer.
    bool bodyPiece(QByteArrayView data);
    // The transfer ends for a reason of the client's: the first reason given counts.
    void fail(const QString &reason);
    // The transfer is over, with libcurl's text when libcurl ended it with an error. The 200's
    // decoded body (empty for any other status), or runtime::Error thrown with why the answer
    // failed: the client's reason first, then libcurl's (unless it only stopped a dropped body
    // past the cap), then a coded body that did not reach its end.
    QByteArray finish(const std::optional<QString> &libraryFailure);

    qsizetype maxBodyBytes() const { return m_maxBodyBytes; }

private:
    bool headEnded(const Head &head);
    bool keep(QByteArrayView piece);
    QString overCap() const;

    qsizetype m_maxBodyBytes;
    bool m_headDone = false;
    // Made at the end of a 200's head: only such a body is decoded and kept.
    std::unique_ptr<BodyDecoder> m_decoder;
    QByteArray m_kept; // the 200's body, decoded
    qsizetype m_received = 0; // body bytes as they came, of whatever status
    bool m_droppedPastCap = false;
    std::optional<QString> m_failure;
};

} // namespace signup
