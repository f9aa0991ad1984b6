// Start-up: time from process start to the first painted frame of the account page, and the
// resident size at that frame, against the same page written as a plain Qt form (plain_form.cpp:
// the same widgets in plain layouts, no state layer, no network library, no window icon) and
// against a bare Qt Widgets window of the same size.
//
// Each program is started fresh, alternately, many times; the time runs from just before the
// spawn to the moment this driver reads the line the child prints at its first frame (which
// carries the child's VmRSS). Medians are compared. The children run under X (Xvfb in
// scripts/bench.sh) when DISPLAY is set, else on the offscreen platform.
//
// With --wine DIR, the children are the same programs built for Windows in DIR, started under
// Wine (scripts/windows.sh --startup): each time then holds Wine's own start as well, the same
// for all, so that only the ratios say something, and the memory is the working set.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWarmUpRuns = 2;
constexpr int kDefaultRuns = 21;
constexpr int kFrameTimeoutMs = 30000;
// Against the plain form: what the application adds to the page's own widgets.
constexpr double kPlainTimeGoal = 1.05;
constexpr double kPlainMemoryGoal = 1.05;

struct Sample
{
    double ms;
    long long rssKiB;
};

struct Program
{
    const char *label;
    std::string path;
    const char *argument; // or nullptr
    std::vector<Sample> samples;
};

// The program that starts the children under Wine, when they are Windows programs.
const char *launcher = nullptr;

// One start of the program: spawn, wait for its "frame <KiB>" line, then for its exit.
std::optional<Sample> runOnce(const Program &program)
{
    const std::string &path = program.path;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);

    char *direct[] = { const_cast<char *>(path.c_str()), const_cast<char *>(program.argument),
                       nullptr };
    char *underWine[] = { const_cast<char *>(launcher), const_cast<char *>(path.c_str()),
                          const_cast<char *>(program.argument), nullptr };
    char **argv = launcher ? underWine : direct;
    pid_t pid = 0;
    const Clock::time_point start = Clock::now();
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        std::fprintf(stderr, "cannot start %s: %s\n", path.c_str(), std::strerror(spawned));
        return std::nullopt;
    }

    std::string line;
    std::optional<Sample> sample;
    for (;;) {
        pollfd fd { pipeFds[0], POLLIN, 0 };
        if (poll(&fd, 1, kFrameTimeoutMs) <= 0) {
            std::fprintf(stderr, "%s: no frame within %d ms\n", path.c_str(), kFrameTimeoutMs);
            kill(pid, SIGKILL);
            break;
        }
        char buffer[256];
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0) {
            std::fprintf(stderr, "%s: ended without a frame\n", path.c_str());
            break;
        }
        line.append(buffer, std::size_t(n));
        if (line.find('\n') != std::string::npos) {
            const double ms =
                std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            long long kib = -1;
            if (std::sscanf(line.c_str(), "frame %lld", &kib) == 1 && kib > 0)
                sample = Sample { ms, kib };
            else
                std::fprintf(stderr, "%s: unexpected line %s", path.c_str(), line.c_str());
            break;
        }
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return sample;
}

template<typename T> T median(std::vector<T> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::vector<double> times(const Program &program)
{
    std::vector<double> result;
    for (const Sample &s : program.samples)
        result.push_back(s.ms);
    return result;
}

std::vector<double> residentMiB(const Program &program)
{
    std::vector<double> result;
    for (const Sample &s : program.samples)
        result.push_back(double(s.rssKiB) / 1024.0);
    return result;
}

void printRow(const Program &program)
{
    const std::vector<double> t = times(program);
    const std::vector<double> m = residentMiB(program);
    std::printf("%-22s %8.1f ms  [%6.1f .. %6.1f]   %7.1f MiB  [%5.1f .. %5.1f]\n", program.label,
                median(t), *std::min_element(t.begin(), t.end()),
                *std::max_element(t.begin(), t.end()), median(m),
                *std::min_element(m.begin(), m.end()), *std::max_element(m.begin(), m.end()));
}

void printRatio(const char *what, double ratio, double goal)
{
    std::printf("ratio %-26s %5.2fx   goal <= %.2fx   %s\n", what, ratio, goal,
                ratio <= goal ? "met" : "MISSED");
}

// A ratio that the table shows for reference, with no goal of its own.
void printReference(const char *what, double ratio)
{
    std::printf("ratio %-26s %5.2fx   (reference)\n", what, ratio);
}

} // namespace

int main(int argc, char **argv)
{
    int runs = kDefaultRuns;
    std::filesystem::path dir = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    std::string suffix;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--runs") == 0) {
            runs = std::max(1, std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--wine") == 0) {
            launcher = "wine";
            dir = argv[i + 1];
            suffix = ".exe";
        }
    }

    const char *display = std::getenv("DISPLAY");
    const char *platform = std::getenv("QT_QPA_PLATFORM");
    if (launcher) {
        // Windows' own platform, on Wine's display.
        unsetenv("QT_QPA_PLATFORM");
        platform = "windows, under Wine";
    } else if (!platform || !*platform) {
        platform = display && *display ? "xcb" : "offscreen";
        setenv("QT_QPA_PLATFORM", platform, 1);
    }

    const auto at = [&](const char *name) { return (dir / (name + suffix)).string(); };
    Program bare { "bare Qt window", at("bare_window"), nullptr, {} };
    Program app { "korVadel account page", at("bench_startup_app"), nullptr, {} };
    Program plain { "plain Qt form", at("plain_form"), nullptr, {} };
    // Not a goal: shows how much of the difference is Qt's font set-up, which the first line of
    // text on any page costs.
    Program text { "bare window + 1 label", at("bare_window"), "--text", {} };

    std::printf("Start-up to the first painted frame: %d runs of each, in turn, platform %s", runs,
                platform);
    if (display && (launcher || std::strcmp(platform, "xcb") == 0))
        std::printf(" on DISPLAY %s", display);
    std::printf("\n");
    std::fflush(stdout);

    Program *programs[] = { &bare, &app, &plain, &text };
    constexpr int count = int(std::size(programs));
    for (int i = 0; i < kWarmUpRuns + runs; ++i) {
        // Rotate the order, so that none always follows the same other.
        for (int k = 0; k < count; ++k) {
            Program &program = *programs[(i + k) % count];
            const std::optional<Sample> sample = runOnce(program);
            if (!sample)
                return 1;
            if (i >= kWarmUpRuns)
                program.samples.push_back(*sample);
        }
    }

    std::printf("%-22s %8s     %-18s  %11s\n", "", "median", "[min .. max]", "VmRSS median");
    for (const Program *program : programs)
        printRow(*program);
    printRatio("start-up time app/plain", median(times(app)) / median(times(plain)),
               kPlainTimeGoal);
    printRatio("start-up memory app/plain", median(residentMiB(app)) / median(residentMiB(plain)),
               kPlainMemoryGoal);
    // What Qt alone costs a window (its fonts above all): no goal, the plain form is the floor.
    printReference("start-up time app/bare", median(times(app)) / median(times(bare)));
    printReference("start-up memory app/bare",
                   median(residentMiB(app)) / median(residentMiB(bare)));
    std::printf("(for reference, not a goal) against the window with one label: time %.2fx, "
                "memory %.2fx\n",
                median(times(app)) / median(times(text)),
                median(residentMiB(app)) / median(residentMiB(text)));
    return 0;
}
