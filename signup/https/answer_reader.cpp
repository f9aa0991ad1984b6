#include "answer_reader.h"

#include "runtime/errors.h"
#include "signup/wire/content_coding.h"

#include <algorithm>

namespace signup {

AnswerReader::AnswerReader(qsizetype maxBodyBytes)
    : m_maxBodyBytes(maxBodyBytes)
{ }

AnswerReader::~AnswerReader() = default;
AnswerReader::AnswerReader(AnswerReader &&) noexcept = default;
AnswerReader &AnswerReader::operator=(AnswerReader &&) noexcept = default;

QString AnswerReader::overCap() const
{
    return QStringLiteral("The answer is larger than the %1 MiB allowed").arg(m_maxBodyBytes >> 20);
}

bool AnswerReader::headerLine(QByteArrayView line, const Head &head)
{
    // A new answer begins (an informational one, or the final one): only the last counts.
    if (line.startsWith("HTTP/"))
        m_headDone = false;
    // Trailers after a chunked body change nothing about how it was to be read.
    else if (!m_headDone && line.trimmed().isEmpty())
        return headEnded(head);
    return true;
}

// At the blank line that ends a head.
bool AnswerReader::headEnded(const Head &head)
{
    try {
        const long status = head.status();
        if (status < 200)
            return true; // informational: the final answer follows
        m_headDone = true;
        if (status != 200)
            return true;
        // Codings are lists: each occurrence adds the codings applied after the earlier ones,
        // and the content codings were applied before the transfer codings.
        QList<QByteArray> codings;
        for (const char *name : { "Content-Encoding", "Transfer-Encoding" })
            for (const QByteArray &value : head.values(name))
                appendCodings(codings, value);
        m_decoder = std::make_unique<BodyDecoder>(codings);
    } catch (const runtime::Error &error) {
        fail(QString::fromUtf8(error.what()));
        return false;
    }
    return true;
}

bool AnswerReader::bodyPiece(QByteArrayView data)
{
    m_received += data.size();
    if (!m_decoder) {
        // Another status than 200: the body is dropped as it comes, whatever its coding. Past
        // the cap, reading stops and the connection closes; the answer still counts.
        if (m_received > m_maxBodyBytes) {
            m_droppedPastCap = true;
            return false;
        }
        return true;
    }
    // Coded data that decodes to nothing is bounded as well.
    if (m_received > m_maxBodyBytes) {
        fail(overCap());
        return false;
    }
    try {
        return m_decoder->decode(data, [this](QByteArrayView piece) { return keep(piece); });
    } catch (const runtime::Error &error) {
        fail(QString::fromUtf8(error.what()));
        return false;
    }
}

// Keeps a piece of a 200's decoded body; false past the cap.
bool AnswerReader::keep(QByteArrayView piece)
{
    if (m_kept.size() + piece.size() > m_maxBodyBytes) {
        fail(overCap());
        return false;
    }
    // Grown by doubling, but never past the cap: a buffer that grows holds its old and new
    // place for a moment.
    if (m_kept.size() + piece.size() > m_kept.capacity())
        m_kept.reserve(std::min(m_maxBodyBytes,
                                std::max(2 * m_kept.capacity(), m_kept.size() + piece.size())));
    m_kept.append(piece);
    return true;
}

void AnswerReader::fail(const QString &reason)
{
    if (!m_failure)
        m_failure = reason;
}

QByteArray AnswerReader::finish(const std::optional<QString> &libraryFailure)
{
    if (m_failure)
        throw runtime::Error(*m_failure);
    // A dropped body cut off past the cap is no failure: its status stands.
    if (libraryFailure && !m_droppedPastCap)
        throw runtime::Error(*libraryFailure);
    if (m_decoder)
        m_decoder->finish();
    return std::exchange(m_kept, {});
}

} // namespace signup
