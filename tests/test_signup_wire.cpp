/*
 * Checks the functions that turn a signup into a form body and a server's answer into text. On the
 * sending side, Base64 and form encoding are compared with Qt's own Base64 and with plain
 * reference encoders, one instruction set at a time where a way can be chosen. On the receiving
 * side, media type, content codings, charset and JSON text are tested separately, then charset and
 * JSON together through answerText. QTest calls a `_data` slot to fill a table and then runs the
 * slot of the same name once per row. Random input comes from generators with fixed seeds, so a
 * failing row comes back on the next run. Under glibc without sanitizers, the process's free is
 * replaced too, and two atomics link it to the one test that uses it.
 */
#include "runtime/errors.h"
#include "signup/wire/answer.h"
#include "signup/wire/base64.h"
#include "signup/wire/content_coding.h"
#include "signup/wire/form_bytes.h"
#include "signup/wire/form_encoding.h"
#include "support/coded_data.h"
#include "support/plain_form.h"

#include <QRandomGenerator>
#include <QTest>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

using signup::Base64Way;
using signup::Charset;
using OptionalBytes = std::optional<QByteArray>;
using fixture::gzipData;
using fixture::rawDeflate;
using fixture::zlibData;

// QTest keeps the cells of its data tables as QMetaType values, and these two enumerations are
// used as columns. The macro specializes a template of Qt's, so it has to stand at global scope,
// outside the anonymous namespace below.
Q_DECLARE_METATYPE(signup::Base64Way)
Q_DECLARE_METATYPE(signup::form::Way)

// Every block freed by the process is looked at while a needle is set: a test can then tell
// whether memory let go still held a secret. glibc's own free does the freeing; the sanitizers
// have allocators of their own, with which this cannot be combined.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define KORVADEL_FREED_MEMORY_SEEN
#include <malloc.h>

#include <atomic>

extern "C" void __libc_free(void *block);

namespace {
// Null means that nothing is looked for, which is the state for almost the whole run. The array is
// borrowed, not owned: it has to outlive the time it is set here, and its bytes must not change
// meanwhile. Both atomics are initialized with constants, so a free that runs before main already
// finds them usable.
std::atomic<const QByteArray *> freedNeedle = nullptr;
// Counts blocks, not occurrences: a block with the needle in it twice adds one. The test sets it
// to zero before each look.
std::atomic<int> freedWithNeedle = 0;
} // namespace

// Defined in the executable, this takes the place of the C library's free for the whole process,
// so blocks let go by Qt or by operator delete pass here as well. It can run on any thread and at
// any time, hence the atomics, and its body must not allocate or free, or it would call itself.
extern "C" void free(void *block)
{
    // The acquire load makes the needle's bytes visible to a thread other than the one that set
    // it. malloc_usable_size gives the block's real size, at least what was asked for, so spare
    // room at its end is searched too. A null block is legal for free and is left out before its
    // size is asked.
    if (const QByteArray *needle = freedNeedle.load(std::memory_order_acquire); needle && block
        && memmem(block, malloc_usable_size(block), needle->constData(), size_t(needle->size())))
        freedWithNeedle.fetch_add(1);
    // Comes after the search, because the block's bytes may not be read once the allocator has it
    // back.
    __libc_free(block);
}
#endif

namespace {

// The inverse of form encoding, written independently: '+' is a space, %XX a byte.
QByteArray formDecode(QByteArrayView encoded)
{
    // Goes through the text once. A '%' with fewer than two characters behind it is copied as it
    // stands: in "%4" the test is 0 + 2 < 2, which is false, while in "%41" it is 0 + 2 < 3.
    QByteArray bytes;
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '+') {
            bytes += ' ';
        } else if (encoded[i] == '%' && i + 2 < encoded.size()) {
            // The two digits become one byte, and the extra step of 2 with the loop's own ++i
            // passes all three characters: "a%2Bb" is read at 0, 1 and 4 and gives "a+b".
            bytes += QByteArray::fromHex(encoded.sliced(i + 1, 2).toByteArray());
            i += 2;
        } else {
            bytes += encoded[i];
        }
    }
    return bytes;
}

QString charsetName(Charset charset)
{
    // The names are there so that a failed comparison prints a charset instead of a number.
    // Without a default label, an enumerator added later can be reported by the compiler; a value
    // outside the three ends in the empty text below.
    switch (charset) {
    case Charset::Utf8:
        return QStringLiteral("UTF-8");
    case Charset::Latin1:
        return QStringLiteral("ISO-8859-1");
    case Charset::UsAscii:
        return QStringLiteral("US-ASCII");
    }
    return {};
}

QByteArray repeated(QByteArrayView piece, int times)
{
    QByteArray result;
    // One allocation for the final length. The deep nesting rows ask for 100,000 pieces, which
    // would otherwise make the buffer grow again and again.
    result.reserve(piece.size() * times);
    for (int i = 0; i < times; ++i)
        result += piece;
    return result;
}

QByteArray randomBytes(qsizetype size, QRandomGenerator &random)
{
    // The bytes start out undefined and are all written by the loop; bounded(256) gives 0 to 255.
    // The generator belongs to the caller and moves on with each call, so what a row holds depends
    // on the calls made before it: a row inserted in the middle changes the bytes of the random
    // rows after it.
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(random.bounded(256));
    return bytes;
}

// The error text a call throws, or an empty text when it returns.
template<typename Call> QString errorOf(Call &&call)
{
    // Only runtime::Error is caught. An exception of another type, a JSON library's own for
    // instance, leaves through the test and fails it, so the rows that expect a parser's message
    // also check that it arrives as a runtime::Error. An error with an empty text could not be
    // told from success here.
    try {
        call();
    } catch (const runtime::Error &error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

} // namespace

// Slots are paired by name alone: `x_data` feeds `x`, and its column names and types must match
// the QFETCH lines of `x` exactly. A slot without such a partner runs once.
class TestSignupWire : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Crosses the three ways of encoding with the same list of sizes and patterns. Ways that
    // cannot run are listed too and are skipped row by row in base64(), so the table is the same
    // on every processor.
    void base64_data()
    {
        QTest::addColumn<Base64Way>("way");
        QTest::addColumn<QByteArray>("bytes");
        const std::pair<Base64Way, const char *> ways[] = { { Base64Way::Scalar, "scalar" },
                                                            { Base64Way::Ssse3, "SSSE3" },
                                                            { Base64Way::Avx2, "AVX2" } };
        QByteArray everyByte;
        for (int c = 0; c < 256; ++c)
            everyByte += char(c);
        // Reversed, the values meet other neighbours and other places within their groups of
        // three, so a value is split into different six-bit parts than in the ascending order.
        QByteArray everyByteBackwards = everyByte;
        std::reverse(everyByteBackwards.begin(), everyByteBackwards.end());
        // Created once, outside the loop over the ways: the rows of equal length hold different
        // bytes for each way.
        QRandomGenerator random(11);
        for (const auto &[way, name] : ways) {
            // Every length to past two rounds of the widest loop (48 bytes a round, 52 read) and
            // the narrower loops' ends behind it, so that the padded end comes after each of them
            // with 0, 1 and 2 bytes left.
            for (int size = 0; size <= 110; ++size)
                QTest::addRow("%s, %d bytes", name, size) << way << randomBytes(size, random);
            QTest::addRow("%s, every byte value", name) << way << everyByte;
            QTest::addRow("%s, every byte value backwards", name) << way << everyByteBackwards;
            // Every character: '/' is 63, 'A' is 0.
            QTest::addRow("%s, bytes 0xFF", name) << way << QByteArray(100, '\xFF');
            // 100 bytes are 33 groups of three and one byte over, so zeros give 134 'A' and "==".
            // The bytes 0xFF of the row before end in "/w==" instead: the last two bits, 11, are
            // filled up to 110000, which is 48, the place of 'w'.
            QTest::addRow("%s, zero bytes", name) << way << QByteArray(100, '\0');
            // A long run that keeps the wide loops going for many rounds and still leaves one byte
            // for the padded end: 100,003 is 3 × 33,334 + 1, for a text of 133,340 characters.
            QTest::addRow("%s, 100003 bytes", name) << way << randomBytes(100'003, random);
        }
    }

    // Encodes each row twice, into a separate buffer and then into the buffer that holds the input
    // itself, and compares both with Qt's toBase64.
    void base64()
    {
        QFETCH(Base64Way, way);
        QFETCH(QByteArray, bytes);
        // QSKIP returns from the slot for this row only; the rows of the other ways still run.
        if (!signup::base64WayAvailable(way))
            QSKIP("This way is not in this build (MinGW builds stop at SSSE3) or not on this "
                  "processor");
        const QByteArray expected = bytes.toBase64();
        // Callers size their buffer with base64Size, so it has to count the padding: 4 bytes need
        // 8 characters, 110 bytes need 148.
        QCOMPARE(signup::base64Size(std::size_t(bytes.size())), std::size_t(expected.size()));

        // The bytes in a block of their exact size (a sanitizer sees any read past them), the
        // text followed by bytes that must stay as they are.
        const std::vector<unsigned char> in(bytes.begin(), bytes.end());
        // '?' is not a Base64 character, so a store that runs past the end of the text changes one
        // of these 64 bytes visibly. A wide loop therefore may not round its last store up to a
        // full register.
        QByteArray text(expected.size() + 64, '?');
        signup::base64IntoWith(way, in.data(), in.size(), text.data());
        QCOMPARE(text.first(expected.size()), expected);
        QCOMPARE(text.sliced(expected.size()), QByteArray(64, '?'));

        // Over its own bytes, which start a third of their size plus sixteen after the text.
        const qsizetype offset = bytes.size() / 3 + 16;
        // Each 3 bytes read become 4 written, so the writing gains one byte on the reading per
        // group, and the input must start about a third of its size ahead. For 110 bytes the
        // offset is 36 + 16 = 52: the input lies at 52 to 161, the text ends at 148, and some
        // sixteen bytes still separate the two at the end. An encoder that stores further ahead
        // than that would overwrite input it has yet to read.
        QByteArray room(std::max(offset + bytes.size(), expected.size()), '?');
        char *const base = room.data();
        std::memcpy(base + offset, bytes.constData(), size_t(bytes.size()));
        signup::base64IntoWith(way, reinterpret_cast<const unsigned char *>(base + offset),
                               std::size_t(bytes.size()), base);
        // Only the text is compared: what lies behind it is left over from the input or the
        // filling and has no fixed value.
        QCOMPARE(room.first(expected.size()), expected);
    }

    void base64FastestWay()
    {
        // The widest that this processor has; each way's output is checked above.
        const Base64Way fastest = signup::base64FastestWay();
        // The scalar way is the fallback of the expression below, so it has to be available
        // everywhere.
        QVERIFY(signup::base64WayAvailable(Base64Way::Scalar));
        QCOMPARE(fastest,
                 signup::base64WayAvailable(Base64Way::Avx2)        ? Base64Way::Avx2
                     : signup::base64WayAvailable(Base64Way::Ssse3) ? Base64Way::Ssse3
                                                                    : Base64Way::Scalar);
        // 52 bytes, enough for one round of the widest loop, which reads 52 to encode 48, with a
        // padded end after it.
        QByteArray bytes =
            QByteArrayLiteral("any bytes at all, some more than forty-eight of them");
        QByteArray text(bytes.toBase64().size(), Qt::Uninitialized);
        // The entry point that takes no way from the caller. The buffer has exactly the 72
        // characters of the result.
        signup::base64Into(reinterpret_cast<const unsigned char *>(bytes.constData()),
                           std::size_t(bytes.size()), text.data());
        QCOMPARE(text, bytes.toBase64());
    }

    // Expected texts are written out by hand here, so these rows depend on no other encoder. The
    // rules they fix: letters, digits and "-._~" stay, a space becomes '+', and other bytes become
    // '%' with two capital hexadecimal digits.
    void formEncode_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("unreserved characters stay")
            << QByteArray("AZaz09-._~") << QByteArray("AZaz09-._~");
        QTest::newRow("spaces become plus") << QByteArray(" a b  ") << QByteArray("+a+b++");
        QTest::newRow("plus, ampersand, equals")
            << QByteArray("a+b&c=d") << QByteArray("a%2Bb%26c%3Dd");
        QTest::newRow("other ASCII punctuation")
            << QByteArray("!*'();:@$,/?#[]%\"")
            << QByteArray("%21%2A%27%28%29%3B%3A%40%24%2C%2F%3F%23%5B%5D%25%22");
        QTest::newRow("accented letters as UTF-8")
            << QByteArray("\xC3\xA9t\xC3\xA9 \xC3\xA0") << QByteArray("%C3%A9t%C3%A9+%C3%A0");
        QTest::newRow("bytes from 0x80") << QByteArray("\x80\xAB\xFF") << QByteArray("%80%AB%FF");
        // The length 5 is needed because the literal begins with a NUL: without it the array would
        // be taken as a C string and come out empty.
        QTest::newRow("controls and NUL")
            << QByteArray("\0\t\n\r\x7F", 5) << QByteArray("%00%09%0A%0D%7F");
        QTest::newRow("Base64 text")
            << QByteArray("TWFu+/8A/w==") << QByteArray("TWFu%2B%2F8A%2Fw%3D%3D");
        // Lengths around the encoder's four-byte stores, escapes at either end.
        for (int n = 0; n <= 8; ++n) {
            // With n from 0 to 8 the escape falls on every position of two four-byte stores, at
            // the end of the text and at its start.
            const QByteArray plain(n, 'x');
            QTest::addRow("%d plain bytes then an escape", n) << plain + '=' << plain + "%3D";
            QTest::addRow("an escape then %d plain bytes", n) << '/' + plain << "%2F" + plain;
            // One more than n, since zero escapes would only repeat the empty row: 1 to 9
            // characters, giving up to 27.
            QTest::addRow("%d escapes", n + 1) << QByteArray(n + 1, '+') << repeated("%2B", n + 1);
        }
    }

    void formEncode()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, expected);
        QCOMPARE(signup::formEncode(input), expected);
        // The size is computed apart from the encoding and used to allocate for it, so the two
        // have to agree on every input: "a+b&c=d" is 7 bytes and must be announced as 13.
        QCOMPARE(signup::formEncodedSize(input), expected.size());
    }

    // Each set of loops on its own against the plain rules, forwards, backwards in place and in
    // its count: the AVX2 loops take all but the last blocks when they run, so the SSE2 loops
    // are checked alone as well, on runs long enough for their lane counts to pass 255.
    void formBytesEachWay_data()
    {
        using signup::form::Way;
        // The way is a column of its own so that each set of loops is forced by the argument
        // rather than chosen by the processor.
        QTest::addColumn<Way>("way");
        QTest::addColumn<QByteArray>("bytes");
        const std::pair<Way, const char *> ways[] = { { Way::Scalar, "scalar" },
                                                      { Way::Sse2, "SSE2" },
                                                      { Way::Avx2, "AVX2" } };
        QByteArray everyByte;
        for (int c = 0; c < 256; ++c)
            everyByte += char(c);
        QRandomGenerator random(23);
        for (const auto &[way, name] : ways) {
            // Up to 70 bytes covers two blocks of 32 or four of 16 with every length of remainder
            // behind them, the empty input included.
            for (int size = 0; size <= 70; ++size)
                QTest::addRow("%s, %d bytes", name, size) << way << randomBytes(size, random);
            QTest::addRow("%s, every byte value", name) << way << everyByte.repeated(3);
            // 16 lanes of 260 escapes each, and the same with one kept byte a block.
            QTest::addRow("%s, 4160 escaped bytes", name) << way << QByteArray(4160, '%');
            // 261 bytes are kept, those at 0, 16 and so on up to 4160, and 3,904 are escaped, so
            // the encoding has 261 + 3 × 3,904 = 11,973 bytes. The kept byte stays in the first
            // lane of each block while the other lanes go on counting to 260, which an eight-bit
            // lane that is not emptied in time would turn into 4. The five bytes past the last
            // full block are left to the end of the loops.
            QByteArray mostlyEscaped(4165, '/');
            for (qsizetype i = 0; i < mostlyEscaped.size(); i += 16)
                mostlyEscaped[i] = 'a';
            QTest::addRow("%s, 4165 bytes, one kept a block", name) << way << mostlyEscaped;
            // A space is changed but does not grow, so 4,160 of them stay 4,160 bytes. A count
            // that took every changed byte for an escape would answer 12,480.
            QTest::addRow("%s, 4160 spaces", name) << way << QByteArray(4160, ' ');
            QTest::addRow("%s, 100003 bytes", name) << way << randomBytes(100'003, random);
        }
    }

    // Holds one way to three promises in turn: the size it announces, the forward encoding with
    // its returned end, and the backward encoding over its own input. The reference is
    // plain::formEncode throughout, so no way is judged by another.
    void formBytesEachWay()
    {
        using namespace signup::form;
        QFETCH(Way, way);
        QFETCH(QByteArray, bytes);
        if (!wayAvailable(way))
            QSKIP("This way is not in this build (MinGW builds stop at SSE2 here) or not on this "
                  "processor");
        const QByteArray expected = plain::formEncode(bytes);
        // A copy in a block of exactly this size, with no terminating zero behind it as a
        // QByteArray would have.
        const std::vector<unsigned char> in(bytes.begin(), bytes.end());
        QCOMPARE(encodedSize(in.data(), in.size(), way), std::size_t(expected.size()));

        // '?' is itself escaped by the encoder and so cannot occur in its output: a change in the
        // last 32 bytes can only be a store beyond the end.
        QByteArray out(expected.size() + 32, '?');
        char *const end = encodeInto(in.data(), in.size(), out.data(), way);
        // The returned pointer is one past the last byte written, which lets a caller go on from
        // there without asking for the size again.
        QCOMPARE(end - out.data(), expected.size());
        QCOMPARE(out.first(expected.size()), expected);
        QCOMPARE(out.sliced(expected.size()), QByteArray(32, '?'));

        // In place: the bytes at the start of a buffer whose end the encoding ends at.
        QByteArray room(std::max(expected.size(), bytes.size()) + 16, '?');
        std::memcpy(room.data(), bytes.constData(), std::size_t(bytes.size()));
        // The third argument is the end of the output, not its start. Going from the last byte to
        // the first is what makes the shared buffer work: 70 '%' become 210 bytes in a room of
        // 226, where byte i of the input lands at 16 + 3i, above all the input still unread. Done
        // forwards, the first escapes would soon run over bytes that had not been read.
        encodeBackwardsInto(room.data(), std::size_t(bytes.size()), room.data() + room.size(), way);
        // The encoding is looked for at the end of the room; the bytes in front of it may still
        // hold parts of the input.
        QCOMPARE(room.last(expected.size()), expected);
    }

    // These inputs have no expected column: formEncodeRoundTrip() decodes the result and compares
    // it with the input.
    void formEncodeRoundTrip_data()
    {
        QTest::addColumn<QByteArray>("input");
        QByteArray everyByte;
        QByteArray everyByteBackwards;
        for (int c = 0; c < 256; ++c) {
            everyByte += char(c);
            everyByteBackwards.prepend(char(c));
        }
        // This local array hides the helper function of the same name for the rest of the slot,
        // which is why it is filled by a loop of its own.
        QByteArray randomBytes(100'003, Qt::Uninitialized);
        QRandomGenerator generator(42);
        for (char &c : randomBytes)
            c = char(generator.bounded(256));
        QTest::newRow("every byte value") << everyByte;
        QTest::newRow("every byte value, backwards") << everyByteBackwards;
        QTest::newRow("text with every kind of character")
            << QStringLiteral(u"Zoë Ünal <zoe+tag@exemple.fr> & co = 100 %, ~_~ 😀").toUtf8();
        QTest::newRow("random bytes") << randomBytes;
        // In such text only '+', '/' and '=' need escaping, which makes it the mix of long kept
        // runs and scattered escapes that a picture gives.
        QTest::newRow("Base64 of random bytes") << randomBytes.toBase64();
    }

    void formEncodeRoundTrip()
    {
        QFETCH(QByteArray, input);
        const QByteArray encoded = signup::formEncode(input);
        // A round trip alone would also accept an encoder that escapes nothing but '%' and '+', so
        // the character check further down is needed as well.
        QCOMPARE(formDecode(encoded), input);
        QCOMPARE(signup::formEncodedSize(input), encoded.size());
        // The unreserved characters plus the two that the encoding itself brings in, '+' for a
        // space and '%' for an escape. A bare '&' or '=' in the output would split the field when
        // the body is read.
        const auto isSafe = [](char c) {
            return QByteArrayView(
                       "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~+%")
                .contains(c);
        };
        QVERIFY(std::all_of(encoded.begin(), encoded.end(), isSafe));
    }

    // The image column holds text that is already Base64; the body only form-encodes it. The order
    // of the fields, email, pass, image, is part of each expected text.
    void signupBody_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("plain fields")
            << QStringLiteral("ana@exemple.fr") << QStringLiteral("secret") << QByteArray("QUJD")
            << QByteArray("email=ana%40exemple.fr&pass=secret&image=QUJD");
        QTest::newRow("spaces, accents, separators")
            << QStringLiteral(u"jean élise@x.fr") << QStringLiteral("p+a&s=s w")
            << QByteArray("ab+/cd==")
            << QByteArray(
                   "email=jean+%C3%A9lise%40x.fr&pass=p%2Ba%26s%3Ds+w&image=ab%2B%2Fcd%3D%3D");
        // One character, but two UTF-16 units in the QString and four bytes in UTF-8, hence four
        // escapes. Converting the two units one by one would not give these bytes.
        QTest::newRow("character outside the BMP")
            << QStringLiteral(u"😀") << QStringLiteral("x") << QByteArray("")
            << QByteArray("email=%F0%9F%98%80&pass=x&image=");
        QTest::newRow("empty password") << QStringLiteral("a") << QString() << QByteArray("QQ==")
                                        << QByteArray("email=a&pass=&image=QQ%3D%3D");
        // Fields without a value keep their name and '=': the shortest body is these 19 bytes.
        QTest::newRow("all empty")
            << QString() << QString() << QByteArray() << QByteArray("email=&pass=&image=");
        // Pictures' texts around the sixteen and sixty-four bytes the encoders take at once:
        // nothing escaped, everything escaped, and Base64 of random bytes. Made in place, the
        // larger ones are encoded by blocks of 64 from where their encoding has grown far enough
        // ahead of them (some hundred escapes), then by the smaller blocks.
        QRandomGenerator random(5);
        for (const qsizetype size : { 1, 3, 15, 16, 17, 19, 20, 32, 35, 1000, 10'000 }) {
            const QByteArray raw = randomBytes(size, random);
            // The third text is longer than its size says, 4 characters for every 3 bytes begun:
            // 19 bytes give 28. The row's name counts the raw bytes.
            const QByteArray texts[] = { QByteArray(size, 'Q'), QByteArray(size, '/'),
                                         raw.toBase64() };
            const char *names[] = { "%lld kept", "%lld escaped", "Base64 of %lld bytes" };
            // The replacements can follow one another because none of "%2B", "%2F" and "%3D"
            // contains a character that a later one looks for, and because a '%' does not occur in
            // the three texts.
            for (int i = 0; i < 3; ++i)
                QTest::addRow(names[i], qlonglong(size))
                    << QStringLiteral("a b") << QString() << texts[i]
                    << "email=a+b&pass=&image="
                        + QByteArray(texts[i])
                              .replace("+", "%2B")
                              .replace("/", "%2F")
                              .replace("=", "%3D");
        }
        // Every byte value, the space (one byte, changed) among them, against the encoding of
        // the forward loops.
        for (const qsizetype size : { 200, 10'000 }) {
            const QByteArray raw = randomBytes(size, random);
            QTest::addRow("%lld random bytes", qlonglong(size))
                << QStringLiteral("a b") << QString() << raw
                << "email=a+b&pass=&image=" + signup::formEncode(raw);
        }
    }

    // Makes each body three ways: anew, in the buffer of a text that nobody else holds, and from a
    // text that is shared.
    void signupBody()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QByteArray, image);
        QFETCH(QByteArray, expected);
        const QByteArray body = signup::signupBody(email, password, image);
        QCOMPARE(body, expected);
        // No spare room may be left behind the body: in the row "plain fields" both numbers are
        // 45.
        QCOMPARE(body.capacity(), body.size());

        // Made in the text's own buffer: the same body, and the text given up.
        QByteArray own(image.constData(), image.size());
        // The pointer-and-length constructor used for `own` copies the bytes, so its buffer has
        // one owner and can be taken over. With a plain copy of `image` the buffer would be
        // shared, and this would test the other path.
        QByteArray inPlace = signup::signupBodyInPlace(email, password, std::move(own));
        QCOMPARE(inPlace, expected);
        // `own` is read after the move on purpose: it has to be empty, which shows that its buffer
        // was handed over.
        QVERIFY(own.isEmpty());
        // A text shared with someone else is left as it was.
        const QByteArray before(image.constData(), image.size());
        // A plain QByteArray copy refers to the same buffer as `image`, so writing into it would
        // change `image` too. `before` has bytes of its own; had it been a plain copy as well, it
        // would have changed along with `image` and the last comparison would see nothing.
        QByteArray shared = image;
        QCOMPARE(signup::signupBodyInPlace(email, password, std::move(shared)), expected);
        QCOMPARE(image, before);
    }

    // The body made in place, and the encoding made forwards, against the plain rules, over
    // texts made to stress the vector loops' distances: ordinary text (where an overwritten byte
    // shows), a run of escaped characters (each moves the encoding two bytes further from the
    // text still to be read), then ordinary text again, at every length of the first two up to
    // past the blocks of 16, 32 and 64 bytes and the distances the loops keep; and the Base64 of
    // pictures with a run of 0xFF fill bytes, which gives such text.
    void formBodyAgainstThePlainRules()
    {
        QRandomGenerator random(17);
        const QByteArray letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        // The largest index read is below 2048 + 2047 + 200 = 4295. The offset `from` must stay
        // under 2048 for that, so the modulus further down and this size change together.
        QByteArray ordinary(4608, Qt::Uninitialized); // what follows the run read from 2048 on
        for (char &c : ordinary)
            c = letters[random.bounded(int(letters.size()))];
        // Three characters that each grow from one byte to three. Slices start below 2048 and are
        // at most 100 long, well within the 4096.
        QByteArray escapes(4096, Qt::Uninitialized);
        for (char &c : escapes)
            c = "+/="[random.bounded(3)];

        // Empty where the body and the encoding are the plain rules', else what differs.
        const auto mismatch = [](const QString &email, const QByteArray &text) -> QString {
            const QByteArray expected = plain::signupBody(email.toUtf8(), {}, text);
            // Again a copy of the bytes, so that the buffer has one owner and the body is really
            // made in place.
            QByteArray own(text.constData(), text.size());
            const QByteArray inPlace = signup::signupBodyInPlace(email, {}, std::move(own));
            // The four-iterator form of std::mismatch stops at the end of the shorter array, so if
            // one is the beginning of the other, the answer is the shorter one's length.
            const auto firstDifference = [](const QByteArray &a, const QByteArray &b) {
                return std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin();
            };
            if (inPlace != expected)
                return QStringLiteral("in place: %1 bytes for %2, first difference at %3")
                    .arg(inPlace.size())
                    .arg(expected.size())
                    .arg(firstDifference(inPlace, expected));
            // Checked for the same text after the body in place, so that one set of inputs serves
            // both directions of encoding.
            if (signup::formEncode(text) != plain::formEncode(text))
                return QStringLiteral("forwards: first difference at %1")
                    .arg(firstDifference(signup::formEncode(text), plain::formEncode(text)));
            return {};
        };

        // 201 × 100 × 4 = 80,400 texts. Starting at zero ordinary characters also puts the escapes
        // right behind "&image=", where the encoding is the least distance ahead of the text.
        for (qsizetype before = 0; before <= 200; ++before) {
            for (qsizetype run = 1; run <= 100; ++run) {
                for (const qsizetype after : { 0, 1, 64, 200 }) {
                    // Heads of 20 to 23 bytes: the distance's start in every phase.
                    const QString email(1 + (before + run) % 4, u'e');
                    // Picks another stretch of the prepared arrays for nearly every combination
                    // without drawing new random bytes: 200, 100 and 200 give 20200 + 700 + 200 =
                    // 21100, which is 620 modulo 2048.
                    const qsizetype from = (before * 101 + run * 7 + after) % 2048;
                    const QByteArray text = ordinary.sliced(from, before)
                        + escapes.sliced(from, run) + ordinary.sliced(2048 + from, after);
                    const QString found = mismatch(email, text);
                    // A failure ends the slot, so the message names the first combination that
                    // differs, enough to build the text again.
                    QVERIFY2(found.isEmpty(),
                             qPrintable(QStringLiteral("%1 ordinary, %2 escaped, %3 ordinary: %4")
                                            .arg(before)
                                            .arg(run)
                                            .arg(after)
                                            .arg(found)));
                }
            }
        }
        // Every number of bytes in front of the fill shifts where the run starts in the Base64
        // text, and its place within a group of three. With none in front, 48 fill bytes become 64
        // '/' and then 192 bytes of encoding, 128 more than was read.
        for (qsizetype before = 0; before <= 150; ++before) {
            for (const qsizetype fill : { 48, 64, 96, 128, 200, 1000 }) {
                const QByteArray picture = randomBytes(before, random) + QByteArray(fill, '\xFF')
                    + randomBytes(40, random);
                const QString found =
                    mismatch(QStringLiteral("ana@example.org"), picture.toBase64());
                QVERIFY2(found.isEmpty(),
                         qPrintable(QStringLiteral("%1 bytes, %2 of 0xFF: %3")
                                        .arg(before)
                                        .arg(fill)
                                        .arg(found)));
            }
        }
    }

    // The body as the exchange sends it: no block of memory let go while it is made and when
    // it is released holds the password, in either way of making it (in place, or anew when the
    // picture's text is shared).
    void formBodyLeavesNoPasswordInFreedMemory_data()
    {
        // Whether a second holder of the picture's text exists, which decides between the two ways
        // of making the body.
        QTest::addColumn<bool>("shared");
        QTest::newRow("in place") << false;
        QTest::newRow("picture's text shared") << true;
    }

    void formBodyLeavesNoPasswordInFreedMemory()
    {
#ifndef KORVADEL_FREED_MEMORY_SEEN
        QSKIP("freed memory is looked at with glibc's own allocator only");
#else
        QFETCH(bool, shared);
        // The space and the accent make the UTF-8 and the form encoding differ, the latter being
        // "Zq9+mot-de-passe+%C3%A9", while the part between them is the same in both. The
        // QString's own storage has two bytes a letter and so does not match the needle.
        const QString password = QStringLiteral("Zq9 mot-de-passe é");
        // In the password's UTF-8 and in its form encoding alike.
        const QByteArray needle("mot-de-passe");
        QByteArray image(3000, 'A');
        // Holds a second reference to the picture's buffer until the end of the slot, so that
        // moving `image` does not make its receiver the only owner. In the other row it is empty
        // and `image` is the only holder.
        const QByteArray other = shared ? image : QByteArray();

        // The look itself: a copy of the password let go as it is is seen.
        freedWithNeedle = 0;
        freedNeedle = &needle;
        // Adding '!' forces a new buffer with bytes of its own; a plain copy of `needle` would
        // share its buffer, and deleting that would free no text. The buffer counts once, and the
        // QByteArray object, which holds only a pointer and sizes, does not count.
        delete new QByteArray(needle + '!');
        // Switched off before the comparison, because the test library allocates and frees too,
        // and only what happens between the two assignments is meant to count.
        freedNeedle = nullptr;
        QCOMPARE(freedWithNeedle.load(), 1);

        freedWithNeedle = 0;
        freedNeedle = &needle;
        {
            // The inner block ends the body's life while the needle is still set, so the memory
            // that SecretBytes gives back is searched along with the temporary buffers used to
            // build it.
            const runtime::SecretBytes body = signup::signupFormBody(
                QStringLiteral("ana@example.org"), password, std::move(image));
            // Without this, a count of zero would prove little: the password's text has to have
            // been in the body to begin with.
            QVERIFY(body.bytes().contains(needle));
        }
        freedNeedle = nullptr;
        QCOMPARE(freedWithNeedle.load(), 0);
#endif
    }

    // The charset column tells a missing parameter, OptionalBytes(), from one that is present and
    // empty, OptionalBytes("").
    void parseMediaType_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("subtype");
        QTest::addColumn<QByteArrayList>("parameters"); // name, value, name, value...
        QTest::addColumn<OptionalBytes>("charset");
        QTest::newRow("type and subtype only")
            << QByteArray("text/plain") << QByteArray("text") << QByteArray("plain")
            << QByteArrayList() << OptionalBytes();
        QTest::newRow("capitals: names lowered, value kept")
            << QByteArray("Text/HTML; Charset=UTF-8") << QByteArray("text") << QByteArray("html")
            << QByteArrayList { "charset", "UTF-8" } << OptionalBytes("UTF-8");
        QTest::newRow("quoted value")
            << QByteArray("application/json; charset=\"utf-8\"") << QByteArray("application")
            << QByteArray("json") << QByteArrayList { "charset", "utf-8" }
            << OptionalBytes("utf-8");
        // The header itself reads a="x\"y\\z\!" and the value comes out as x"y\z! because a
        // backslash stands for the character after it, whichever it is.
        QTest::newRow("quoted value with escapes")
            << QByteArray("text/plain; a=\"x\\\"y\\\\z\\!\"") << QByteArray("text")
            << QByteArray("plain") << QByteArrayList { "a", "x\"y\\z!" } << OptionalBytes();
        QTest::newRow("quoted separators")
            << QByteArray("text/plain; a=\"b; c=d, e\"") << QByteArray("text")
            << QByteArray("plain") << QByteArrayList { "a", "b; c=d, e" } << OptionalBytes();
        QTest::newRow("empty quoted value")
            << QByteArray("text/plain; charset=\"\"") << QByteArray("text") << QByteArray("plain")
            << QByteArrayList { "charset", "" } << OptionalBytes("");
        QTest::newRow("byte above 127 in quotes")
            << QByteArray("text/plain; a=\"\xE9\"") << QByteArray("text") << QByteArray("plain")
            << QByteArrayList { "a", "\xE9" } << OptionalBytes();
        QTest::newRow("white space around the parts")
            << QByteArray(" \ttext/plain \t; charset=utf-8\t;  q=1 \t") << QByteArray("text")
            << QByteArray("plain") << QByteArrayList { "charset", "utf-8", "q", "1" }
            << OptionalBytes("utf-8");
        QTest::newRow("no white space between parameters")
            << QByteArray("multipart/form-data;boundary=x;charset=ascii") << QByteArray("multipart")
            << QByteArray("form-data") << QByteArrayList { "boundary", "x", "charset", "ascii" }
            << OptionalBytes("ascii");
        QTest::newRow("every token character")
            << QByteArray("application/vnd.api+json; x-!#$%&'*^_`|~=a.b")
            << QByteArray("application") << QByteArray("vnd.api+json")
            << QByteArrayList { "x-!#$%&'*^_`|~", "a.b" } << OptionalBytes();
        // The list keeps both entries in their order and with lowered names; only the lookup by
        // name settles for the first.
        QTest::newRow("repeated parameter: the first counts")
            << QByteArray("text/plain; charset=ascii; CHARSET=utf-8") << QByteArray("text")
            << QByteArray("plain") << QByteArrayList { "charset", "ascii", "charset", "utf-8" }
            << OptionalBytes("ascii");
    }

    void parseMediaType()
    {
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, subtype);
        QFETCH(QByteArrayList, parameters);
        QFETCH(OptionalBytes, charset);
        const signup::MediaType parsed = signup::parseMediaType(value);
        QCOMPARE(parsed.type, type);
        QCOMPARE(parsed.subtype, subtype);
        QByteArrayList flat;
        // The parameters are pairs, which are laid out flat so that they compare with the table's
        // list of names and values, order and repeats included.
        for (const auto &[name, parameterValue] : parsed.parameters)
            flat << name << parameterValue;
        QCOMPARE(flat, parameters);
        QCOMPARE(parsed.parameter("charset"), charset);
    }

    // Positions count bytes from 0 and point at what could not be read, or at the length of the
    // value if it ended too soon: "text" fails at 4. Since the whole message is compared, a change
    // of wording or of position in the parser has to be made here too.
    void malformedMediaType_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("reason");
        QTest::newRow("empty") << QByteArray() << "expected a type at position 0";
        // White space at the start is skipped before the type is looked for, hence 3 and not 0.
        QTest::newRow("white space only") << QByteArray(" \t ") << "expected a type at position 3";
        QTest::newRow("no slash") << QByteArray("text")
                                  << "expected '/' after the type at position 4";
        QTest::newRow("no subtype") << QByteArray("text/") << "expected a subtype at position 5";
        QTest::newRow("no type") << QByteArray("/plain") << "expected a type at position 0";
        QTest::newRow("space before the slash")
            << QByteArray("text /plain") << "expected '/' after the type at position 4";
        QTest::newRow("space after the slash")
            << QByteArray("text/ plain") << "expected a subtype at position 5";
        // A character that no token may contain simply ends the token. The complaint is therefore
        // about what should follow, a ';' or the end, and not about the subtype.
        QTest::newRow("character outside a token")
            << QByteArray("text/pl@in") << "expected ';' or the end at position 7";
        QTest::newRow("byte above 127 in a token")
            << QByteArray("text/pl\xE9in") << "expected ';' or the end at position 7";
        QTest::newRow("parameter without a semicolon")
            << QByteArray("text/plain charset=utf-8") << "expected ';' or the end at position 11";
        QTest::newRow("trailing semicolon")
            << QByteArray("text/plain;") << "expected a parameter name at position 11";
        QTest::newRow("junk after a semicolon")
            << QByteArray("text/plain; charset=utf-8; junk")
            << "expected '=' after the parameter name at position 31";
        QTest::newRow("parameter without a name")
            << QByteArray("text/plain; =utf-8") << "expected a parameter name at position 12";
        QTest::newRow("parameter without a value")
            << QByteArray("text/plain; charset=") << "expected a parameter value at position 20";
        QTest::newRow("space around the equals sign")
            << QByteArray("text/plain; charset = utf-8")
            << "expected '=' after the parameter name at position 19";
        // For a string that is never closed the position is that of its opening quote, 20 here,
        // and not the end of the value where the lack is noticed.
        QTest::newRow("unterminated quoted string") << QByteArray("text/plain; charset=\"utf-8")
                                                    << "unterminated quoted string at position 20";
        QTest::newRow("backslash at the very end")
            << QByteArray("text/plain; a=\"x\\") << "unterminated quoted string at position 14";
        QTest::newRow("line break in a quoted string")
            << QByteArray("text/plain; a=\"x\ny\"")
            << "invalid character in a quoted string at position 16";
        QTest::newRow("escaped control character")
            << QByteArray("text/plain; a=\"x\\\x01\"")
            << "invalid escaped character in a quoted string at position 17";
        QTest::newRow("junk after a quoted string")
            << QByteArray("text/plain; a=\"x\"y") << "expected ';' or the end at position 17";
        // The name before the colon is accepted as a value, from 20 to 29, and the colon at 30 is
        // then out of place. In quotes the same name is read whole.
        QTest::newRow("colon in an unquoted value")
            << QByteArray("text/plain; charset=iso_8859-1:1987")
            << "expected ';' or the end at position 30";
        QTest::newRow("two joined values")
            << QByteArray("text/plain, text/html") << "expected ';' or the end at position 10";
    }

    void malformedMediaType()
    {
        QFETCH(QByteArray, value);
        QFETCH(QString, reason);
        const QString error = errorOf([&] { signup::parseMediaType(value); });
        // The value is shown as Latin-1, one character for each byte, so a header that is not
        // ASCII still gives a well-defined message. The two-argument form of arg() replaces both
        // places at once, and a "%2" inside the value would not be replaced again.
        QCOMPARE(error,
                 QStringLiteral("Malformed media type \"%1\": %2")
                     .arg(QString::fromLatin1(value), reason));
    }

    // Each entry of `values` is one header's content, and the codings of them all go into one list
    // in the order in which they were applied.
    void appendCodings_data()
    {
        QTest::addColumn<QByteArrayList>("values");
        QTest::addColumn<QByteArrayList>("codings");
        QTest::newRow("one") << QByteArrayList { "gzip" } << QByteArrayList { "gzip" };
        QTest::newRow("a list, capitals and white space")
            << QByteArrayList { " GZip ,\tdeflate " } << QByteArrayList { "gzip", "deflate" };
        QTest::newRow("two headers add up in order")
            << QByteArrayList { "deflate", "gzip" } << QByteArrayList { "deflate", "gzip" };
        QTest::newRow("chunked is not one")
            << QByteArrayList { "gzip, chunked" } << QByteArrayList { "gzip" };
        // Empty items are dropped, but "identity" is kept as a coding, although it changes
        // nothing.
        QTest::newRow("empty items")
            << QByteArrayList { "", ", ,", "identity" } << QByteArrayList { "identity" };
    }

    void appendCodings()
    {
        QFETCH(QByteArrayList, values);
        QFETCH(QByteArrayList, codings);
        QList<QByteArray> found;
        for (const QByteArray &value : values)
            signup::appendCodings(found, value);
        QCOMPARE(found, codings);
    }

    // `codings` is in the order the sender applied them. Rows made with `failing` leave the
    // expected bytes empty, since these are not compared when an error is due.
    void bodyDecoder_data()
    {
        QTest::addColumn<QByteArrayList>("codings");
        QTest::addColumn<QByteArray>("coded");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<QString>("error");

        // Comes to 248,890 bytes, several times the 64 KiB that one piece of output may have, so
        // the decoder has to hand it on in a number of pieces.
        QByteArray plain;
        for (int i = 0; i < 20000; ++i)
            plain += "{\"n\": " + QByteArray::number(i) + "} ";
        const QByteArray json = R"({"ok": true})";
        const auto row = [](const char *name, const QByteArrayList &codings,
                            const QByteArray &coded, const QByteArray &expected) {
            QTest::newRow(name) << codings << coded << expected << QString();
        };
        const auto failing = [](const char *name, const QByteArrayList &codings,
                                const QByteArray &coded, const char *error) {
            QTest::newRow(name) << codings << coded << QByteArray() << QString::fromUtf8(error);
        };
        row("no coding", {}, json, json);
        row("identity", { "identity" }, json, json);
        row("gzip", { "gzip" }, gzipData(plain), plain);
        row("x-gzip", { "x-gzip" }, gzipData(json), json);
        row("gzip sent in zlib's format", { "gzip" }, zlibData(json), json);
        row("deflate", { "deflate" }, zlibData(plain), plain);
        row("deflate sent raw", { "deflate" }, rawDeflate(plain), plain);
        // The data is first in zlib's format and then wrapped in gzip, so the decoder has to undo
        // the last coding first.
        row("deflate, then gzip", { "deflate", "gzip" }, gzipData(zlibData(plain)), plain);
        row("gzip, identity, gzip", { "gzip", "identity", "gzip" }, gzipData(gzipData(json)), json);
        row("an empty body in identity", { "identity" }, QByteArray(), QByteArray());
        failing("unknown coding", { "br" }, json,
                "The answer comes in a coding that this client does not read: br");
        failing("compress is not read", { "compress" }, json,
                "The answer comes in a coding that this client does not read: compress");
        // The most codings read, and one more.
        row("five codings", QByteArrayList(5, "gzip"),
            gzipData(gzipData(gzipData(gzipData(gzipData(json))))), json);
        // The body is plain JSON, not gzip at all: the expected error is about the number of
        // codings, so that check must come before the data is looked at.
        failing("six codings", QByteArrayList(6, "gzip"), json,
                "The answer comes in 6 codings, more than the 5 this client reads");
        failing("not gzip", { "gzip" }, json,
                "The answer's gzip data is not valid: incorrect header check");
        failing("not deflate either way", { "deflate" }, QByteArray("\xFF\xFF\xFF\xFF"),
                "The answer's deflate data is not valid: invalid block type");
        failing("data after the end", { "gzip" }, gzipData(json) + "x",
                "The answer goes on after the end of its gzip data");
        // gzip ends with 8 bytes of checksum and length, so taking 20 off cuts into the compressed
        // data as well. What was decoded up to there may already have reached the sink; the lack
        // shows only in finish().
        failing("cut short", { "gzip" }, gzipData(plain).chopped(20),
                "The answer ends inside its gzip data");
        failing("an empty body in gzip", { "gzip" }, QByteArray(),
                "The answer ends inside its gzip data");
    }

    // Whole and in parts of any size, the same bytes come out or the same error.
    void bodyDecoder()
    {
        // Every row is decoded four times with a fresh decoder, because how the network splits an
        // answer must change neither the bytes nor the error.
        QFETCH(QByteArrayList, codings);
        QFETCH(QByteArray, coded);
        QFETCH(QByteArray, expected);
        QFETCH(QString, error);

        // The first size gives the whole body in one call. For an empty body that size is 0, yet
        // the loop below ends, as its condition 0 < 0 fails at once; then finish() alone has to
        // report the missing data.
        for (const qsizetype part : { coded.size(), qsizetype(1), qsizetype(7), qsizetype(4096) }) {
            QByteArray out;
            qsizetype largestPiece = 0;
            // Returning true asks for more. The pieces are appended at once, as the view is only
            // used during the call.
            const auto sink = [&](QByteArrayView piece) {
                largestPiece = std::max(largestPiece, piece.size());
                out += piece;
                return true;
            };
            // The constructor is inside the call too, so errors about the list of codings are
            // caught like those about the data. QVERIFY returns from this lambda only, after
            // recording the failure.
            const QString thrown = errorOf([&] {
                signup::BodyDecoder decoder(codings);
                for (qsizetype at = 0; at < coded.size(); at += part)
                    QVERIFY(decoder.decode(
                        QByteArrayView(coded).sliced(at, std::min(part, coded.size() - at)), sink));
                // Only here can the decoder know that no more data comes, so an answer cut short
                // is reported at this point.
                decoder.finish();
            });
            QCOMPARE(thrown, error);
            if (error.isEmpty())
                QVERIFY2(out == expected, qPrintable(QStringLiteral("in parts of %1").arg(part)));
            QVERIFY(largestPiece <= 64 * 1024);
        }
    }

    // A small body that decodes to a great deal stops as soon as the sink has enough.
    void bodyDecoderStopsWithItsSink()
    {
        // 100 MiB of spaces come close to the best that deflate can do, about 1,032 to 1, which
        // gives some 100 KB and fits the limit checked next.
        const QByteArray bomb = gzipData(QByteArray(100 * 1024 * 1024, ' '));
        QVERIFY(bomb.size() < 200 * 1024);
        signup::BodyDecoder decoder({ "gzip" });
        qsizetype taken = 0;
        // The sink refuses once it has 1 MiB, and decode passes the refusal on as its own false
        // result.
        const bool went = decoder.decode(bomb, [&](QByteArrayView piece) {
            taken += piece.size();
            return taken < 1024 * 1024;
        });
        QVERIFY(!went);
        // Before the last piece less than 1 MiB had been taken, and a piece has at most 64 KiB, so
        // the sum stays under this bound. Reaching it would mean larger pieces or further calls
        // after the refusal.
        QVERIFY2(taken < 1024 * 1024 + 64 * 1024, qPrintable(QString::number(taken)));
    }

    void answerCharset_data()
    {
        QTest::addColumn<OptionalBytes>("contentType");
        QTest::addColumn<Charset>("expected");
        // All the names that stand for each charset, in lower case; the loop below tries each of
        // them as written and in capitals.
        const std::pair<Charset, QByteArrayList> names[] = {
            { Charset::Utf8, { "utf-8", "csutf8" } },
            { Charset::Latin1,
              { "iso_8859-1:1987", "iso-ir-100", "iso_8859-1", "iso-8859-1", "latin1", "l1",
                "ibm819", "cp819", "csisolatin1" } },
            { Charset::UsAscii,
              { "iso-ir-6", "ansi_x3.4-1968", "ansi_x3.4-1986", "iso_646.irv:1991", "iso646-us",
                "us-ascii", "us", "ibm367", "cp367", "csascii", "ascii" } },
        };
        for (const auto &[charset, group] : names) {
            for (const QByteArray &name : group) {
                // ':' is no token character: those names can only travel quoted.
                const QByteArray value = name.contains(':') ? '"' + name + '"' : name;
                QTest::addRow("%s", name.constData())
                    << OptionalBytes("text/plain; charset=" + value) << charset;
                QTest::addRow("%s in capitals", name.constData())
                    << OptionalBytes("text/plain; charset=" + value.toUpper()) << charset;
            }
        }
        // Whatever does not name a known charset falls back to ISO-8859-1: no header, no
        // parameter, an empty one or an unknown name.
        QTest::newRow("no header") << OptionalBytes() << Charset::Latin1;
        QTest::newRow("no charset parameter")
            << OptionalBytes("application/json") << Charset::Latin1;
        QTest::newRow("another parameter only")
            << OptionalBytes("application/json; q=1") << Charset::Latin1;
        QTest::newRow("unknown charset")
            << OptionalBytes("text/plain; charset=utf-16") << Charset::Latin1;
        QTest::newRow("utf8 without hyphen is not a known name")
            << OptionalBytes("text/plain; charset=utf8") << Charset::Latin1;
        QTest::newRow("empty quoted charset")
            << OptionalBytes("text/plain; charset=\"\"") << Charset::Latin1;
        QTest::newRow("quoted charset")
            << OptionalBytes("text/plain; charset=\"US-ASCII\"") << Charset::UsAscii;
        QTest::newRow("parameter name in capitals")
            << OptionalBytes("application/json; CharSet=utf-8") << Charset::Utf8;
        QTest::newRow("comma in a quoted string")
            << OptionalBytes("text/plain; x=\"a, b\"; charset=ascii") << Charset::UsAscii;
    }

    void answerCharset()
    {
        QFETCH(OptionalBytes, contentType);
        QFETCH(Charset, expected);
        // Compared through their names, so that a failure reads "UTF-8" against "ISO-8859-1".
        QCOMPARE(charsetName(signup::answerCharset(contentType)), charsetName(expected));
    }

    // A row has either an expected text or an error. The texts are QStrings for legibility and are
    // turned into UTF-8 for the comparison.
    void utf8Strict_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<Charset>("charset");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("error");
        const QString notUtf8 = QStringLiteral("The answer is not valid UTF-8");
        QTest::newRow("UTF-8 text") << QByteArray("d\xC3\xA9j\xC3\xA0") << Charset::Utf8
                                    << QStringLiteral(u"déjà") << QString();
        QTest::newRow("UTF-8 outside the BMP")
            << QByteArray("\xF0\x9F\x98\x80") << Charset::Utf8 << QStringLiteral(u"😀") << QString();
        // The mark stays as the character U+FEFF at this stage; skipping it is left to the JSON
        // parser.
        QTest::newRow("UTF-8 byte order mark kept") << QByteArray("\xEF\xBB\xBFx") << Charset::Utf8
                                                    << QStringLiteral(u"\uFEFFx") << QString();
        // Both lengths are given because a NUL in the middle would otherwise end the text after
        // "a".
        QTest::newRow("UTF-8 NUL kept") << QByteArray("a\0b", 3) << Charset::Utf8
                                        << QString::fromUtf16(u"a\0b", 3) << QString();
        QTest::newRow("UTF-8 empty") << QByteArray() << Charset::Utf8 << QString() << QString();
        QTest::newRow("UTF-8 lone continuation byte")
            << QByteArray("a\x80") << Charset::Utf8 << QString() << notUtf8;
        // 0xC0 0xAF would decode to 0x2F, a slash, in two bytes where one is enough. UTF-8 allows
        // only the shortest form, as with the three bytes of the next row.
        QTest::newRow("UTF-8 overlong slash")
            << QByteArray("\xC0\xAF") << Charset::Utf8 << QString() << notUtf8;
        QTest::newRow("UTF-8 overlong three bytes")
            << QByteArray("\xE0\x80\xAF") << Charset::Utf8 << QString() << notUtf8;
        QTest::newRow("UTF-8 encoded surrogate")
            << QByteArray("\xED\xA0\x80") << Charset::Utf8 << QString() << notUtf8;
        QTest::newRow("UTF-8 truncated at the end")
            << QByteArray("ok\xE2\x82") << Charset::Utf8 << QString() << notUtf8;
        // These four bytes stand for U+110000, the first value past the end of Unicode.
        QTest::newRow("UTF-8 beyond U+10FFFF")
            << QByteArray("\xF4\x90\x80\x80") << Charset::Utf8 << QString() << notUtf8;
        QTest::newRow("UTF-8 byte 0xFF")
            << QByteArray("\xFF") << Charset::Utf8 << QString() << notUtf8;
        QTest::newRow("UTF-8 given Latin-1 bytes")
            << QByteArray("caf\xE9") << Charset::Utf8 << QString() << notUtf8;
        QTest::newRow("US-ASCII up to 127")
            << QByteArray("a~\x7F") << Charset::UsAscii << QStringLiteral("a~\x7F") << QString();
        QTest::newRow("US-ASCII byte above 127")
            << QByteArray("ab\xE9") << Charset::UsAscii << QString()
            << QStringLiteral("The answer is not valid US-ASCII: byte 0xE9 at offset 2");
        QTest::newRow("US-ASCII byte 128")
            << QByteArray("a\x80") << Charset::UsAscii << QString()
            << QStringLiteral("The answer is not valid US-ASCII: byte 0x80 at offset 1");
        // In Latin-1 every byte is a character with the same number, so this conversion cannot
        // fail; the result needs two bytes of UTF-8 for each byte from 0x80 up.
        QTest::newRow("Latin-1 high bytes") << QByteArray("\xE9\x80\xFF") << Charset::Latin1
                                            << QStringLiteral(u"é\u0080ÿ") << QString();
        QTest::newRow("Latin-1 shows UTF-8 as several characters")
            << QByteArray("\xC3\xA9t\xC3\xA9") << Charset::Latin1 << QStringLiteral(u"Ã©tÃ©")
            << QString();
    }

    void utf8Strict()
    {
        QFETCH(QByteArray, body);
        QFETCH(Charset, charset);
        QFETCH(QString, expected);
        QFETCH(QString, error);
        QByteArray utf8;
        // The assignment happens inside the call, so after an error `utf8` is still empty and
        // matches the empty expected text.
        QCOMPARE(errorOf([&] { utf8 = signup::utf8Strict(body, charset); }), error);
        QCOMPARE(utf8, expected.toUtf8());
        // Valid UTF-8 and US-ASCII already are the wanted bytes, and the same address shows that
        // the result shares the body's buffer. Latin-1 is left out because its result is newly
        // made, and an error because there is no result.
        if (error.isEmpty() && charset != Charset::Latin1) // the body itself, not a copy
            QCOMPARE(utf8.constData(), body.constData());
    }

    // The text is made to be read, not parsed again: keys and strings lose their quotes and
    // escapes, and a space follows each comma and colon.
    void jsonText_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("expected");
        QTest::newRow("member order kept")
            << QByteArray("{\"z\":1,\"a\":2,\"m\":3}") << QStringLiteral("{z: 1, a: 2, m: 3}");
        QTest::newRow("duplicate key: first place, last value")
            << QByteArray("{\"b\":1,\"a\":2,\"b\":3}") << QStringLiteral("{b: 3, a: 2}");
        QTest::newRow("nested values")
            << QByteArray(
                   "{\"user\":{\"email\":\"a@b.c\",\"tags\":[\"x\",true,null]},\"n\":[false]}")
            << QStringLiteral("{user: {email: a@b.c, tags: [x, true, null]}, n: [false]}");
        // An empty string leaves nothing between its separators, hence the ", ," and the "{: ".
        QTest::newRow("empty containers and string")
            << QByteArray("[{},[],\"\",{\"\":[]}]") << QStringLiteral("[{}, [], , {: []}]");
        QTest::newRow("line break in a string")
            << QByteArray("{\"m\":\"first\\nsecond\"}") << QStringLiteral("{m: first\nsecond}");
        QTest::newRow("quotes and backslashes unescaped")
            << QByteArray("[\"say \\\"hi\\\"\", \"C:\\\\x\", \"tab\\there\"]")
            << QStringLiteral("[say \"hi\", C:\\x, tab\there]");
        QTest::newRow("escaped characters")
            << QByteArray("\"\\u00e9\\ud83d\\ude00\\/\"") << QStringLiteral(u"é😀/");
        QTest::newRow("key with separators")
            << QByteArray("{\"a, b: c\":{\"d\":1}}") << QStringLiteral("{a, b: c: {d: 1}}");
        QTest::newRow("zero") << QByteArray("0") << QStringLiteral("0");
        QTest::newRow("minus zero integer") << QByteArray("-0") << QStringLiteral("0");
        QTest::newRow("int64 max")
            << QByteArray("9223372036854775807") << QStringLiteral("9223372036854775807");
        QTest::newRow("int64 min")
            << QByteArray("-9223372036854775808") << QStringLiteral("-9223372036854775808");
        // One past the signed 64-bit range, the value is written as a double. 2^63 is a power of
        // two and therefore exact; the ".0" marks the change of type.
        QTest::newRow("int64 max + 1 is a double")
            << QByteArray("9223372036854775808") << QStringLiteral("9223372036854775808.0");
        QTest::newRow("int64 min - 1 is a double")
            << QByteArray("-9223372036854775809") << QStringLiteral("-9223372036854775808.0");
        // 2^64 - 1 needs 64 bits, more than a double's 53, and rounds up to 2^64. That it would
        // fit an unsigned integer makes no difference to the text.
        QTest::newRow("uint64 max is a double")
            << QByteArray("18446744073709551615") << QStringLiteral("18446744073709551616.0");
        QTest::newRow("integer beyond uint64")
            << QByteArray("100000000000000000000") << QStringLiteral("1e+20");
        // The first whole number that a double cannot hold: taken through one it would come out as
        // 9007199254740992.
        QTest::newRow("2^53 + 1 stays exact")
            << QByteArray("9007199254740993") << QStringLiteral("9007199254740993");
        QTest::newRow("1.0") << QByteArray("1.0") << QStringLiteral("1.0");
        QTest::newRow("exponent without fraction") << QByteArray("1E2") << QStringLiteral("100.0");
        QTest::newRow("minus zero double") << QByteArray("-0.0") << QStringLiteral("-0.0");
        QTest::newRow("0.1") << QByteArray("0.1") << QStringLiteral("0.1");
        // All 17 digits are needed to tell this number from its neighbour 0.3. The row after it
        // shows the reverse: its many digits name the same double as 0.1, so the short form is
        // written.
        QTest::newRow("shortest round trip")
            << QByteArray("0.30000000000000004") << QStringLiteral("0.30000000000000004");
        QTest::newRow("extra digits dropped")
            << QByteArray("0.1000000000000000055511151231257827") << QStringLiteral("0.1");
        QTest::newRow("large exponent") << QByteArray("1e300") << QStringLiteral("1e+300");
        QTest::newRow("small exponent") << QByteArray("-1.5E-7") << QStringLiteral("-1.5e-07");
        QTest::newRow("largest double")
            << QByteArray("1.7976931348623157e308") << QStringLiteral("1.7976931348623157e+308");
        QTest::newRow("smallest subnormal") << QByteArray("5e-324") << QStringLiteral("5e-324");
        // Too small even for the smallest subnormal, the value becomes zero without an error,
        // unlike a number that is too large, which answerText_data() lists as an error.
        QTest::newRow("underflow to zero") << QByteArray("1e-400") << QStringLiteral("0.0");
    }

    void jsonText()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        // An ordered_json is needed for the rows about member order, as the library's default type
        // sorts the keys.
        QCOMPARE(QString::fromUtf8(
                     signup::jsonText(nlohmann::ordered_json::parse(json.begin(), json.end()))),
                 expected);
    }

    // The whole path of an answer: the header gives the charset, the body is checked and brought
    // to UTF-8, then parsed and written as text. An error at any of these steps must come out with
    // its own message.
    void answerText_data()
    {
        QTest::addColumn<OptionalBytes>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("error");
        const OptionalBytes json("application/json; charset=utf-8");
        // The é is given as its two bytes, 0xC3 at offset 9 and 0xA9 after it, since the rows
        // below read the same body under different charsets. Latin-1 makes "Ã©" of them, and
        // US-ASCII stops at offset 9.
        const QByteArray accented("{\"n\":\"caf"
                                  "\xC3\xA9"
                                  "\"}");
        QTest::newRow("JSON in UTF-8")
            << json << accented << QStringLiteral(u"{n: café}") << QString();
        QTest::newRow("no header: ISO-8859-1")
            << OptionalBytes() << accented << QStringLiteral(u"{n: cafÃ©}") << QString();
        QTest::newRow("no charset: ISO-8859-1") << OptionalBytes("application/json") << accented
                                                << QStringLiteral(u"{n: cafÃ©}") << QString();
        QTest::newRow("charset in capitals")
            << OptionalBytes("Application/JSON; Charset=UTF-8") << accented
            << QStringLiteral(u"{n: café}") << QString();
        QTest::newRow("quoted charset") << OptionalBytes("application/json; charset=\"utf-8\"")
                                        << accented << QStringLiteral(u"{n: café}") << QString();
        // Repeated headers reach this point as their last value alone: a comma-joined value is
        // no media type.
        QTest::newRow("two media types in one value")
            << OptionalBytes("text/plain, application/json; charset=utf-8") << accented << QString()
            << QStringLiteral("Malformed media type \"text/plain, application/json; "
                              "charset=utf-8\": expected ';' or the end at position 10");
        QTest::newRow("byte order mark skipped by the parser")
            << json << QByteArray("\xEF\xBB\xBF[1]") << QStringLiteral("[1]") << QString();
        QTest::newRow("unparsable header")
            << OptionalBytes("application/json; charset") << accented << QString()
            << QStringLiteral("Malformed media type \"application/json; charset\": expected '=' "
                              "after the parameter name at position 25");
        // A header that is present but empty is malformed, whereas a missing one means ISO-8859-1.
        QTest::newRow("empty header")
            << OptionalBytes("") << accented << QString()
            << QStringLiteral("Malformed media type \"\": expected a type at position 0");
        QTest::newRow("invalid UTF-8") << json << QByteArray("\"caf\xE9\"") << QString()
                                       << QStringLiteral("The answer is not valid UTF-8");
        QTest::newRow("byte above 127 under US-ASCII")
            << OptionalBytes("application/json; charset=us-ascii") << accented << QString()
            << QStringLiteral("The answer is not valid US-ASCII: byte 0xC3 at offset 9");
        QTest::newRow("text that is not JSON")
            << json << QByteArray("hello") << QString()
            << QStringLiteral(
                   "[json.exception.parse_error.101] parse error at line 1, column 1: syntax "
                   "error while parsing value - invalid literal; last read: 'h'");
        QTest::newRow("empty body")
            << json << QByteArray() << QString()
            << QStringLiteral(
                   "[json.exception.parse_error.101] parse error at line 1, column 1: syntax "
                   "error while parsing value - unexpected end of input; expected '[', "
                   "'{', or a literal");
        // The parser must reach the end of the body: a complete value followed by anything but
        // white space is an error, here at the fifth character.
        QTest::newRow("text after the value")
            << json << QByteArray("[1] x") << QString()
            << QStringLiteral(
                   "[json.exception.parse_error.101] parse error at line 1, column 5: syntax "
                   "error while parsing value - invalid literal; last read: '1] x'; "
                   "expected end of input");
        QTest::newRow("number overflow")
            << json << QByteArray("[1e400]") << QString()
            << QStringLiteral("[json.exception.out_of_range.406] number overflow parsing '1e400'");
        QTest::newRow("lone surrogate escape")
            << json << QByteArray("\"\\ud800\"") << QString()
            << QStringLiteral(
                   "[json.exception.parse_error.101] parse error at line 1, column 8: syntax "
                   "error while parsing value - invalid string: surrogate U+D800..U+DBFF "
                   "must be followed by U+DC00..U+DFFF; last read: '\"\\ud800\"'");
        // The parser quotes the first byte of "Ã" alone: the message shows a replacement character.
        QTest::newRow("Latin-1 byte order mark is not JSON")
            << OptionalBytes() << QByteArray("\xEF\xBB\xBF[1]") << QString()
            << QStringLiteral(
                   u"[json.exception.parse_error.101] parse error at line 1, column 1: syntax "
                   u"error while parsing value - invalid literal; last read: '\uFFFD'");
    }

    void answerText()
    {
        QFETCH(OptionalBytes, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        QFETCH(QString, error);
        QByteArray text;
        // The JSON library's messages are expected word for word, so these rows depend on the
        // wording of the library in use.
        QCOMPARE(errorOf([&] { text = signup::answerText(contentType, body); }), error);
        QCOMPARE(QString::fromUtf8(text), expected);
    }

    // A hostile answer must end in a text or an error, never in a stack overflow.
    void deepNesting_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("errorStart");
        // Deep enough that a call per level, in parsing, in writing the text or in destroying the
        // value, would be likely to use up an ordinary stack.
        constexpr int depth = 100'000;
        QTest::newRow("nested arrays")
            << repeated("[", depth) + repeated("]", depth)
            << QString::fromLatin1(repeated("[", depth) + repeated("]", depth)) << QString();
        // Each level is 6 bytes of JSON and 5 of text, `{"k":}` and `{k: }`, so 600,004 bytes
        // become 500,004.
        QTest::newRow("nested objects")
            << repeated("{\"k\":", depth) + "null" + repeated("}", depth)
            << QString::fromLatin1(repeated("{k: ", depth) + "null" + repeated("}", depth))
            << QString();
        // The parser goes down all the levels and fails only at the end, with a half-built value
        // to clean up. Only the start of the message is given.
        QTest::newRow("arrays never closed") << repeated("[", depth) << QString()
                                             << QStringLiteral("[json.exception.parse_error.101]");
    }

    void deepNesting()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        QFETCH(QString, errorStart);
        QByteArray text;
        // Without a content type the body is read as Latin-1, which changes nothing here, as it is
        // pure ASCII.
        const QString error = errorOf([&] { text = signup::answerText(OptionalBytes(), body); });
        QCOMPARE(QString::fromUtf8(text), expected);
        if (errorStart.isEmpty())
            QCOMPARE(error, QString());
        else
            QVERIFY2(error.startsWith(errorStart), qPrintable(error.left(200)));
    }
};

// Provides a main() with a QCoreApplication, so no display is needed. The include after it brings
// in the meta-object code for a Q_OBJECT class defined in a source file, and has to follow the
// class.
QTEST_GUILESS_MAIN(TestSignupWire)
#include "test_signup_wire.moc"
