#pragma once

#include "signup_form.h"

#include <boost/asio/error.hpp>
#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional/optional.hpp>

#include <cstdint>
#include <new>
#include <optional>

namespace tools {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;

// A request's body as it arrives, as Beast's parser hands it over: fed to the sign-up form when
// there is one, else dropped (the body of a refused request, read only to reach the next
// request).
struct FormBody
{
    using value_type = std::optional<SignupForm> *;

    struct reader
    {
        template<bool isRequest, class Fields>
        reader(http::header<isRequest, Fields> &, value_type &form)
            : form(form)
        { }
        void init(const boost::optional<std::uint64_t> &, beast::error_code &ec) { ec = {}; }
        void finish(beast::error_code &ec) { ec = {}; }

        template<class Buffers> std::size_t put(const Buffers &buffers, beast::error_code &ec)
        {
            ec = {};
            try {
                for (const net::const_buffer part : beast::buffers_range_ref(buffers))
                    if (*form)
                        (*form)->feed({ static_cast<const char *>(part.data()), part.size() });
            } catch (const std::bad_alloc &) { // the only thing the form throws
                ec = net::error::no_memory;
            }
            return beast::buffer_bytes(buffers);
        }

        value_type &form; // set once the head is in
    };
};

} // namespace tools
