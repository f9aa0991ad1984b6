#pragma once

#include "services.h"
#include "toolkit/state.h"

// The account page: e-mail, password, the sign-up / log-in wording, a picture and its preview.
class MyHome final : public toolkit::View
{
public:
    explicit MyHome(Services services);
    std::unique_ptr<toolkit::State> createState() const override;

private:
    Services m_services;
};
