#pragma once

#include "runtime/errors.h"

#include <QString>

#include <curl/curl.h>

namespace signup {

// Every libcurl call that can fail goes through one of these: a failure throws runtime::Error
// with libcurl's own text.
inline void check(CURLcode code)
{
    if (code != CURLE_OK)
        throw runtime::Error(QString::fromUtf8(curl_easy_strerror(code)));
}

inline void setOption(CURL *easy, CURLoption option, auto value)
{
    check(curl_easy_setopt(easy, option, value));
}

} // namespace signup
