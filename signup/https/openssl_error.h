#pragma once

#include <QString>

namespace signup {

// OpenSSL's reason for its latest failure, with its error queue emptied: the system's own text
// where a system call failed (a file that is not there), which OpenSSL's last entry only calls
// "system lib".
QString openSslReason();

} // namespace signup
