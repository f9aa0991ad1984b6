#include "content_coding.h"

#include "runtime/errors.h"

#include <QString>

#include <zlib.h>

#include <algorithm>

namespace signup {

namespace {

// As many codings as libcurl takes on one answer: each holds a window of zlib's.
constexpr qsizetype kMaxCodings = 5;

} // namespace

// One zlib stream: gzip (or a zlib stream sent as gzip, which libcurl takes too), or deflate.
class BodyDecoder::Stage
{
public:
    Stage(QByteArray name, bool gzip)
        : m_name(std::move(name))
        , m_gzip(gzip)
    {
        start(gzip ? MAX_WBITS + 32 : MAX_WBITS);
    }
    Stage(const Stage &) = delete;
    Stage &operator=(const Stage &) = delete;
    ~Stage() { inflateEnd(&m_stream); }

    bool decode(QByteArrayView data, const Sink &next)
    {
        if (data.isEmpty())
            return true;
        if (m_ended)
            throw runtime::Error(QStringLiteral("The answer goes on after the end of its %1 data")
                                     .arg(QLatin1StringView(m_name)));
        // zlib takes its header from the first two bytes: until then, a deflate stream may still
        // turn out to be raw deflate, to be read again from its start.
        const bool mayBeRaw = !m_gzip && !m_raw && m_stream.total_in < 2;
        const QByteArray replay = mayBeRaw ? m_head + data.toByteArray() : QByteArray();
        if (mayBeRaw)
            m_head += data.first(std::min<qsizetype>(2 - m_head.size(), data.size()));

        unsigned char out[64 * 1024];
        // zlib counts in uInt: a larger part goes in slices.
        for (qsizetype at = 0; at < data.size();) {
            const qsizetype slice = std::min<qsizetype>(data.size() - at, qsizetype(1) << 30);
            m_stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data() + at));
            m_stream.avail_in = uInt(slice);
            at += slice;
            for (;;) {
                m_stream.next_out = out;
                m_stream.avail_out = uInt(sizeof out);
                const int result = inflate(&m_stream, Z_NO_FLUSH);
                if (result == Z_DATA_ERROR && mayBeRaw && m_stream.total_out == 0) {
                    // Some servers send deflate without zlib's wrapper.
                    inflateEnd(&m_stream);
                    m_stream = {};
                    start(-MAX_WBITS);
                    m_raw = true;
                    return decode(replay, next);
                }
                if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
                    throw runtime::Error(
                        QStringLiteral("The answer's %1 data is not valid: %2")
                            .arg(QLatin1StringView(m_name),
                                 QLatin1StringView(m_stream.msg ? m_stream.msg : zError(result))));
                const qsizetype produced = qsizetype(sizeof out - m_stream.avail_out);
                if (produced > 0 && !next(QByteArrayView(out, produced)))
                    return false;
                if (result == Z_STREAM_END) {
                    m_ended = true;
                    if (m_stream.avail_in > 0 || at < data.size())
                        throw runtime::Error(
                            QStringLiteral("The answer goes on after the end of its %1 data")
                                .arg(QLatin1StringView(m_name)));
                    return true;
                }
                // Output room left over: zlib has taken all it was given.
                if (m_stream.avail_out > 0)
                    break;
            }
        }
        return true;
    }

    void finish() const
    {
        if (!m_ended)
            throw runtime::Error(QStringLiteral("The answer ends inside its %1 data")
                                     .arg(QLatin1StringView(m_name)));
    }

private:
    void start(int windowBits)
    {
        if (inflateInit2(&m_stream, windowBits) != Z_OK)
            throw runtime::Error(QStringLiteral("Cannot read %1 data: %2")
                                     .arg(QLatin1StringView(m_name),
                                          QLatin1StringView(m_stream.msg ? m_stream.msg : "")));
    }

    QByteArray m_name;
    bool m_gzip;
    bool m_raw = false;
    bool m_ended = false;
    QByteArray m_head; // the first bytes, while they may have to be read again
    z_stream m_stream {};
};

void appendCodings(QList<QByteArray> &codings, QByteArrayView headerValue)
{
    for (const QByteArray &part : headerValue.toByteArray().split(',')) {
        const QByteArray name = part.trimmed().toLower();
        if (!name.isEmpty() && name != "chunked")
            codings.append(name);
    }
}

BodyDecoder::BodyDecoder(const QList<QByteArray> &codings)
{
    if (codings.size() > kMaxCodings)
        throw runtime::Error(
            QStringLiteral("The answer comes in %1 codings, more than the %2 this client reads")
                .arg(codings.size())
                .arg(kMaxCodings));
    for (auto coding = codings.crbegin(); coding != codings.crend(); ++coding) {
        if (*coding == "identity")
            continue;
        const bool gzip = *coding == "gzip" || *coding == "x-gzip";
        if (!gzip && *coding != "deflate")
            throw runtime::Error(
                QStringLiteral("The answer comes in a coding that this client does not read: %1")
                    .arg(QString::fromLatin1(*coding)));
        m_stages.push_back(std::make_unique<Stage>(*coding, gzip));
    }
}

BodyDecoder::~BodyDecoder() = default;

bool BodyDecoder::decode(QByteArrayView data, const Sink &sink)
{
    // Each stage hands its output to the next, the last to sink.
    const auto feed = [&](auto &self, std::size_t stage, QByteArrayView part) -> bool {
        if (stage == m_stages.size())
            return sink(part);
        return m_stages[stage]->decode(
            part, [&](QByteArrayView piece) { return self(self, stage + 1, piece); });
    };
    return feed(feed, 0, data);
}

void BodyDecoder::finish() const
{
    for (const std::unique_ptr<Stage> &stage : m_stages)
        stage->finish();
}

} // namespace signup
