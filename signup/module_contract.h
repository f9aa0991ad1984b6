#pragma once

#include "signup/endpoint.h"
#include "signup/exchange.h"

class QThreadPool;

namespace signup {

// What the exchange's module (a shared library of its own, with libcurl and OpenSSL) and the
// program that loads it (exchange_loader.h) agree on. The module's file name comes from the build.
//
// The module exports two C names: its build's identity, a text that the loader compares with its
// own before it calls anything (a module left from another build would be called across an
// interface that may have changed), and the function that makes an exchange for an endpoint.
inline constexpr char exchangeModuleIdentity[] = "korvadel_signup_build";
inline constexpr char exchangeModuleEntry[] = "korvadel_signup_exchange";

// What the module uses of the process that loads it. The process's own things exist once, in the
// program: the module runs its work on the program's file workers, which the program's exit
// waits for (runtime/worker.h), and keeps no pool of its own.
struct ModuleHost
{
    QThreadPool *workers = nullptr;
};

using ExchangeModuleEntry = Exchange *(*)(const Endpoint *endpoint, const ModuleHost *host);

} // namespace signup
