#pragma once

#include "signup/endpoint.h"
#include "signup/exchange.h"

namespace signup {

// What the exchange's module (a shared library of its own, with libcurl and OpenSSL) and the
// program that loads it (exchange_loader.h) agree on: the C function, exported by the module,
// that makes an exchange for an endpoint. The module's file name comes from the build.
inline constexpr char exchangeModuleEntry[] = "korvadel_signup_exchange";
using ExchangeModuleEntry = Exchange *(*)(const Endpoint *endpoint);

} // namespace signup
