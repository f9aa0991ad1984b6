#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <set>
#include <string_view>

namespace tools {

// What the endpoint answers: 200 with the e-mail and the picture's size, or a refusal with its
// reason (and the e-mail, when the form got far enough to know it).
struct Outcome
{
    int status = 200;
    QString error;
    QString email; // null when unknown
    std::int64_t imageBytes = -1;
};

Outcome refused(int status, const QString &why, const QString &email = {});

// The sign-up form, application/x-www-form-urlencoded (fields email, pass and image, the
// picture in Base64), read as its bytes arrive: the picture is checked and counted but never
// held, the password is not kept, and only the e-mail and the field names grow, as they come
// and up to the limits below. It answers as a whole form decoded at once would.
class SignupForm
{
public:
    static constexpr qsizetype maxEmailBytes = 64 * 1024;
    static constexpr qsizetype maxNameBytes = 1024;
    static constexpr std::size_t maxFields = 64;

    // The next bytes of the body; after the first error the rest is only skipped.
    void feed(std::string_view bytes);
    // The answer, once the whole body has been fed.
    Outcome finish();

private:
    enum class Field { Other, Email, Pass, Image };

    void take(char byte);
    void put(char byte);
    void endName();
    void endPair();
    void fail(const QString &why);

    // RFC 4648 Base64 as QByteArray::fromBase64Encoding(AbortOnBase64DecodingErrors) takes it:
    // the standard alphabet, then at most two '=' that make the length a multiple of four.
    struct Base64Count
    {
        std::uint64_t sextets = 0;
        int pads = 0;
        bool bad = false;

        void add(char c);
        bool valid() const
        {
            return !bad && (pads == 0 || (sextets + std::uint64_t(pads)) % 4 == 0);
        }
        std::uint64_t bytes() const { return sextets * 6 / 8; }
    };

    bool m_inValue = false;
    int m_percent = 0; // 0: no escape open; 1: '%' seen; 2: '%' and one hexadecimal digit seen
    int m_high = 0;
    QByteArray m_name; // decoded name of the current pair
    Field m_field = Field::Other;
    bool m_duplicate = false;
    std::set<QByteArray> m_names;
    QByteArray m_email;
    Base64Count m_image;
    std::optional<Outcome> m_failure;
};

} // namespace tools
