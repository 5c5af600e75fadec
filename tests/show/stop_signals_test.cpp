// Signals and Ctrl+C end the real program as Esc does: run headless on a
// pseudo-terminal (standard input and error on the terminal, standard
// output and the frame trace in one file), a signal sent once the show has
// put the terminal in raw mode, then its exit status, its last line, the
// fade, the time it took and the terminal's mode afterwards.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "stream_fixtures.h"
#include "support/process.h"

using namespace vela;
using namespace vela::testing_support;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The program on a pseudo-terminal of its own, as its controlling terminal.
class TerminalRun {
public:
    TerminalRun(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::pair<std::string, std::string>>& extraEnv) {
        fs::copy_file(VELA_PAK_PATH, dir_.file("vela.pak"));
        outPath_ = dir_.file("out.txt");
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        const std::string slaveName = ptsname(master_);
        // Kept open here too, so the terminal outlives the program and its
        // settings can be read after it ended.
        fcntl(master_, F_SETFD, FD_CLOEXEC);
        slave_ = open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave_ < 0 || tcgetattr(slave_, &before_) != 0) return;
        const int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        pid_ = fork();
        if (pid_ == 0) {
            setsid();
            const int tty = open(slaveName.c_str(), O_RDWR);
            if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0) _exit(126);
            dup2(tty, 0);
            dup2(out, 1);
            dup2(tty, 2);
            if (chdir(dir_.path().c_str()) != 0) _exit(126);
            // As a shell starts a job in the foreground, whatever this test
            // program was started with.
            for (int number : {SIGINT, SIGTERM, SIGHUP}) std::signal(number, SIG_DFL);
            setenv("VELA_HOST", "headless", 1);
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            setenv("VELA_TRACE", outPath_.c_str(), 1);
            for (const auto& [name, value] : extraEnv) setenv(name.c_str(), value.c_str(), 1);
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(out);
    }

    ~TerminalRun() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (slave_ >= 0) close(slave_);
        if (master_ >= 0) close(master_);
    }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Keys typed on the terminal.
    void type(const std::string& text) {
        if (write(master_, text.data(), text.size()) < 0) ADD_FAILURE() << "cannot type";
    }

    // Waits (reading what the program writes to the terminal) until `done`
    // holds; false after `seconds`.
    bool waitUntil(const std::function<bool()>& done, double seconds) {
        const auto start = Clock::now();
        while (!done()) {
            if (secondsSince(start) > seconds || ended()) return done();
            drain(10);
        }
        return true;
    }

    bool raw() const {
        termios now{};
        return tcgetattr(slave_, &now) == 0 && (now.c_lflag & ICANON) == 0 && (now.c_lflag & ECHO) == 0;
    }
    // The terminal's mode is what it was before the program started.
    bool restored() const {
        termios now{};
        if (tcgetattr(slave_, &now) != 0) return false;
        const tcflag_t mode = ICANON | ECHO | ISIG;
        return (now.c_lflag & mode) == (before_.c_lflag & mode) && now.c_cc[VMIN] == before_.c_cc[VMIN];
    }

    const std::string& terminalText() const { return terminal_; }

    bool ended() {
        if (ended_) return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            ended_ = true;
            status_ = status;
        }
        return ended_;
    }
    // Waits for the end; false (and the program killed) after `seconds`.
    bool waitEnd(double seconds) { return waitUntil([this] { return ended(); }, seconds); }
    int status() const { return status_; }

    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::istringstream in(slurp(outPath_));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    std::string output() const { return slurp(outPath_); }
    // Lines of fade frames (with a volume) so far.
    size_t fadeFrames() const {
        size_t n = 0;
        for (const std::string& line : lines()) n += line.rfind("frame ", 0) == 0 && line.find(" volume ") != std::string::npos;
        return n;
    }

private:
    void drain(int milliseconds) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, milliseconds) > 0 && (p.revents & POLLIN)) {
            char buffer[512];
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n > 0) terminal_.append(buffer, static_cast<size_t>(n));
        }
    }

    TempDir dir_;
    std::string outPath_;
    int master_ = -1, slave_ = -1;
    termios before_{};
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = -1;
    std::string terminal_;
};

// Load and set-up on a loaded machine take their time; the fade takes about
// a second; the slack is generous on purpose.
constexpr double kStartSeconds = 60;
constexpr double kEndSeconds = 6;

// Starts the program, answers the sound set-up screen with the silent
// device and waits until the show has put the terminal in raw mode.
bool startShow(TerminalRun& run) {
    if (!run.started()) return false;
    if (!run.waitUntil([&] { return run.terminalText().find("Esc to leave") != std::string::npos; }, kStartSeconds))
        return false;
    run.type("0\n");
    return run.waitUntil([&] { return run.raw(); }, kStartSeconds);
}

struct StopCase {
    const char* what;
    int signal;      // 0: Ctrl+C typed on the terminal
    bool endPart;    // started at the end part
    int status;
    const char* lastLine;
    const char* fadeScene;
};

const StopCase kStops[] = {
    {"SIGTERM in the show", SIGTERM, false, 1, "User aborted.", "scene 1"},
    {"SIGINT in the show", SIGINT, false, 1, "User aborted.", "scene 1"},
    {"SIGHUP in the show", SIGHUP, false, 1, "User aborted.", "scene 1"},
    {"Ctrl+C in the show", 0, false, 1, "User aborted.", "scene 1"},
    {"SIGTERM in the end part", SIGTERM, true, 0, "mode text", "scene end"},
    {"Ctrl+C in the end part", 0, true, 0, "mode text", "scene end"},
};

class StopRequest : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopRequest, EndsAsEscDoes) {
    const StopCase& c = GetParam();
    std::vector<std::pair<std::string, std::string>> env;
    if (c.endPart) env.push_back({"VELA_START_ORDER", "44"});
    TerminalRun run(VELA_PATH, {}, env);
    ASSERT_TRUE(startShow(run)) << run.terminalText();
    // Some frames first, so that there is a show to fade.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_FALSE(run.ended());
    const auto sent = Clock::now();
    if (c.signal)
        kill(run.pid(), c.signal);
    else
        run.type("\x03");
    ASSERT_TRUE(run.waitEnd(kEndSeconds)) << "still running " << kEndSeconds << " s after the request";
    const double took = secondsSince(sent);

    ASSERT_TRUE(WIFEXITED(run.status())) << "ended by signal " << WTERMSIG(run.status());
    EXPECT_EQ(WEXITSTATUS(run.status()), c.status);
    const std::vector<std::string> lines = run.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.lastLine);
    // The whole fade: 64 frames, the last at volume 0.
    EXPECT_EQ(run.fadeFrames(), 64u);
    std::string lastFrame;
    for (const std::string& line : lines)
        if (line.rfind("frame ", 0) == 0) lastFrame = line;
    EXPECT_NE(lastFrame.find(std::string(c.fadeScene) + " volume 0"), std::string::npos) << lastFrame;
    EXPECT_TRUE(run.restored());
    EXPECT_LT(took, kEndSeconds);
    RecordProperty("seconds", std::to_string(took));
}

INSTANTIATE_TEST_SUITE_P(Signals, StopRequest, ::testing::ValuesIn(kStops), [](const auto& info) {
    std::string name = info.param.what;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

TEST(StopRequest, SecondSignalDuringTheFadeEndsAtOnce) {
    TerminalRun run(VELA_PATH, {}, {});
    ASSERT_TRUE(startShow(run)) << run.terminalText();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(run.pid(), SIGTERM);
    ASSERT_TRUE(run.waitUntil([&] { return run.fadeFrames() > 0; }, kEndSeconds));
    const auto sent = Clock::now();
    kill(run.pid(), SIGTERM);
    ASSERT_TRUE(run.waitEnd(kEndSeconds));
    const double took = secondsSince(sent);

    // Ended by the signal itself, the fade cut short, text mode back, the
    // terminal as it was.
    ASSERT_TRUE(WIFSIGNALED(run.status()));
    EXPECT_EQ(WTERMSIG(run.status()), SIGTERM);
    EXPECT_LT(run.fadeFrames(), 64u);
    EXPECT_EQ(run.lines().back(), "mode text");
    EXPECT_EQ(run.output().find("User aborted."), std::string::npos);
    EXPECT_TRUE(run.restored());
    EXPECT_LT(took, kEndSeconds);
}

TEST(StopRequest, SignalOnTheSetUpScreenLeavesItAsEscDoes) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        TerminalRun run(VELA_PATH, {"x"}, {});
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(run.waitUntil([&] { return run.terminalText().find("Esc to leave") != std::string::npos; },
                                  kStartSeconds));
        const auto sent = Clock::now();
        kill(run.pid(), signal);
        ASSERT_TRUE(run.waitEnd(kEndSeconds));
        EXPECT_LT(secondsSince(sent), kEndSeconds);
        ASSERT_TRUE(WIFEXITED(run.status()));
        EXPECT_EQ(WEXITSTATUS(run.status()), 1);
        EXPECT_EQ(run.output(), "");  // nothing on standard output
        EXPECT_TRUE(run.restored());
    }
}

}  // namespace
