#pragma once

#include "toolkit/app_window.h"

// The root view: the application's title, its home page and its locale, nothing else.
class MyApp final : public toolkit::RootView
{
public:
    toolkit::AppConfig build() const override;
};
