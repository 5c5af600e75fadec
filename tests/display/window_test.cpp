// The real SDL2 window under a private Xvfb: the presented frame shows in
// the window, scaled sharply to 4:3 at any size; closing the window is Esc;
// text mode closes it. Skips only when Xvfb is not installed.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "display_support.h"
#include "platform/keyboard.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vela {
namespace {

using testing_support::Machine;

std::string findProgram(const char* name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t at = 0;
    while (at <= dirs.size()) {
        size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        const std::string candidate = dirs.substr(at, end - at) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        at = end + 1;
    }
    return "";
}

// An Xvfb on a display number it picks itself (-displayfd), black root.
class Xvfb {
public:
    bool start(const std::string& program, std::string& error) {
        int fds[2];
        if (pipe(fds) != 0) return false;
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives the test
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execl(program.c_str(), program.c_str(), "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24",
                  "-nolisten", "tcp", "-br", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        pollfd p{fds[0], POLLIN, 0};
        std::string number;
        char c;
        while (poll(&p, 1, 15000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) {
            error = "Xvfb did not report a display number";
            return false;
        }
        display_ = ":" + number;
        return true;
    }
    ~Xvfb() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

Picture screenshot(Display* x) {
    const Window root = DefaultRootWindow(x);
    XWindowAttributes a;
    XGetWindowAttributes(x, root, &a);
    XImage* image = XGetImage(x, root, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    Picture p;
    p.width = a.width;
    p.height = a.height;
    p.pixels.resize(u64{p.width} * p.height);
    for (u32 y = 0; y < p.height; ++y)
        for (u32 x = 0; x < p.width; ++x) p.pixels[u64{y} * p.width + x] = XGetPixel(image, x, y) & 0xFFFFFF;
    XDestroyImage(image);
    return p;
}

// The top-level windows on the root (SDL's, when it is open).
std::vector<Window> topWindows(Display* x) {
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    std::vector<Window> mapped;
    XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &n);
    for (unsigned int i = 0; i < n; ++i) {
        XWindowAttributes a;
        if (XGetWindowAttributes(x, children[i], &a) && a.map_state == IsViewable) mapped.push_back(children[i]);
    }
    if (children) XFree(children);
    return mapped;
}

// Eight bars: black, red, green, blue, yellow, cyan, magenta, white.
constexpr u32 kBars[8] = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF, 0xFFFFFF};

// The top-level windows once their number is `count` (or after 5 s).
std::vector<Window> waitForWindows(Display* x, size_t count) {
    std::vector<Window> windows = topWindows(x);
    for (int i = 0; i < 500 && windows.size() != count; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        windows = topWindows(x);
    }
    return windows;
}

u32 frameColour(u32 x, u32 y) {
    // Pure bars in the top half, a grey ramp below.
    if (y < 120) return kBars[x / 40];
    const u32 v = x * 255 / 319;
    return makeColour(v, v, v);
}

void paintBars(MemImage& frame) {
    for (u32 y = 0; y < frame.height(); ++y)
        for (u32 x = 0; x < frame.width(); ++x) {
            const u32 c = frameColour(x, y);
            u8* p = frame.row(y) + 4 * x;
            p[0] = static_cast<u8>(blueOf(c));
            p[1] = static_cast<u8>(greenOf(c));
            p[2] = static_cast<u8>(redOf(c));
            p[3] = 0;
        }
}

void showFrames(Monitor& display, MemImage& frame, int count) {
    for (int i = 0; i < count; ++i) {
        display.presentFunction()(display, frame);
        keyWaiting();  // window events
    }
}

// The scenario runs in a child process: SDL and the X libraries it loads
// keep a few allocations to the end of the process, which are not ours.
void windowScenario(const std::string& xDisplay) {
    setenv("DISPLAY", xDisplay.c_str(), 1);
    unsetenv("SDL_VIDEODRIVER");
    std::string error;
    std::string why;
    ASSERT_TRUE(realDisplayAvailable(why)) << why;
    std::unique_ptr<Host> host = makeWindowHost(error);
    ASSERT_NE(host, nullptr) << error;
    resetKeyboard();

    Display* x = XOpenDisplay(xDisplay.c_str());
    ASSERT_NE(x, nullptr);
    {
        Machine machine(*findProfile("vbe2"), std::move(host));
        Monitor display(Bgrx32, 0);
        display.setMode(display.chooseMode(ScreenPreference::TrueColour), 0);
        ASSERT_EQ(display.screen.format, u32{Bgrx32});
        ASSERT_EQ(waitForWindows(x, 1).size(), 1u);
        MemImage frame;
        frame.createLike(display);
        paintBars(frame);
        showFrames(display, frame, 6);
        XSync(x, False);

        Window window = topWindows(x).front();
        XWindowAttributes a;
        XGetWindowAttributes(x, window, &a);
        EXPECT_EQ(a.width, 960);
        EXPECT_EQ(a.height, 720);
        Picture shot = screenshot(x);
        const std::string path = ::testing::TempDir() + "vela_window_screenshot.png";
        ASSERT_TRUE(writePicturePng(path, shot));
        std::printf("screenshot: %s\n", path.c_str());
        // 320 × 240 fills 960 × 720 three times over: every window pixel is
        // exactly its frame pixel.
        for (u32 y = 0; y < 720; y += 7)
            for (u32 px = 0; px < 960; px += 5)
                ASSERT_EQ(shot.at(a.x + px, a.y + y), frameColour(px / 3, y / 3)) << px << ", " << y;

        // The two-line 8-bit screen through the VGA planes: a new mode opens
        // a new window. At 640 × 480 each screen pixel is 2 × 1 window pixels.
        display.setMode(2, 0);
        ASSERT_EQ(display.screen.size, Point(320, 480));
        ASSERT_EQ(waitForWindows(x, 1).size(), 1u);
        window = topWindows(x).front();
        XResizeWindow(x, window, 640, 480);
        XSync(x, False);
        frame.createLike(display);
        paintBars(frame);
        showFrames(display, frame, 6);
        XSync(x, False);
        XGetWindowAttributes(x, window, &a);
        ASSERT_EQ(a.width, 640);
        shot = screenshot(x);
        ASSERT_TRUE(writePicturePng(::testing::TempDir() + "vela_window_two_line.png", shot));
        const Picture card = machine.card().picture();
        for (u32 y = 0; y < 480; y += 3)
            for (u32 px = 0; px < 640; px += 7)
                ASSERT_EQ(shot.at(a.x + px, a.y + y), card.at(px / 2, y)) << px << ", " << y;

        // A size no whole multiple fills: still 4:3 and centred, smoothed.
        XResizeWindow(x, window, 1000, 700);
        XSync(x, False);
        showFrames(display, frame, 6);
        XSync(x, False);
        XGetWindowAttributes(x, window, &a);
        ASSERT_EQ(a.width, 1000);
        shot = screenshot(x);
        ASSERT_TRUE(writePicturePng(::testing::TempDir() + "vela_window_resized.png", shot));
        const u32 w = 700 * 4 / 3, left = a.x + (1000 - w) / 2;
        EXPECT_EQ(shot.at(a.x + 5, a.y + 350), 0u);  // the bars at the sides are black
        EXPECT_EQ(shot.at(a.x + 994, a.y + 350), 0u);
        for (u32 bar = 1; bar < 8; ++bar)
            EXPECT_NE(shot.at(left + bar * w / 8 + w / 16, a.y + 100), 0u) << "bar " << bar;

        // Closing the window is Esc.
        Atom protocols = XInternAtom(x, "WM_PROTOCOLS", False);
        Atom close = XInternAtom(x, "WM_DELETE_WINDOW", False);
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = window;
        e.xclient.message_type = protocols;
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(close);
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(x, window, False, NoEventMask, &e);
        XSync(x, False);
        bool got = false;
        for (int i = 0; i < 200 && !got; ++i) {
            got = keyWaiting();
            if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(got);
        EXPECT_EQ(readKey(), 27u);

        // Text mode closes the window.
        display.release();
        XSync(x, False);
        EXPECT_TRUE(waitForWindows(x, 0).empty());
    }
    XCloseDisplay(x);
}

TEST(Window, ShowsThePresentedFrameUnderXvfb) {
    const std::string program = findProgram("Xvfb");
    if (program.empty()) GTEST_SKIP() << "Xvfb is not installed (the set-up installs it: package xvfb)";
    Xvfb server;
    std::string error;
    ASSERT_TRUE(server.start(program, error)) << error;
    std::fflush(stdout);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(120);  // a hung window system ends the child, not the suite
        windowScenario(server.display());
        std::fflush(stdout);
        // Straight out: no exit handlers, no leak report of SDL's leftovers.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << "the window scenario died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the window scenario failed (its messages are above)";
}

}  // namespace
}  // namespace vela
