// The module's one entry point; the rest of it is the exchange linked in (linked_exchange.h).

#include "signup/exchange_module.h"
#include "signup/linked_exchange.h"

#include <QtGlobal>

#include <type_traits>

extern "C" Q_DECL_EXPORT signup::Exchange *
korvadel_signup_exchange(const signup::Endpoint *endpoint)
{
    return new signup::LinkedExchange(*endpoint);
}

// The type the loader resolves the entry as.
static_assert(std::is_same_v<decltype(&korvadel_signup_exchange), signup::ExchangeModuleEntry>);
