// The module's two exported names: its build's identity and its entry point; everything else in
// it is the exchange (https_exchange.h).

#include "signup/https/https_exchange.h"
#include "signup/module_contract.h"
#include "signup/signup_config.h"

#include <QtGlobal>

#include <type_traits>

extern "C" Q_DECL_EXPORT const char *const korvadel_signup_build = signup::build::identity;

extern "C" Q_DECL_EXPORT signup::Exchange *
korvadel_signup_exchange(const signup::Endpoint *endpoint, const signup::ModuleHost *host)
{
    return new signup::HttpsExchange(*endpoint, host->workers);
}

// The type the loader resolves the entry as.
static_assert(std::is_same_v<decltype(&korvadel_signup_exchange), signup::ExchangeModuleEntry>);
