#pragma once

#include "services.h"
#include "toolkit/app_window.h"

#include <chrono>

// The root view: the application's title, its home page and its locale, nothing else. The pages
// get the services it was given.
class MyApp final : public toolkit::RootView
{
public:
    explicit MyApp(Services services = {});
    toolkit::AppConfig build() const override;

    // What is still in flight once the window is closed (a warm-up, a picture's read or decode,
    // a form body, a load) may keep the process that long: a warm-up takes a fraction of a
    // second, and gets that much after a window closed at once; one held up (a module loading
    // from a slow disk) does not keep the process.
    static constexpr std::chrono::milliseconds workAfterClose = std::chrono::seconds(1);

private:
    Services m_services;
};
