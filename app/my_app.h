#pragma once

#include "services.h"
#include "toolkit/app_window.h"

// The root view: the application's title, its home page and its locale, nothing else. The pages
// get the services it was given.
class MyApp final : public toolkit::RootView
{
public:
    explicit MyApp(Services services = {});
    toolkit::AppConfig build() const override;

private:
    Services m_services;
};
