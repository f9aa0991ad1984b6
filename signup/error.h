#pragma once

#include <QString>

#include <stdexcept>

namespace signup {

// The failure type of the sign-up exchange; its text is what the log shows.
class Error : public std::runtime_error
{
public:
    explicit Error(const QString &text);
};

} // namespace signup
