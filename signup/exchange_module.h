#pragma once

#include "signup/endpoint.h"
#include "signup/exchange.h"

namespace signup {

// The exchange built as a module of its own (a shared library, with libcurl and OpenSSL), which
// the program loads at its first sign-up rather than at start: its file name without the
// platform's suffix, and the C function that makes an exchange for an endpoint.
inline constexpr char exchangeModuleName[] = "korvadel-signup-exchange";
inline constexpr char exchangeModuleEntry[] = "korvadel_signup_exchange";
using ExchangeModuleEntry = Exchange *(*)(const Endpoint *endpoint);

} // namespace signup
