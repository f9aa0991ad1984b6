#include "file_base64.h"

#include "runtime/platform.h"
#include "runtime/regular_file.h"
#include "signup/wire/base64.h"

#include <algorithm>

namespace signup {

// A slice at a time: a multiple of three bytes encodes to the same text as the whole would, so
// the slices' texts join into the file's. The text is reserved once from the file's size, and
// each slice is read into the text's own room just ahead of where its text goes, then encoded
// forwards over itself (base64Into() allows that when the bytes start at least a third of their
// size, plus sixteen, after the text): no other buffer is written, and the slice is still in the
// processor's cache when it is encoded.
QByteArray fileBase64(const QString &path)
{
    constexpr qint64 slice = 3 * 64 * 1024;
    // Past the slice's text: its bytes end that far after it.
    constexpr qsizetype ahead = 64;
    runtime::RegularFile file(path);
    const qint64 size = file.size();
    QByteArray text;
    // The form body is made in this buffer later (signupBodyInPlace): '+' and '/', a 32nd of the
    // text of a compressed picture, grow to three characters there. Room for twice that is
    // reserved now, so that the body rarely has to move; pages never written take no memory.
    if (size > 0) {
        const qsizetype textSize = qsizetype(base64Size(std::size_t(size)));
        text.reserve(textSize + textSize / 8 + ahead);
        runtime::supplyPages(text.data(), std::size_t(textSize));
    }
    // The file as it was when opened: one that grows meanwhile is read to that size.
    for (qint64 done = 0; done < size;) {
        const qint64 held = std::min(slice, size - done);
        const qsizetype at = text.size();
        const qsizetype sliceText = qsizetype(base64Size(std::size_t(held)));
        text.resize(at + sliceText + ahead);
        char *const bytes = text.data() + at + sliceText + ahead - held;
        file.readExactly(bytes, held);
        base64Into(reinterpret_cast<const unsigned char *>(bytes), std::size_t(held),
                   text.data() + at);
        text.resize(at + sliceText);
        done += held;
    }
    return text;
}

} // namespace signup
