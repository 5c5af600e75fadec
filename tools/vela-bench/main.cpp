// vela-bench: the whole show as fast as the machine allows, on the simulated
// clock, timed per scene. The same code path as vela (start-up, frame loop,
// composition, presentation through the virtual card); the music is mixed
// but not played (or, with --no-sound, followed without mixing).
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/sound_kit.h"
#include "platform/trace.h"
#include "show_on_clock.h"

namespace {

using namespace vela;

// Carries the first run's start time, in nanoseconds, to the process that execv starts.
constexpr const char* kStartEnv = "VELA_BENCH_STARTED_NS";

// CLOCK_MONOTONIC is not moved by changes to the wall clock, so differences between readings are
// real elapsed time.
u64 monotonicNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<u64>(t.tv_sec) * 1'000'000'000ull + static_cast<u64>(t.tv_nsec);
}

// Printed to stdout for --help.
void usage(std::FILE* out) {
    std::fputs(
        "usage: vela-bench [options]   (in the folder that holds vela.pak)\n"
        "\n"
        "Plays the whole show on the simulated clock without pacing and prints, per\n"
        "scene, the frames drawn, milliseconds per frame (median, 99th percentile,\n"
        "worst) and frames per second; then the start-up time (process start to the\n"
        "first frame) and the peak memory.\n"
        "\n"
        "options:\n"
        "  --json              one JSON object instead of the table\n"
        "  --no-sound          follow the music without mixing it\n"
        "  --from ORDER        start the first tune at this order\n"
        "  --end-seconds N     how long the end part runs before Esc (default 10)\n"
        "  --fps N             retraces a second (default: the mode's refresh rate)\n"
        "  --adapter NAME      card profile (default vbe2)\n"
        "  --tc                the true-colour screen preference of vela_tc\n"
        "  -h, --help          this text\n",
        out);
}

struct Stats {
    u64 frames = 0;
    // The first three are milliseconds per frame; fps is frames per second of the summed frame
    // times.
    double median = 0, p99 = 0, worst = 0, fps = 0;  // milliseconds, frames a second
};

// Takes its samples by value, so sorting does not reorder the caller's per-scene lists.
Stats summarise(std::vector<double> ms) {
    Stats s;
    s.frames = ms.size();
    if (ms.empty()) return s;
    double total = 0;
    for (double v : ms) total += v;
    std::sort(ms.begin(), ms.end());
    // For an even count this is the upper of the two middle values, e.g. index 2 of 4.
    s.median = ms[ms.size() / 2];
    // Nearest-rank percentile: 100 samples give index 98, 1 sample gives index 0; the min keeps
    // the index inside the vector.
    const size_t at99 = static_cast<size_t>(std::ceil(0.99 * static_cast<double>(ms.size()))) - 1;
    s.p99 = ms[std::min(at99, ms.size() - 1)];
    s.worst = ms.back();
    // E.g. 3 frames totalling 30 ms give 100 frames a second; an all-zero total gives 0 rather
    // than dividing by zero.
    s.fps = total > 0 ? 1000.0 * static_cast<double>(ms.size()) / total : 0;
    return s;
}

// VmHWM of /proc/self/status, in KiB.
u64 peakMemoryKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    // strtoull skips the spaces after the label and stops at the " kB" suffix; a file without the
    // line gives 0.
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
    return 0;
}

// Accepts a number only if the whole text is one: "12x" and "" fail, and so do inf and nan.
bool parseNumber(const char* text, double& value) {
    char* rest = nullptr;
    value = std::strtod(text, &rest);
    return *text && !*rest && std::isfinite(value);
}

}  // namespace

int main(int argc, char** argv) {
    // Start-up is measured from before the program was loaded: the first run
    // notes the time and loads itself again.
    u64 started = 0;
    // Second run: the noted time is taken and the variable removed, so the show and its children
    // do not inherit it.
    if (const char* noted = std::getenv(kStartEnv)) {
        started = std::strtoull(noted, nullptr, 10);
        unsetenv(kStartEnv);
    } else {
        started = monotonicNs();
        setenv(kStartEnv, std::to_string(started).c_str(), 1);
        // On success execv does not return, and the new image inherits the variable just set.
        execv("/proc/self/exe", argv);
        unsetenv(kStartEnv);  // could not: measure from here
    }

    ClockRunOptions options;
    bool json = false, noSound = false;
    // When a value option's number fails to parse, control falls through to the error branch,
    // which names the option rather than the value.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        double number = 0;
        if (a == "-h" || a == "--help") {
            usage(stdout);
            return 0;
        } else if (a == "--json") {
            json = true;
        } else if (a == "--no-sound") {
            noSound = true;
        } else if (a == "--tc") {
            options.trueColour = true;
        } else if (a == "--adapter" && hasValue) {
            options.adapter = argv[++i];
        } else if (a == "--from" && hasValue && parseNumber(argv[++i], number) && number >= 0 && number == std::floor(number)) {
            options.fromOrder = static_cast<u32>(std::min(number, 1000.0));
        } else if (a == "--end-seconds" && hasValue && parseNumber(argv[++i], number)) {
            options.endSeconds = number;
        } else if (a == "--fps" && hasValue && parseNumber(argv[++i], number) && number > 0) {
            // Hertz to millihertz, e.g. 59.94 gives 59940; the clamp at 1e6 Hz keeps the product
            // within u32, and anything above 1000 Hz then fails the check.
            options.retraceRate = static_cast<u32>(std::lround(std::min(number, 1e6) * 1000.0));
        } else {
            std::fprintf(stderr, "vela-bench: cannot use \"%s\" here (see vela-bench --help)\n", a.c_str());
            return 2;
        }
    }
    const std::string problem = checkClockRunOptions(options);
    if (!problem.empty()) {
        std::fprintf(stderr, "vela-bench: %s\n", problem.c_str());
        return 2;
    }

    // The show's console lines go to standard error; standard output is the
    // report's.
    std::fflush(stdout);
    // stdout is flushed first so that nothing buffered lands on the wrong descriptor; the saved
    // copy is where the report is printed later.
    const int report = dup(STDOUT_FILENO);
    dup2(STDERR_FILENO, STDOUT_FILENO);

    // The clock runs without pacing, so the show goes as fast as the machine allows.
    SimulatedClock clock(options.retraceRate);
    soundMuteMixing(noSound);
    std::map<i32, std::vector<double>> perScene;
    std::vector<double> all;
    // Wall-clock nanoseconds: the latest retrace, the retrace taken as the previous frame's, and
    // the one before the first frame.
    u64 lastRetrace = 0, previousFrame = 0, firstFrame = 0;
    ClockRunHooks hooks;
    // Only the time is noted here; the sample itself is taken in the frame hook.
    hooks.retrace = [&](VideoCard&, const SimulatedClock&) { lastRetrace = monotonicNs(); };
    hooks.frame = [&](VideoCard&, const ShownFrame& f) {
        // A frame's time runs from the retrace before the previous frame to
        // the one before this: the previous frame's copy to the screen, this
        // one's composition, and the clock's step with its mixing.
        if (f.number == 1) {
            // The first frame gives no sample, so n frames yield n - 1 samples.
            firstFrame = lastRetrace;
        } else {
            // E.g. retraces at 5 000 000 ns and 21 000 000 ns give 16 ms; the sample is filed
            // under the scene of the frame just presented.
            const double ms = static_cast<double>(lastRetrace - previousFrame) / 1e6;
            perScene[f.scene].push_back(ms);
            all.push_back(ms);
        }
        previousFrame = lastRetrace;
    };
    const u64 runStart = monotonicNs();
    const int status = runShowOnClock(options, clock, hooks);
    const double wallSeconds = static_cast<double>(monotonicNs() - runStart) / 1e9;

    // The show's buffered lines are flushed to stderr before stdout is pointed back at the report.
    std::fflush(stdout);
    dup2(report, STDOUT_FILENO);
    close(report);
    // A failing show prints no report; its exit code becomes the tool's own.
    if (status != 0) {
        std::fprintf(stderr, "vela-bench: the show ended with exit code %d\n", status);
        return status;
    }

    // If no frame was seen, or its time is not after the start, start-up is shown as 0.
    const double startupMs = firstFrame > started ? static_cast<double>(firstFrame - started) / 1e6 : 0;
    const double peakMiB = static_cast<double>(peakMemoryKiB()) / 1024.0;
    const Stats total = summarise(all);
    if (json) {
        std::printf("{\"sound\": %s, \"scenes\": [", noSound ? "false" : "true");
        // Commas go between the scene objects only, keeping the JSON array valid.
        bool first = true;
        for (const auto& [scene, ms] : perScene) {
            const Stats s = summarise(ms);
            std::printf("%s\n  {\"scene\": \"%s\", \"frames\": %llu, \"median_ms\": %.4f, \"p99_ms\": %.4f, "
                        "\"worst_ms\": %.4f, \"fps\": %.1f}",
                        first ? "" : ",", sceneName(scene).c_str(), static_cast<unsigned long long>(s.frames),
                        s.median, s.p99, s.worst, s.fps);
            first = false;
        }
        // show_seconds is simulated time and wall_seconds the real time the run took.
        std::printf("],\n \"all\": {\"frames\": %llu, \"median_ms\": %.4f, \"p99_ms\": %.4f, \"worst_ms\": %.4f, "
                    "\"fps\": %.1f},\n \"startup_ms\": %.2f, \"peak_memory_mib\": %.1f, \"show_seconds\": %.3f, "
                    "\"wall_seconds\": %.3f}\n",
                    static_cast<unsigned long long>(total.frames), total.median, total.p99, total.worst, total.fps,
                    startupMs, peakMiB, clock.seconds(), wallSeconds);
        return 0;
    }
    std::printf("scene    frames   median ms   p99 ms   worst ms        fps\n");
    auto row = [](const std::string& name, const Stats& s) {
        std::printf("%-6s %8llu %11.4f %8.4f %10.4f %10.1f\n", name.c_str(), static_cast<unsigned long long>(s.frames),
                    s.median, s.p99, s.worst, s.fps);
    };
    // The map is ordered by scene number, so kTraceEndPart's row sits where its value sorts.
    for (const auto& [scene, ms] : perScene) row(sceneName(scene), summarise(ms));
    row("all", total);
    std::printf("start-up      %.1f ms (process start to the first frame)\n", startupMs);
    std::printf("peak memory   %.1f MiB\n", peakMiB);
    std::printf("sound         %s\n", noSound ? "followed, not mixed (--no-sound)" : "mixed, not played");
    // Simulated seconds against wall seconds show how much faster than real time the show ran.
    std::printf("show          %.1f s of show in %.2f s\n", clock.seconds(), wallSeconds);
    return 0;
}
