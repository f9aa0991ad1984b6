/*
 * Compresses a byte array in memory in a single zlib pass; the named helpers differ only in the
 * window bits they hand to deflated(), and a zlib failure ends the run.
 */
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <zlib.h>

namespace fixture {

// data deflated by zlib with these window bits: 15 for zlib's format, -15 for raw deflate, 31 for
// gzip.
inline QByteArray deflated(const QByteArray &data, int windowBits)
{
    z_stream stream {};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY)
        != Z_OK)
        qFatal("deflateInit2 failed");
    // Asked only after deflateInit2(), because the bound depends on the stream's settings and
    // wrapper; with that much room a single Z_FINISH call reaches Z_STREAM_END.
    QByteArray out(qsizetype(deflateBound(&stream, uLong(data.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
        qFatal("deflate failed");
    // Cuts the unused, uninitialized tail of the worst-case buffer.
    out.truncate(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

inline QByteArray zlibData(const QByteArray &data)
{
    return deflated(data, 15);
}
inline QByteArray rawDeflate(const QByteArray &data)
{
    return deflated(data, -15);
}
inline QByteArray gzipData(const QByteArray &data)
{
    return deflated(data, 31);
}

} // namespace fixture
