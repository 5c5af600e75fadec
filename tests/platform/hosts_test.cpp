// Hosts and keyboard: capture settings and files, the key schedule and
// queue, the line filter, and the choice of host from the environment.
#include <gtest/gtest.h>
#include <png.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/host.h"
#include "platform/keyboard.h"
#include "platform/video_card.h"
#include "platform/virtual_pc.h"

namespace vela {
namespace {

// Installs its VirtualPC as the current machine for the test's lifetime and puts the previous one
// back on destruction.
struct Machine {
    VirtualPC pc;
    VirtualPC* previous;
    Machine(const CardProfile& profile, std::unique_ptr<Host> host) : pc(profile, std::move(host)) {
        // install returns the machine it replaces, which the destructor restores.
        previous = VirtualPC::install(&pc);
    }
    ~Machine() { VirtualPC::install(previous); }
};

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        // Recording whether the variable existed lets the destructor restore an unset variable as
        // unset, not as an empty one.
        had_ = old != nullptr;
        if (had_) old_ = old;
        // A null value means the variable is removed for the scope.
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_, old_;
    bool had_ = false;
};

TEST(Capture, FrameListSyntax) {
    CaptureSettings c;
    ASSERT_TRUE(c.parse("1,30,100-120,/60"));
    // Ranges are inclusive, and "/60" takes every 60th frame: 60 and 180 match but 61 does not.
    for (u64 n : {1, 30, 100, 110, 120, 60, 180}) EXPECT_TRUE(c.wanted(n)) << n;
    for (u64 n : {2, 29, 99, 121, 61}) EXPECT_FALSE(c.wanted(n)) << n;
    // Empty items, reversed or open ranges, a zero step and other separators are all refused.
    for (const char* bad : {"", "a", "5-3", "/0", "/", "1,,2", "3-", "-3", "1;2"}) EXPECT_FALSE(c.parse(bad)) << bad;
}

// Reads a PNG as RGB and packs each pixel into 0xRRGGBB, the form used for the card's picture.
bool readPng(const std::string& path, Picture& out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    std::vector<u8> bytes(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) return false;
    out.width = image.width;
    out.height = image.height;
    // Widening to u64 keeps width * height from overflowing 32 bits.
    out.pixels.resize(u64{out.width} * out.height);
    for (u64 i = 0; i < out.pixels.size(); ++i)
        out.pixels[i] = (u32{bytes[3 * i]} << 16) | (u32{bytes[3 * i + 1]} << 8) | bytes[3 * i + 2];
    return true;
}

TEST(Capture, HeadlessKeepsTheChosenPictures) {
    const std::string root = ::testing::TempDir() + "vela_capture_test";
    const std::string dir = root + "/nested";  // folders are made as needed
    // Clears what an earlier run may have left.
    std::filesystem::remove_all(root);
    ScopedEnv capture("VELA_CAPTURE", dir.c_str());
    // Only frames 2 and 4 may be written.
    ScopedEnv frames("VELA_CAPTURE_FRAMES", "2,4");
    Machine m(*findProfile("vbe2"), makeHeadlessHost(false));
    // Text mode retraces are no pictures.
    inPort(0x3DA);
    inPort(0x3DA);
    clearRealModeRegs();
    // VBE function 0x4F02 sets a mode; AX returns 0x004F on success.
    realModeRegs().eax = 0x4F02;
    realModeRegs().ebx = 0x4000 | 0x139;  // 320 × 240 × 32, linear
    realModeInterrupt(0x10);
    ASSERT_EQ(realModeRegs().ax(), 0x004F);
    u8* vram = m.pc.card().frameBuffer();
    // Pixels are stored blue, green, red, and the red byte here is the column.
    for (u32 i = 0; i < 320 * 240; ++i) {
        vram[4 * i] = static_cast<u8>(i);           // blue
        vram[4 * i + 1] = static_cast<u8>(i >> 8);  // green
        vram[4 * i + 2] = static_cast<u8>(i % 320);
    }
    for (int n = 0; n < 8; ++n) inPort(0x3DA);  // four retraces start
    // Frames 1 and 3 happened but are not in the list.
    EXPECT_FALSE(std::filesystem::exists(dir + "/frame_000001.png"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/frame_000003.png"));
    Picture kept;
    ASSERT_TRUE(readPng(dir + "/frame_000004.png", kept));
    ASSERT_TRUE(std::filesystem::exists(dir + "/frame_000002.png"));
    const Picture shown = m.pc.card().picture();
    EXPECT_EQ(kept.width, 320u);
    EXPECT_EQ(kept.height, 240u);
    // The saved file matches what the card shows, pixel for pixel.
    EXPECT_EQ(kept.pixels, shown.pixels);
    std::filesystem::remove_all(root);
}

TEST(Filter, LinePairsAddUpAndSaturate) {
    Picture p;
    p.width = 2;
    p.height = 3;
    p.pixels = {0x102030, 0xF00000, 0x010203, 0x200000, 0x123456, 0x123456};
    blendLinePairs(p);
    // Rows 0 and 1 are added channel by channel, and both get the sum: 0x102030 + 0x010203 =
    // 0x112233.
    EXPECT_EQ(p.pixels[0], 0x112233u);
    EXPECT_EQ(p.pixels[2], 0x112233u);
    EXPECT_EQ(p.pixels[1], 0xFF0000u);
    // Red 0xF0 + 0x20 = 0x110 saturates to 0xFF.
    EXPECT_EQ(p.pixels[3], 0xFF0000u);
    EXPECT_EQ(p.pixels[4], 0x123456u);  // an odd last row stays
}

TEST(Keys, ScheduleSyntax) {
    std::vector<ScheduledKey> keys;
    std::string error;
    ASSERT_TRUE(parseKeySchedule("esc@3.5,a@1,up@0,#44@2,F11@1.25", keys, error)) << error;
    ASSERT_EQ(keys.size(), 5u);
    // The entries come back ordered by time, so up@0 is first. Arrow and function keys are
    // extended codes.
    EXPECT_EQ(keys[0].code, 72u);
    EXPECT_TRUE(keys[0].extended);
    EXPECT_EQ(keys[1].code, u32{'a'});
    EXPECT_EQ(keys[2].code, 133u);
    EXPECT_TRUE(keys[2].extended);
    // "#44" gives the code 44 directly; "#300" is refused below.
    EXPECT_EQ(keys[3].code, 44u);
    EXPECT_EQ(keys[4].code, 27u);
    EXPECT_DOUBLE_EQ(keys[4].seconds, 3.5);
    for (const char* bad : {"esc", "esc@", "esc@x", "bogus@1", "@1", "#300@1", "a@-1", "a@1,"})
        EXPECT_FALSE(parseKeySchedule(bad, keys, error)) << bad;
    parseKeySchedule("bogus@1", keys, error);
    // The message quotes the unknown key name.
    EXPECT_EQ(error, "unknown key \"bogus\"");
}

TEST(Keys, ExtendedKeysArriveAsZeroThenTheCode) {
    resetKeyboard();
    EXPECT_FALSE(keyWaiting());
    pushKey(27);
    pushKey(72, true);
    ASSERT_TRUE(keyWaiting());
    EXPECT_EQ(readKey(), 27u);
    // An extended key is read as 0, then its code on the next read.
    EXPECT_EQ(readKey(), 0u);
    EXPECT_EQ(readKey(), 72u);
    EXPECT_FALSE(keyWaiting());
}

TEST(Keys, TerminalBytesBecomeKeys) {
    struct Case {
        std::string bytes;
        std::vector<u32> keys;
    };
    const Case cases[] = {
        {"\x1b", {27}},
        {"a\n", {'a', 13}},
        {"\x7f", {8}},
        {"\x1b[A\x1b[B\x1b[C\x1b[D", {0, 72, 0, 80, 0, 77, 0, 75}},
        {"\x1bOP\x1b[15~\x1b[24~", {0, 59, 0, 63, 0, 134}},
        {"\x1b[99~x", {'x'}},  // unknown sequences are dropped
        {"\x1b\x1b", {27, 27}},
    };
    for (const Case& c : cases) {
        resetKeyboard();
        feedTerminalBytes(reinterpret_cast<const u8*>(c.bytes.data()), c.bytes.size());
        std::vector<u32> got;
        while (keyWaiting()) got.push_back(readKey());
        EXPECT_EQ(got, c.keys) << c.bytes.substr(1);
    }
}

TEST(Keys, ScheduleStartsWithTheGraphicsMode) {
    ScopedEnv keys("VELA_KEYS", "esc@0.05,b@0");
    resetKeyboard();
    // No host is given here; the keyboard schedule is what is tested.
    Machine m(*findProfile("vga"), nullptr);
    EXPECT_FALSE(keyWaiting());  // text mode: the clock has not started
    clearRealModeRegs();
    realModeRegs().eax = 0x0013;
    realModeInterrupt(0x10);
    std::string got;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Polls for up to five seconds, sleeping 2 ms between checks, until both keys have come.
    while (got.size() < 2 && std::chrono::steady_clock::now() < give_up) {
        if (keyWaiting())
            got += static_cast<char>(readKey());
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // b is due at 0 and Esc at 0.05 s, so b arrives first.
    EXPECT_EQ(got, "b\x1b");
    // Clears the queue so no key leaks into later tests.
    resetKeyboard();
}

TEST(HostChoice, WindowWithoutDisplayIsAClearError) {
    // EXPECT_EXIT runs the block in a child process, so the environment changes stay there.
    // install(nullptr) makes current() build a new machine from the environment.
    EXPECT_EXIT(
        {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            unsetenv("SDL_VIDEODRIVER");
            setenv("VELA_HOST", "window", 1);
            unsetenv("VELA_ADAPTER");
            VirtualPC::install(nullptr);
            VirtualPC::current();
        },
        ::testing::ExitedWithCode(255),
        "vela: VELA_HOST=window, but there is no display to open a window on \\(neither DISPLAY nor "
        "WAYLAND_DISPLAY is set\\); use VELA_HOST=headless");
}

TEST(HostChoice, UnknownHostNamesTheKnownOnes) {
    EXPECT_EXIT(
        {
            setenv("VELA_HOST", "framebuffer", 1);
            unsetenv("VELA_ADAPTER");
            VirtualPC::install(nullptr);
            VirtualPC::current();
        },
        ::testing::ExitedWithCode(255), "unknown VELA_HOST \"framebuffer\"; known hosts: window, headless");
}

TEST(HostChoice, UnknownFilterNamesTheKnownOnes) {
    EXPECT_EXIT(
        {
            setenv("VELA_HOST", "headless", 1);
            setenv("VELA_FILTER", "scanlines", 1);
            unsetenv("VELA_ADAPTER");
            VirtualPC::install(nullptr);
            VirtualPC::current();
        },
        ::testing::ExitedWithCode(255), "unknown VELA_FILTER \"scanlines\"; known filters: lines, none");
}

TEST(HostChoice, DefaultWithoutDisplayIsHeadless) {
    EXPECT_EXIT(
        {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            unsetenv("SDL_VIDEODRIVER");
            unsetenv("VELA_HOST");
            unsetenv("VELA_ADAPTER");
            VirtualPC::install(nullptr);
            Host* host = VirtualPC::current().host();
            std::fprintf(stderr, "host %s, card %s\n", host->name(), VirtualPC::current().profile().name.c_str());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "host headless, card vbe2");
}

TEST(HostChoice, OffscreenDriverIsNoDisplay) {
    ScopedEnv display("DISPLAY", nullptr);
    ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    // The offscreen driver counts as no display, and the reason given must say so.
    ScopedEnv driver("SDL_VIDEODRIVER", "offscreen");
    std::string why;
    EXPECT_FALSE(realDisplayAvailable(why));
    EXPECT_NE(why.find("offscreen"), std::string::npos) << why;
}

}  // namespace
}  // namespace vela
