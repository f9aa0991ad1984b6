#pragma once

#include "runtime/console_log.h"
#include "signup/endpoint.h"
#include "signup/exchange.h"
#include "signup/exchange_loader.h"
#include "toolkit/image_picker.h"

#include <memory>

// What the pages use of the world outside them: where they log, how the user picks a picture,
// and the sign-up exchange with its endpoint. The real ones by default (the exchange in its
// module, loaded once the window's first frame is out); a test or a benchmark hands the root
// view others, and that is the only way to replace them.
struct Services
{
    runtime::Console console;
    std::shared_ptr<toolkit::ImagePicker> picker =
        std::make_shared<toolkit::FileDialogImagePicker>();
    std::shared_ptr<signup::Exchange> exchange =
        std::make_shared<signup::ExchangeLoader>(signup::configuredEndpoint());
};
