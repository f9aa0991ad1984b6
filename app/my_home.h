#pragma once

#include "toolkit/state.h"

// The account page: e-mail, password, the sign-up / log-in wording, a picture and its preview.
class MyHome final : public toolkit::View
{
public:
    std::unique_ptr<toolkit::State> createState() const override;
};
