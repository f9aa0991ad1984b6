/*
 * Stores the text as UTF-8, which what() then returns.
 */
#include "error.h"

namespace signup {

Error::Error(const QString &text)
    : std::runtime_error(text.toStdString())
{ }

} // namespace signup
