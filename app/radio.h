#pragma once

#include "toolkit/state.h"

// The counter page: the latest integer of its own stream, fed with 0 by a floating button.
class RadioApp final : public toolkit::View
{
public:
    std::unique_ptr<toolkit::State> createState() const override;
};

// The counter's display: reads the value from the holder above it, not from the page.
class Next final : public toolkit::View
{
public:
    std::unique_ptr<toolkit::State> createState() const override;
};
