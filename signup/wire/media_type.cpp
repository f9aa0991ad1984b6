/*
 * Parses a media type in one pass from left to right. parseMediaType() drives a Reader, whose
 * calls share one position and move it past what they accept; no call goes back to try another
 * reading. The first byte that does not fit throws, so a caller gets a complete MediaType or none.
 */
#include "media_type.h"

#include "runtime/errors.h"

#include <QString>

#include <cstring>

namespace signup {

namespace {

// RFC 7230 tchar.
bool isTokenChar(uchar c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    // strchr() also finds the string's terminating zero, so a zero byte has to be ruled out first.
    return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool isOws(uchar c)
{
    return c == ' ' || c == '\t';
}

// RFC 7230 qdtext: HTAB, SP, VCHAR except '"' and '\', obs-text.
bool isQdText(uchar c)
{
    return c == '\t' || c == ' ' || c == 0x21 || (c >= 0x23 && c <= 0x5B)
        || (c >= 0x5D && c <= 0x7E) || c >= 0x80;
}

// RFC 7230 quoted-pair: '\' followed by HTAB, SP, VCHAR or obs-text.
bool isQuotable(uchar c)
{
    return c == '\t' || (c >= 0x20 && c != 0x7F);
}

// Borrows the text, which must outlive the reader; what token() and quotedString() return are
// copies.
class Reader
{
public:
    explicit Reader(QByteArrayView text)
        : m_text(text)
    { }

    bool atEnd() const { return m_pos == m_text.size(); }
    bool next(char c) const { return !atEnd() && m_text[m_pos] == c; }

    void skipOws()
    {
        while (!atEnd() && isOws(uchar(m_text[m_pos])))
            ++m_pos;
    }

    void expect(char c, const char *what)
    {
        if (!next(c))
            fail(what);
        ++m_pos;
    }

    QByteArray token(const char *what)
    {
        const qsizetype start = m_pos;
        while (!atEnd() && isTokenChar(uchar(m_text[m_pos])))
            ++m_pos;
        if (m_pos == start)
            fail(what);
        return m_text.sliced(start, m_pos - start).toByteArray();
    }

    QByteArray quotedString()
    {
        // Kept so that a missing closing quote is reported at the opening one, not at the end of
        // the text.
        const qsizetype start = m_pos;
        expect('"', "expected '\"'");
        QByteArray value;
        while (!atEnd()) {
            const uchar c = uchar(m_text[m_pos]);
            if (c == '"') {
                ++m_pos;
                return value;
            }
            if (c == '\\') {
                // Past the backslash, so that only the byte after it is appended: "a\"b" gives
                // a"b. A backslash that ends the text leaves the string unterminated.
                ++m_pos;
                if (atEnd())
                    break;
                if (!isQuotable(uchar(m_text[m_pos])))
                    fail("invalid escaped character in a quoted string");
            } else if (!isQdText(c)) {
                fail("invalid character in a quoted string");
            }
            value.append(m_text[m_pos]);
            ++m_pos;
        }
        m_pos = start;
        fail("unterminated quoted string");
    }

    [[noreturn]] void fail(const char *what) const
    {
        // Latin-1 turns each byte into one character, so the position, counted from zero, also
        // fits the text shown.
        throw runtime::Error(QStringLiteral("Malformed media type \"%1\": %2 at position %3")
                                 .arg(QString::fromLatin1(m_text), QLatin1StringView(what))
                                 .arg(m_pos));
    }

private:
    QByteArrayView m_text;
    qsizetype m_pos = 0;
};

} // namespace

std::optional<QByteArray> MediaType::parameter(QByteArrayView lowerName) const
{
    for (const auto &[name, value] : parameters) {
        if (name == lowerName)
            return value;
    }
    return std::nullopt;
}

MediaType parseMediaType(QByteArrayView value)
{
    Reader in(value);
    MediaType result;
    in.skipOws();
    result.type = in.token("expected a type").toLower();
    in.expect('/', "expected '/' after the type");
    result.subtype = in.token("expected a subtype").toLower();
    for (;;) {
        in.skipOws();
        // The one way out without an error. A trailing ';' is refused: "text/html;" fails at
        // position 10, where a parameter name must follow.
        if (in.atEnd())
            return result;
        in.expect(';', "expected ';' or the end");
        in.skipOws();
        QByteArray name = in.token("expected a parameter name").toLower();
        in.expect('=', "expected '=' after the parameter name");
        // A quoted value may be empty, a bare one may not: a="" is accepted, a= throws.
        QByteArray parameterValue =
            in.next('"') ? in.quotedString() : in.token("expected a parameter value");
        result.parameters.append({ std::move(name), std::move(parameterValue) });
    }
}

} // namespace signup
