/*
 * Opens the listening port, then runs one io_context on several threads, the caller's among them,
 * so handlers of different connections can run in parallel.
 */
#include "signup_server.h"

#include "listener.h"
#include "runtime/console_log.h"

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <thread>
#include <vector>

namespace tools {

int serveSignups(SSL_CTX *tls, const Limits &limits, quint16 port)
{
    boost::asio::io_context io;
    Listener listener(io, tls, limits);
    boost::beast::error_code ec;
    const quint16 bound = listener.listen(port, ec);
    // Zero means failure even when port 0 was asked for, since bound is the port really obtained.
    if (!bound) {
        std::fprintf(stderr, "Cannot listen on 127.0.0.1:%d: %s\n", port, ec.message().c_str());
        return 1;
    }
    runtime::Console().line(
        QStringLiteral("Listening on https://127.0.0.1:%1/signup.php").arg(bound));
    const auto serve = [&io] {
        for (;;) {
            try {
                io.run();
                return;
            } catch (const std::exception &e) {
                // An exception from a handler leaves run(); looping back keeps this thread serving
                // instead of ending the process.
                runtime::Console().line(QStringLiteral("error: ")
                                        + QString::fromLocal8Bit(e.what()));
            }
        }
    };
    std::vector<std::thread> threads;
    // Starts at 1 because the calling thread serves too; hardware_concurrency may return 0.
    for (unsigned i = 1; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
        threads.emplace_back(serve);
    serve();
    for (std::thread &thread : threads)
        thread.join();
    return 1;
}

} // namespace tools
