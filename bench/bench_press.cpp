// The press: from a click on the account page's primary button to the sign-up request's arrival
// at a local HTTPS server (loopback, its test CA trusted as the build's CA file setting would
// trust it), in the application as users start it (bench_press_app.cpp: the real window, loader,
// module and file dialog), against curl posting the same body from a process started cold.
//
// Each round starts the application afresh. It chooses a 1 KiB picture in its file dialog and
// types the texts; its first press comes 1 s after its first frame, the pause a user takes to
// fill the form, in which the window's warm-up runs. Then curl posts the body the press sent,
// then, after the same pause, the same window presses again (a later press), and it quits: the
// two presses differ only in being the first or not. The clocks: the application
// reads the steady clock (CLOCK_MONOTONIC) just before the click, this process reads it when the
// whole request is in, and before starting curl. Medians of the rounds are compared.
//
// Then the memory: the application started afresh again, its resident size at the first frame
// and once the window's warm-up is done (without a picture or a press).

#include "support/proc_status.h"
#include "support/tls_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

namespace {

constexpr int kDefaultRounds = 9;
constexpr int kMemoryRuns = 7;
// The user's pause between the first frame and the first press.
constexpr long long kPauseNs = 1'000'000'000;
constexpr int kStepTimeoutMs = 60000;
constexpr double kFirstGoal = 1.2;
constexpr double kLaterGoal = 1.0;

const QString kApp = QStringLiteral(KORVADEL_PRESS_APP);
const QString kModuleFolder = QStringLiteral(KORVADEL_MODULE_FOLDER);

long long steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs the event loop until done() holds, checking it at every wake-up and every millisecond;
// false after timeoutMs.
bool runUntil(const std::function<bool()> &done, int timeoutMs = kStepTimeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, &QEventLoop::quit);
    tick.start(1);
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        loop.exec();
    }
    return true;
}

// A picture of about 1 KiB: a small PNG of noise, which the preview decodes.
bool writePicture(const QString &path)
{
    QImage image(16, 16, QImage::Format_RGB888);
    QRandomGenerator random(7);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, random.generate() & 0xFFFFFF);
    }
    return image.save(path, "PNG");
}

// The application in a process of its own, and the lines it writes.
class App
{
public:
    App(const TlsTestServer &server, const QString &last)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            m_out.append(m_process.readAllStandardOutput());
            for (qsizetype end; (end = m_out.indexOf('\n')) >= 0;) {
                m_lines.append(m_out.left(end));
                m_out.remove(0, end + 1);
            }
        });
        m_process.start(kApp, { server.host(), server.caFile(), kModuleFolder, last });
    }

    ~App()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.write("quit\n");
            m_process.closeWriteChannel();
            if (!m_process.waitForFinished(10000))
                m_process.kill();
        }
        m_process.waitForFinished();
    }

    // The first line that starts with prefix, its words after the prefix; waits for it.
    std::optional<QList<QByteArray>> line(const QByteArray &prefix)
    {
        std::optional<QList<QByteArray>> found;
        const bool seen = runUntil([&] {
            for (qsizetype i = 0; i < m_lines.size(); ++i) {
                if (m_lines[i] == prefix || m_lines[i].startsWith(prefix + ' ')) {
                    found = m_lines[i].mid(prefix.size()).trimmed().split(' ');
                    m_lines.remove(0, i + 1);
                    return true;
                }
            }
            return m_process.state() == QProcess::NotRunning;
        });
        if (!seen || !found)
            std::printf("the application gave no \"%s\" line (it wrote: %s)\n", prefix.constData(),
                        m_lines.join(" | ").constData());
        return found;
    }

    void send(const QByteArray &command) { m_process.write(command + '\n'); }

private:
    QProcess m_process;
    QByteArray m_out;
    QList<QByteArray> m_lines;
};

// The requests' arrival times at the server.
class Arrivals
{
public:
    explicit Arrivals(TlsTestServer &server)
    {
        QObject::connect(&server, &TlsTestServer::requestReceived,
                         [this](const fixture::HttpRequest &request) {
                             m_times.push_back(steadyNs());
                             m_bodies.push_back(request.body);
                         });
    }

    std::size_t count() const { return m_times.size(); }
    long long time(std::size_t i) const { return m_times[i]; }
    const QByteArray &body(std::size_t i) const { return m_bodies[i]; }

    // The arrival of the next request after the count given; -1 if none came.
    long long next(std::size_t after) const
    {
        return runUntil([&] { return count() > after; }) ? m_times[after] : -1;
    }

private:
    std::vector<long long> m_times;
    std::vector<QByteArray> m_bodies;
};

// A press in the application: click to arrival in ms, once the status is logged; -1 on failure.
double press(App &app, const Arrivals &arrivals)
{
    const std::size_t before = arrivals.count();
    app.send("press");
    const auto click = app.line("click");
    const long long arrived = arrivals.next(before);
    if (!click || arrived < 0 || !app.line("200"))
        return -1;
    if (arrivals.count() != before + 1) {
        std::printf("a press sent %zu requests\n", arrivals.count() - before);
        return -1;
    }
    return double(arrived - click->first().toLongLong()) / 1e6;
}

// curl started cold, posting body (a file): start to arrival in ms; -1 on failure.
double curlPost(const QString &body, const TlsTestServer &server, const Arrivals &arrivals)
{
    QProcess curl;
    curl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const std::size_t before = arrivals.count();
    const long long start = steadyNs();
    curl.start(QStringLiteral("curl"),
               { QStringLiteral("-sS"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                 QStringLiteral("-w"), QStringLiteral("%{http_code}"), QStringLiteral("--cacert"),
                 server.caFile(), QStringLiteral("--data-binary"), QLatin1Char('@') + body,
                 QStringLiteral("-H"),
                 QStringLiteral("content-type: application/x-www-form-urlencoded; charset=utf-8"),
                 QStringLiteral("https://%1/signup.php").arg(server.host()) });
    const long long arrived = arrivals.next(before);
    if (!runUntil([&] { return curl.state() == QProcess::NotRunning; }) || curl.exitCode() != 0
        || curl.readAllStandardOutput() != "200" || arrived < 0)
        return -1;
    return double(arrived - start) / 1e6;
}

void printRow(const char *what, const std::vector<double> &ms)
{
    std::printf("%-46s %7.1f ms  [%6.1f .. %6.1f]\n", what, median(ms),
                *std::min_element(ms.begin(), ms.end()), *std::max_element(ms.begin(), ms.end()));
}

void printRatio(const char *what, double ratio, double goal)
{
    std::printf("ratio %-30s %5.2fx   goal <= %.2fx   %s\n", what, ratio, goal,
                ratio <= goal ? "met" : "MISSED");
}

bool benchPresses(TlsTestServer &server, const QString &picture, const QString &bodyFile,
                  int rounds)
{
    Arrivals arrivals(server);
    std::vector<double> first, later, curl;
    QByteArray sent;
    for (int round = 0; round < rounds; ++round) {
        App app(server, picture);
        const auto frame = app.line("frame");
        if (!frame || !app.line("ready"))
            return false;
        const long long pressAt = frame->first().toLongLong() + kPauseNs;
        runUntil([&] { return steadyNs() >= pressAt; });
        const double firstMs = press(app, arrivals);
        if (firstMs < 0)
            return false;
        const QByteArray body = arrivals.body(arrivals.count() - 1);
        if (sent.isEmpty()) {
            sent = body;
            QFile file(bodyFile);
            if (!file.open(QIODevice::WriteOnly) || file.write(sent) != sent.size())
                return false;
        } else if (body != sent) {
            std::printf("the application sent another body\n");
            return false;
        }
        const double curlMs = curlPost(bodyFile, server, arrivals);
        if (curlMs < 0 || arrivals.body(arrivals.count() - 1) != sent) {
            std::printf("curl's post failed\n");
            return false;
        }
        const long long laterAt = steadyNs() + kPauseNs;
        runUntil([&] { return steadyNs() >= laterAt; });
        const double laterMs = press(app, arrivals);
        if (laterMs < 0)
            return false;
        first.push_back(firstMs);
        curl.push_back(curlMs);
        later.push_back(laterMs);
        std::printf("  round %d: first %.1f ms, curl %.1f ms, later %.1f ms\n", round + 1, firstMs,
                    curlMs, laterMs);
        std::fflush(stdout);
    }
    std::printf("body %lld bytes; %d rounds, each a fresh process\n", qlonglong(sent.size()),
                rounds);
    printRow("first press (1 s after the first frame)", first);
    printRow("later press (same process, 1 s after curl)", later);
    printRow("curl, cold process", curl);
    printRatio("press first/later", median(first) / median(later), kFirstGoal);
    printRatio("press later/curl", median(later) / median(curl), kLaterGoal);
    std::printf("(for reference, not a goal) first press against curl: %.2fx\n",
                median(first) / median(curl));
    return true;
}

bool benchMemory(const TlsTestServer &server)
{
    std::vector<double> frame, warm;
    for (int run = 0; run < kMemoryRuns; ++run) {
        App app(server, QStringLiteral("--memory"));
        const auto atFrame = app.line("frame");
        const auto afterWarmUp = app.line("warm");
        if (!atFrame || atFrame->size() < 2 || !afterWarmUp)
            return false;
        frame.push_back(atFrame->at(1).toDouble() / 1024);
        warm.push_back(afterWarmUp->first().toDouble() / 1024);
    }
    std::printf("\nResident memory of the application (VmRSS), medians of %d fresh processes:\n"
                "at the first frame %.1f MiB [%.1f .. %.1f], after the warm-up %.1f MiB "
                "[%.1f .. %.1f] (+%.1f MiB)\n",
                kMemoryRuns, median(frame), *std::min_element(frame.begin(), frame.end()),
                *std::max_element(frame.begin(), frame.end()), median(warm),
                *std::min_element(warm.begin(), warm.end()),
                *std::max_element(warm.begin(), warm.end()), median(warm) - median(frame));
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int rounds = kDefaultRounds;
    const QStringList args = app.arguments();
    if (args.size() > 2 && args[1] == QLatin1String("--runs"))
        rounds = std::max(1, args[2].toInt());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
    if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty()) {
        std::printf("curl is missing\n");
        return 1;
    }
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("picture.png"));
    if (!dir.isValid() || !writePicture(picture)) {
        std::printf("cannot write the picture\n");
        return 1;
    }
    TlsTestServer server;
    server.answer("/signup.php", 200, { { "Content-Type", "application/json" } },
                  R"({"ok": true})");
    std::printf("Press to the request's arrival at a local HTTPS server (%s), platform %s; "
                "picture %lld bytes\n",
                qPrintable(server.host()), qgetenv("QT_QPA_PLATFORM").constData(),
                qlonglong(QFile(picture).size()));
    std::fflush(stdout);
    if (!benchPresses(server, picture, dir.filePath(QStringLiteral("body.form")), rounds)
        || !benchMemory(server))
        return 1;
    return 0;
}
