/*
 * Decodes a form in whatever pieces its body arrives, keeping the state between pieces in members,
 * so a piece may end inside a name, a value or an escape. Raw bytes go from feed to take, which
 * finds separators and escapes; put then stores, counts or discards each decoded byte according to
 * the current field. The first failure stops the reading and becomes the answer. finish belongs
 * once, after the last feed, because it closes the last pair itself.
 */
#include "signup_form.h"

#include "runtime/console_log.h"
#include "runtime/hex_digit.h"

#include <array>

namespace tools {

namespace {

constexpr std::array<bool, 256> base64Letters()
{
    std::array<bool, 256> table {};
    for (char c = 'A'; c <= 'Z'; ++c)
        table[uchar(c)] = true;
    for (char c = 'a'; c <= 'z'; ++c)
        table[uchar(c)] = true;
    for (char c = '0'; c <= '9'; ++c)
        table[uchar(c)] = true;
    table['+'] = true;
    table['/'] = true;
    return table;
}

// Indexed through uchar, since a plain char may be negative for bytes from 0x80 up.
constexpr std::array<bool, 256> kBase64 = base64Letters();

} // namespace

Outcome refused(int status, const QString &why, const QString &email)
{
    return { status, why, email, -1 };
}

void SignupForm::Base64Count::add(char c)
{
    if (bad)
        return;
    if (kBase64[uchar(c)])
        bad = pads > 0; // nothing but '=' after the first '='
    else if (c == '=')
        bad = ++pads > 2;
    else
        bad = true;
    // Padding is not counted as a sextet: "TWE=" leaves 3 sextets and 1 pad, so 3 * 6 / 8 = 2
    // bytes.
    if (!bad && pads == 0)
        ++sextets;
}

void SignupForm::feed(std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size() && !m_failure;) {
        // The picture is nearly all of a large body: its letters are counted a run at a time.
        if (m_inValue && m_field == Field::Image && m_percent == 0 && m_image.pads == 0
            && !m_image.bad) {
            const std::size_t start = i;
            while (i < bytes.size() && kBase64[uchar(bytes[i])])
                ++i;
            m_image.sextets += i - start;
            // The run used up this piece, so there is no byte left for take; the next call goes on
            // in the same value.
            if (i == bytes.size())
                break;
        }
        take(bytes[i++]);
    }
}

// application/x-www-form-urlencoded: pairs joined by '&', name and value split at the first
// '=', '+' for a space and %XX for a byte; a '%' without two hexadecimal digits makes the whole
// form malformed.
void SignupForm::take(char byte)
{
    if (m_percent > 0) {
        const int digit = runtime::hexDigitValue(byte);
        if (digit < 0)
            return fail(QStringLiteral("The form is not validly encoded"));
        if (m_percent == 1) {
            m_high = digit;
            m_percent = 2;
        } else {
            m_percent = 0;
            // "%2B" gives 2 * 16 + 11 = 43, a '+'. It goes to put, not back to take, so an escaped
            // '&', '=' or '+' is data and not syntax.
            put(char(m_high * 16 + digit));
        }
        return;
    }
    switch (byte) {
    case '&':
        return endPair();
    case '=':
        // Only the first '=' splits the pair; later ones, such as Base64 padding, belong to the
        // value.
        return m_inValue ? put('=') : endName();
    case '+':
        return put(' ');
    case '%':
        m_percent = 1;
        return;
    default:
        return put(byte);
    }
}

void SignupForm::put(char byte)
{
    if (!m_inValue) {
        // Tested before the append, so a name of exactly maxNameBytes decoded bytes still passes.
        if (m_name.size() >= maxNameBytes)
            return fail(QStringLiteral("A field name is longer than %1 bytes").arg(maxNameBytes));
        m_name.append(byte);
        return;
    }
    switch (m_field) {
    case Field::Email:
        if (m_email.size() >= maxEmailBytes)
            return fail(
                QStringLiteral("The field email is longer than %1 bytes").arg(maxEmailBytes));
        m_email.append(byte);
        return;
    case Field::Image:
        m_image.add(byte);
        return;
    case Field::Pass:
    case Field::Other:
        return;
    }
}

void SignupForm::endName()
{
    m_inValue = true;
    m_duplicate = !m_names.insert(m_name).second;
    // Counts distinct names, as a repeated one does not enlarge the set.
    if (m_names.size() > maxFields)
        return fail(QStringLiteral("The form has more than %1 fields").arg(maxFields));
    // A repeated field stays Other, so put discards its value and leaves the first one untouched.
    m_field = Field::Other;
    if (m_duplicate)
        return; // the first value stays; the pair is refused once it is read whole
    if (m_name == "email")
        m_field = Field::Email;
    else if (m_name == "pass")
        m_field = Field::Pass;
    else if (m_name == "image")
        m_field = Field::Image;
}

void SignupForm::endPair()
{
    if (!m_inValue)
        endName(); // a pair without '=' has an empty value
    if (m_failure)
        return;
    if (m_duplicate)
        return fail(QStringLiteral("The field %1 is given twice")
                        .arg(runtime::oneLine(QString::fromUtf8(m_name))));
    m_inValue = false;
    m_name.clear();
    m_field = Field::Other;
}

void SignupForm::fail(const QString &why)
{
    if (!m_failure)
        m_failure = refused(400, why);
}

Outcome SignupForm::finish()
{
    // The body stopped inside an escape, as in "email=a%4".
    if (!m_failure && m_percent > 0)
        fail(QStringLiteral("The form is not validly encoded"));
    if (!m_failure)
        endPair(); // the body ends the last pair, as '&' ends the others
    if (m_failure)
        return *m_failure;

    // A field with an empty value counts as present. An empty body gets here as one pair with an
    // empty name and is refused for lacking email.
    for (const char *name : { "email", "pass", "image" })
        if (!m_names.contains(name))
            return refused(400, QStringLiteral("The field %1 is missing").arg(QLatin1String(name)));
    const QString email = QString::fromUtf8(m_email);
    // Padding can be judged only now, against the final count of letters; an empty image is valid
    // and gives 0 bytes.
    if (!m_image.valid())
        return refused(400, QStringLiteral("The image is not valid Base64"), email);
    return { 200, {}, email, std::int64_t(m_image.bytes()) };
}

} // namespace tools
