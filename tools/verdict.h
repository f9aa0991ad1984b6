#pragma once

#include <QString>

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>

#include <string_view>

namespace tools {

namespace beast = boost::beast;
namespace http = beast::http;

using Head = http::header<true>;

// What is decided from a request's head alone.
struct Verdict
{
    int status = 0; // 0: a sign-up form to read
    QString reason;
    bool readBody = false; // read the body (and drop it, for a refusal) before answering
    bool close = false; // a body may follow that will not be read: the connection ends
};

// A refusal that ends the connection, with its status's reason phrase unless another is given.
Verdict refusal(int status, const QString &reason = {});

// The endpoint's checks of a whole head. A head is refused for the first that fails, in this
// order: what the fields hold (no control characters); how the body is framed (no
// Transfer-Encoding, one Content-Length within the cap), so that a refusal knows whether it can
// read the body past; the resource and the method asked for (404, 405); then how the body is
// written (a length, no coding, a form's media type: 411, 400, 415).
Verdict judge(const Head &head);

// Why a head whose request line was read could not be read whole, in the endpoint's words;
// rest is the head from the field that failed on.
Verdict parseFault(beast::error_code ec, const Head &head, std::string_view rest);

} // namespace tools
