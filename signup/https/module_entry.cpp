// The module's one entry point: everything else in it is the exchange (https_exchange.h).

#include "signup/https/https_exchange.h"
#include "signup/module_contract.h"

#include <QtGlobal>

#include <type_traits>

extern "C" Q_DECL_EXPORT signup::Exchange *
korvadel_signup_exchange(const signup::Endpoint *endpoint)
{
    return new signup::HttpsExchange(*endpoint);
}

// The type the loader resolves the entry as.
static_assert(std::is_same_v<decltype(&korvadel_signup_exchange), signup::ExchangeModuleEntry>);
