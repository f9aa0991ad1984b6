// The sign-up submission of a large picture, measured side by side in one run:
//
// 1. Pipeline, for pictures of 1, 16 and 64 MiB of random bytes in a file: readFileBase64 and
//    signupBodyInPlace (what a press runs before anything is sent) against QByteArray::toBase64()
//    alone on the same bytes already in memory. Time: the fastest of several runs, the two
//    alternating (the machine's noise only ever adds time; the medians are shown too), in two
//    settings of the allocator:
//    - warm memory, the figure the goal is set on: large blocks come from the heap, whose pages
//      stay in place from one run to the next, so that both sides are timed on their work alone;
//    - fresh memory, as a press gets it: every block of a megabyte or more is a new mapping whose
//      pages the system supplies as they are first written (page faults, counted). Their cost
//      depends on the machine far more than the work does: under a hypervisor it can reach tens
//      of microseconds a page, and then outweighs the encoding many times.
//    Memory: each variant once in a fresh child process (this program with --child), which reads
//    its own peak resident size (VmHWM) before and after; the growth is set against the file's
//    size.
// 2. Responsiveness: the account page submits a 64 MiB picture to the local endpoint (tools/, run
//    as its own process) while a 5 ms timer on the UI thread records the longest gap between its
//    ticks, from the press to the logged status.
// 3. End to end: the same press-to-status time against curl posting the same body to the same
//    endpoint (a process started and waited for each time).

#include "app/my_app.h"
#include "runtime/console_log.h"
#include "runtime/regular_file.h"
#include "runtime/worker.h"
#include "signup/endpoint.h"
#include "signup/https/https_exchange.h"
#include "signup/picture_text.h"
#include "signup/wire/form_encoding.h"
#include "support/app_fixture.h"
#include "support/endpoint_process.h"
#include "support/peak_in_child.h"
#include "toolkit/app_window.h"
#include "toolkit/application.h"
#include "toolkit/image_picker.h"
#include "toolkit/page_stack.h"
#include "toolkit/picture_view.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtConcurrent>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/resource.h>

namespace {

constexpr qsizetype MiB = 1024 * 1024;
constexpr double kPipelineTimeGoal = 1.0;
constexpr double kPipelineMemoryGoal = 1.45;
constexpr double kStallGoalMs = 50.0;
constexpr double kEndToEndGoal = 1.15;
constexpr int kSubmissionRuns = 7;

const QString kEmail = QStringLiteral("bench@example.org");
const QString kPassword = QStringLiteral("bench password");

bool writeRandomFile(const QString &path, qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator(seed).fillRange(reinterpret_cast<quint32 *>(bytes.data()),
                                     size / qsizetype(sizeof(quint32)));
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == size;
}

QByteArray readWhole(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What a press runs before the request goes out: the file's Base64 (on a worker, awaited here)
// and the form body made of it, as inscription makes it.
QByteArray pipeline(const QString &path)
{
    QByteArray text = QCoro::waitFor(signup::readFileBase64(path));
    return signup::signupBodyInPlace(kEmail, kPassword, std::move(text));
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double msSince(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

void printRatio(const char *what, double value, double goal, const char *unit = "x")
{
    std::printf("ratio %-30s %7.2f%s   goal <= %.2f%s   %s\n", what, value, unit, goal, unit,
                value <= goal ? "met" : "MISSED");
    std::fflush(stdout);
}

// The child: one variant on the file, then "<peak before KiB> <peak after KiB> <bytes made>".
int child(const QString &variant, const QString &path)
{
    if (variant == QLatin1String("pipeline")) {
        // The file workers' thread started first: its stack and state, about 0.3 MiB once per
        // process, are not the picture's.
        QtConcurrent::run(runtime::fileWorkPool(), [] {}).waitForFinished();
    }
    return proc::measurePeak([&] {
        const qsizetype made = variant == QLatin1String("pipeline")
            ? pipeline(path).size()
            : readWhole(path).toBase64().size();
        return made > 0 ? QStringList { QString::number(made) } : QStringList();
    });
}

// Peak resident growth of one variant in a fresh process, in KiB; -1 on failure.
qint64 peakGrowthKiB(const QString &variant, const QString &path)
{
    return proc::peakInChild({ QStringLiteral("--child"), variant, path }).addedKiB;
}

double fastest(const std::vector<double> &values)
{
    return *std::min_element(values.begin(), values.end());
}

// How the allocator hands out large blocks to the runs that follow (glibc; elsewhere as it is).
enum class Memory { Warm, Fresh };

void useMemory(Memory memory)
{
#ifdef __GLIBC__
    // Warm: every block from the heap, which keeps what is freed. Fresh: from a megabyte on, each
    // block is a mapping of its own, given back to the system when freed.
    const int threshold = memory == Memory::Warm ? 1 << 30 : 1 << 20;
    mallopt(M_MMAP_THRESHOLD, threshold);
    mallopt(M_TRIM_THRESHOLD, threshold);
    if (memory == Memory::Fresh)
        malloc_trim(0);
#else
    Q_UNUSED(memory);
#endif
}

// Page faults of this process so far, its threads' included.
long pageFaults()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

struct Timing
{
    std::vector<double> baseline, whole, read, body;
    // Page faults of each run.
    std::vector<double> baselineFaults, pipelineFaults;
};

// toBase64() and the pipeline, alternating, after one untimed run of each in the same memory.
std::optional<Timing> timeRuns(const QString &path, const QByteArray &bytes, int runs)
{
    if (bytes.toBase64().isEmpty() || pipeline(path).isEmpty())
        return std::nullopt;
    Timing timing;
    for (int run = 0; run < runs; ++run) {
        long faults = pageFaults();
        QElapsedTimer timer;
        timer.start();
        qsizetype made = bytes.toBase64().size();
        timing.baseline.push_back(msSince(timer));
        timing.baselineFaults.push_back(double(pageFaults() - faults));

        faults = pageFaults();
        timer.restart();
        QByteArray text = QCoro::waitFor(signup::readFileBase64(path));
        const double readMs = msSince(timer);
        made -= signup::signupBodyInPlace(kEmail, kPassword, std::move(text)).size();
        timing.whole.push_back(msSince(timer));
        timing.pipelineFaults.push_back(double(pageFaults() - faults));
        timing.read.push_back(readMs);
        timing.body.push_back(timing.whole.back() - readMs);
        if (made >= 0)
            return std::nullopt;
    }
    return timing;
}

bool benchPipeline(const QTemporaryDir &dir)
{
    std::printf(
        "\n-- Pipeline: readFileBase64 + signupBodyInPlace against toBase64() on bytes in memory\n"
        "   times in ms, fastest / median of the runs (the two alternating); page faults of a run\n"
        "   (median); peak+ in MiB\n");
    std::printf("%8s %6s %5s %16s %16s %11s %8s %17s\n", "picture", "memory", "runs", "toBase64",
                "pipeline", "(read+b64)", "(body)", "faults b64/pipe");
    struct Size
    {
        qsizetype bytes;
        int warmRuns;
        int freshRuns;
    };
    for (const Size size :
         { Size { 1 * MiB, 51, 21 }, Size { 16 * MiB, 21, 9 }, Size { 64 * MiB, 9, 5 } }) {
        const QString path = dir.filePath(QStringLiteral("picture-%1.bin").arg(size.bytes));
        if (!writeRandomFile(path, size.bytes, quint32(size.bytes))) {
            std::printf("cannot write %s\n", qPrintable(path));
            return false;
        }
        const QByteArray bytes = readWhole(path);
        // Checked once: the worker thread and the page cache warm up as well.
        if (pipeline(path) != signup::signupBody(kEmail, kPassword, bytes.toBase64())) {
            std::printf("the pipeline's body is not the expected one\n");
            return false;
        }

        std::optional<Timing> timings[2];
        // Fresh first: the warm runs leave free blocks in the heap that later requests would take
        // before any new mapping.
        for (const Memory memory : { Memory::Fresh, Memory::Warm }) {
            useMemory(memory);
            const bool warm = memory == Memory::Warm;
            std::optional<Timing> &timing = timings[warm ? 0 : 1];
            timing = timeRuns(path, bytes, warm ? size.warmRuns : size.freshRuns);
            if (!timing) {
                std::printf("a run failed\n");
                return false;
            }
            std::printf("%5lld MiB %6s %5d %7.1f / %6.1f %7.1f / %6.1f %11.1f %8.1f %8.0f /%7.0f\n",
                        qlonglong(size.bytes / MiB), warm ? "warm" : "fresh",
                        int(timing->whole.size()), fastest(timing->baseline),
                        median(timing->baseline), fastest(timing->whole), median(timing->whole),
                        median(timing->read), median(timing->body), median(timing->baselineFaults),
                        median(timing->pipelineFaults));
        }
        useMemory(Memory::Fresh);

        const qint64 pipelineKiB = peakGrowthKiB(QStringLiteral("pipeline"), path);
        const qint64 baselineKiB = peakGrowthKiB(QStringLiteral("base64"), path);
        if (pipelineKiB < 0 || baselineKiB < 0) {
            std::printf("a child measurement failed\n");
            return false;
        }
        const Timing &warm = *timings[0];
        const Timing &fresh = *timings[1];
        const double timeRatio = fastest(warm.whole) / fastest(warm.baseline);
        const double memoryRatio = double(pipelineKiB) * 1024 / double(size.bytes);
        std::printf(
            "   %lld MiB: time x%.2f of toBase64() (medians: x%.2f; in fresh memory: x%.2f, "
            "medians x%.2f); peak +%.1f MiB, x%.2f of the file (toBase64() with its read: "
            "+%.1f MiB, x%.2f)\n",
            qlonglong(size.bytes / MiB), timeRatio, median(warm.whole) / median(warm.baseline),
            fastest(fresh.whole) / fastest(fresh.baseline),
            median(fresh.whole) / median(fresh.baseline), double(pipelineKiB) / 1024, memoryRatio,
            double(baselineKiB) / 1024, double(baselineKiB) * 1024 / double(size.bytes));
        char name[64];
        std::snprintf(name, sizeof name, "pipeline time %lldMiB/toBase64",
                      qlonglong(size.bytes / MiB));
        printRatio(name, timeRatio, kPipelineTimeGoal);
        std::snprintf(name, sizeof name, "pipeline peak %lldMiB/file", qlonglong(size.bytes / MiB));
        printRatio(name, memoryRatio, kPipelineMemoryGoal);
    }
    return true;
}

// Runs the event loop until done() holds (checked whenever the loop wakes for a log entry or the
// page's signals) or timeoutMs passed; false on time-out.
bool runUntil(const std::function<bool()> &done, QEventLoop &loop, int timeoutMs)
{
    if (done())
        return true;
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    timeout.start(timeoutMs);
    while (!done() && timeout.isActive())
        loop.exec();
    return done();
}

// The longest gap between the ticks of a 5 ms timer on the calling thread while it runs.
class StallProbe
{
public:
    StallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }

    void start()
    {
        m_worstNs = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }

    double stopMs()
    {
        tick();
        m_timer.stop();
        return double(m_worstNs) / 1e6;
    }

private:
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        m_worstNs = std::max(m_worstNs, now - m_last);
        m_last = now;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_worstNs = 0;
};

struct Submission
{
    bool ok = false;
    double ms = 0;
    double worstStallMs = 0;
    QStringList log;
};

// The account page as the application shows it, with its picker answering with one file, and
// the exchange linked in, to endpoint.
class Page
{
public:
    Page(const QString &picture, const signup::Endpoint &endpoint)
        : m_window(MyApp(services(picture, endpoint)))
    {
        m_window.pages()->setAnimated(false);
        m_window.show();
    }

    bool pick()
    {
        m_window.findChild<QToolButton *>(QStringLiteral("cameraButton"))->click();
        // The preview tries to decode the file off the UI thread (random bytes: it fails); the
        // measurements start once it is done.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &m_loop, &QEventLoop::quit);
        poll.start(10);
        return runUntil(
            [this] {
                const auto *preview =
                    m_window.findChild<toolkit::PictureView *>(QStringLiteral("previewPicture"));
                return preview && !preview->path().isEmpty() && !preview->isLoading();
            },
            m_loop, 30000);
    }

    Submission submit(StallProbe *probe)
    {
        m_window.findChild<QLineEdit *>(QStringLiteral("emailField"))->setText(kEmail);
        m_window.findChild<QLineEdit *>(QStringLiteral("passwordField"))->setText(kPassword);
        m_log.clear();
        // Ended by the status (a number) or by anything else after the length that is not the
        // parsed answer (an error).
        const auto ended = [this] {
            return !m_log.isEmpty()
                && (m_log.last() == QLatin1String("200")
                    || (m_log.size() >= 2 && !m_log.last().startsWith(QLatin1Char('{'))));
        };
        Submission result;
        QElapsedTimer timer;
        if (probe)
            probe->start();
        timer.start();
        m_window.findChild<QPushButton *>(QStringLiteral("primaryButton"))->click();
        const bool ended_ = runUntil(ended, m_loop, 300000);
        result.ms = msSince(timer);
        if (probe)
            result.worstStallMs = probe->stopMs();
        result.log = m_log;
        result.ok = ended_ && m_log.size() == 3 && m_log.last() == QLatin1String("200");
        return result;
    }

private:
    Services services(const QString &picture, const signup::Endpoint &endpoint)
    {
        m_picker.path = picture;
        Services services;
        services.console = runtime::Console([this](const QString &text) {
            m_log.append(text);
            m_loop.quit();
        });
        services.picker = borrowed(m_picker);
        services.exchange =
            std::make_shared<signup::HttpsExchange>(endpoint, runtime::fileWorkPool());
        return services;
    }

    FixedPicker m_picker;
    QEventLoop m_loop;
    QStringList m_log;
    toolkit::AppWindow m_window;
};

// curl posting body (a file) to the endpoint; its wall time from start to exit, or -1.
double curlPost(const QString &body, const QString &caFile, quint16 port)
{
    QProcess curl;
    curl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    curl.start(QStringLiteral("curl"),
               { QStringLiteral("-sS"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                 QStringLiteral("-w"), QStringLiteral("%{http_code}"), QStringLiteral("--cacert"),
                 caFile, QStringLiteral("--data-binary"), QLatin1Char('@') + body,
                 QStringLiteral("-H"),
                 QStringLiteral("content-type: application/x-www-form-urlencoded; charset=utf-8"),
                 QStringLiteral("https://127.0.0.1:%1/signup.php").arg(port) });
    if (!curl.waitForFinished(300000) || curl.exitCode() != 0)
        return -1;
    const double ms = msSince(timer);
    return curl.readAllStandardOutput() == "200" ? ms : -1;
}

bool benchSubmission(const QTemporaryDir &dir)
{
    const QString certificates = dir.filePath(QStringLiteral("certs"));
    if (QProcess::execute(QStringLiteral("bash"),
                          { QStringLiteral(KORVADEL_CERTS_SCRIPT), certificates })
        != 0) {
        std::printf("scripts/certs.sh failed\n");
        return false;
    }
    const QString caFile = certificates + QStringLiteral("/ca.pem");
    EndpointProcess endpoint;
    if (!endpoint.start(certificates + QStringLiteral("/server.pem"),
                        certificates + QStringLiteral("/server.key"))) {
        std::printf("the local endpoint did not start\n");
        return false;
    }
    const signup::Endpoint signupEndpoint { endpoint.host(), caFile };

    const QString picture = dir.filePath(QStringLiteral("picture-%1.bin").arg(64 * MiB));
    const QString body = dir.filePath(QStringLiteral("body.form"));
    {
        const QByteArray form = pipeline(picture);
        QFile file(body);
        if (form.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(form) != form.size())
            return false;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty()) {
        std::printf("curl is missing\n");
        return false;
    }

    Page page(picture, signupEndpoint);
    if (!page.pick()) {
        std::printf("the picture was not picked\n");
        return false;
    }
    StallProbe probe;
    {
        // The probe's own floor: the same timer on an idle loop.
        QEventLoop idle;
        QTimer::singleShot(1000, &idle, &QEventLoop::quit);
        probe.start();
        idle.exec();
    }
    const double idleStallMs = probe.stopMs();

    // Untimed first round: TLS set-up, certificates, the endpoint's first large body.
    const Submission warmUp = page.submit(nullptr);
    if (!warmUp.ok || curlPost(body, caFile, endpoint.port()) < 0) {
        std::printf("the first submission failed: %s\n", qPrintable(warmUp.log.join(u" | ")));
        return false;
    }
    std::vector<double> app, curl, stalls, probedMs;
    for (int run = 0; run < kSubmissionRuns; ++run) {
        const Submission plain = page.submit(nullptr);
        const double curlMs = curlPost(body, caFile, endpoint.port());
        const Submission probed = page.submit(&probe);
        if (!plain.ok || !probed.ok || curlMs < 0) {
            std::printf("a submission failed: %s | %s\n", qPrintable(plain.log.join(u" | ")),
                        qPrintable(probed.log.join(u" | ")));
            return false;
        }
        app.push_back(plain.ms);
        curl.push_back(curlMs);
        stalls.push_back(probed.worstStallMs);
        probedMs.push_back(probed.ms);
    }

    std::printf("\n-- Submission of a %lld MiB picture to the local endpoint over loopback TLS "
                "(%d runs; body %lld bytes)\n",
                qlonglong(64), kSubmissionRuns, qlonglong(QFile(body).size()));
    std::printf("press to status 200, median   %8.1f ms  [%.1f .. %.1f]\n", median(app),
                *std::min_element(app.begin(), app.end()),
                *std::max_element(app.begin(), app.end()));
    std::printf("curl posting the body, median %8.1f ms  [%.1f .. %.1f]\n", median(curl),
                *std::min_element(curl.begin(), curl.end()),
                *std::max_element(curl.begin(), curl.end()));
    std::printf("UI thread, longest gap between 5 ms ticks: median %.1f ms, worst %.1f ms "
                "(press to status: %.1f ms; idle loop: %.1f ms)\n",
                median(stalls), *std::max_element(stalls.begin(), stalls.end()), median(probedMs),
                idleStallMs);
    printRatio("UI stall ms (median of runs)", median(stalls), kStallGoalMs, " ms");
    printRatio("submission/curl 64MiB", median(app) / median(curl), kEndToEndGoal);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
#ifdef __GLIBC__
    // One heap for every thread, the file workers' included: a worker's own heap cannot hold a
    // block as large as a 64 MiB picture's text, which would then always be a fresh mapping.
    mallopt(M_ARENA_MAX, 1);
#endif
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    toolkit::Application app(argc, argv, runtime::Console());

    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == QLatin1String("--child"))
        return child(args[2], args[3]);

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::printf("no temporary folder\n");
        return 1;
    }
    std::printf("Sign-up submission: pictures of random bytes in %s\n", qPrintable(dir.path()));
    // --pipeline: the first part alone.
    if (!benchPipeline(dir)
        || (!args.contains(QLatin1String("--pipeline")) && !benchSubmission(dir)))
        return 1;
    return 0;
}
