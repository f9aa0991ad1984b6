// Modules under the exchange's name that the loader must refuse before it calls anything: built
// with KORVADEL_FOREIGN_IDENTITY, one of another build; with KORVADEL_NO_IDENTITY, one that names
// no build (older than the identity); with KORVADEL_NULL_IDENTITY, one whose identity is there but
// points nowhere; with KORVADEL_NO_ENTRY, one of this build without its entry.
// An entry that is called anyway ends the process, which the test sees.

#include "signup/module_contract.h"
#include "signup/signup_config.h"

#include <QtGlobal>

#include <cstdlib>

#if defined(KORVADEL_FOREIGN_IDENTITY)
extern "C" Q_DECL_EXPORT const char *const korvadel_signup_build = KORVADEL_FOREIGN_IDENTITY;
#elif defined(KORVADEL_NULL_IDENTITY)
extern "C" Q_DECL_EXPORT const char *const korvadel_signup_build = nullptr;
#elif !defined(KORVADEL_NO_IDENTITY)
extern "C" Q_DECL_EXPORT const char *const korvadel_signup_build = signup::build::identity;
#endif

#if !defined(KORVADEL_NO_ENTRY)
extern "C" Q_DECL_EXPORT signup::Exchange *korvadel_signup_exchange(const signup::Endpoint *,
                                                                    const signup::ModuleHost *)
{
    std::abort();
}
#endif
