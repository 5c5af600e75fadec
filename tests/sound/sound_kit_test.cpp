// The kit's operations without a sound card: detection, the set-up screen's
// answers, the errors of misused operations, the timer service's rate, and
// the silent device keeping time.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "platform/signals.h"
#include "sound_test_support.h"
#include "xm_fixture.h"

namespace vela {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// Atomic because the timer service calls countTick while the test thread sleeps.
std::atomic<u32> ticks{0};
void countTick() { ticks.fetch_add(1); }

struct ScreenResult {
    bool chosen;
    std::string shown;
};

// Feeds input to the set-up screen through a temporary file and collects everything it printed.
ScreenResult runScreen(const std::string& input) {
    std::FILE* in = tmpfile();
    std::FILE* out = tmpfile();
    std::fwrite(input.data(), 1, input.size(), in);
    // Rewinding makes the screen read the input from its start instead of from the end where the
    // write left off.
    std::rewind(in);
    ScreenResult result;
    result.chosen = soundConfigScreen(in, out);
    // The output is rewound and read back in 4096-byte chunks until fread returns 0.
    std::rewind(out);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) result.shown.append(buffer, n);
    // Closing the files from tmpfile also removes them.
    std::fclose(in);
    std::fclose(out);
    return result;
}

// Not finding a card is not an error: soundDetect answers false but the last error stays soundOk
// for each driver, including one that SDL does not know.
TEST_F(SoundTest, DetectFindsNoCardInSdlsDummyOrDiskDriver) {
    for (const char* driver : {"dummy", "disk", "no-such-driver"}) {
        setenv("SDL_AUDIODRIVER", driver, 1);
        // Points the disk driver's output into the temporary folder.
        setenv("SDL_DISKAUDIOFILE", dir.file("detect.raw").c_str(), 1);
        soundStartup();
        EXPECT_FALSE(soundDetect()) << driver;
        EXPECT_EQ(soundLastError(), soundOk) << driver;
        soundClose();
    }
}

// A choice counts only when the screen returns true; soundInit then succeeds with that device, and
// otherwise fails with soundErrNoDevice. Whitespace and a carriage return around the number are
// accepted, and 01 is read as 1. Escape ends the screen, even before a valid line. Invalid lines
// are skipped and reading goes on, and input that ends with no valid line refuses.
TEST_F(SoundTest, SetUpScreenAnswers) {
    // SDL's dummy driver offers one device, listed as 1 after the silent 0.
    const std::string device = "System audio output device";
    struct Case {
        const char* input;
        bool chosen;
        const char* output;  // after init; "" when nothing was chosen
    } cases[] = {
        {"1\n", true, "System audio output device"},
        {"0\n", true, "silent"},
        {"  0 \r\n", true, "silent"},
        {"1", true, "System audio output device"},  // last line without its break
        {"\x1b\n", false, ""},
        {" \x1b\n0\n", false, ""},
        {"", false, ""},
        {"7\nabc\n\n-1\n", false, ""},  // nothing valid before the end of input
        {"7\n0\n", true, "silent"},
        {"01\n", true, "System audio output device"},
    };
    for (const Case& c : cases) {
        soundStartup();
        const ScreenResult result = runScreen(c.input);
        EXPECT_EQ(result.chosen, c.chosen) << "input " << testing::PrintToString(c.input);
        // The whole menu is printed whatever the input.
        EXPECT_NE(result.shown.find("0  Silent"), std::string::npos) << result.shown;
        EXPECT_NE(result.shown.find("1  " + device), std::string::npos) << result.shown;
        // The screen sets no error even when it refuses; the error appears only at soundInit.
        EXPECT_EQ(soundLastError(), soundOk);
        EXPECT_EQ(soundInit(), c.chosen) << "input " << testing::PrintToString(c.input);
        EXPECT_STREQ(soundOutputName(), c.output);
        if (!c.chosen) {
            EXPECT_EQ(soundLastError(), soundErrNoDevice);
        }
        soundClose();
    }
}

// With no usable driver the menu lists only the silent device, so entry 1 is refused and 0 still
// works.
TEST_F(SoundTest, SetUpScreenWithNoAudioDriverOffersOnlyTheSilentDevice) {
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    soundStartup();
    const ScreenResult refused = runScreen("1\n");
    EXPECT_FALSE(refused.chosen);
    EXPECT_EQ(refused.shown.find("1  "), std::string::npos) << refused.shown;
    const ScreenResult silent = runScreen("0\n");
    EXPECT_TRUE(silent.chosen);
    EXPECT_TRUE(soundInit());
    EXPECT_STREQ(soundOutputName(), "silent");
}

// The pipe's write end stays open until the end of the test, so the screen blocks on its read and
// never sees the end of input. Its false answer can only come from the stop request made by the
// other thread after 100 ms.
TEST_F(SoundTest, SetUpScreenLeavesOnAStopRequest) {
    // Made while the screen waits for a line that never comes.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::FILE* in = fdopen(fds[0], "r");
    std::FILE* out = tmpfile();
    soundStartup();
    std::thread stopper([] {
        std::this_thread::sleep_for(100ms);
        requestStop(SIGTERM);
    });
    EXPECT_FALSE(soundConfigScreen(in, out));
    stopper.join();
    // Made before the screen: it leaves at once, whatever the input says.
    EXPECT_FALSE(runScreen("0\n").chosen);
    resetStopHandlers();
    EXPECT_TRUE(runScreen("0\n").chosen);
    std::fclose(in);
    std::fclose(out);
    close(fds[1]);
    soundClose();
}

TEST_F(SoundTest, MisusedOperationsFailWithACode) {
    writeBytes(dir.file("tune.xm"), makeXm());
    soundStartup();
    SoundPlayStatus status;
    // The 9s show that the call really wrote zeros into the fields.
    status.position = status.row = status.pattern = 9;
    EXPECT_TRUE(soundGetPlayStatus(&status));  // none plays: zeros
    EXPECT_EQ(status.position + status.pattern + status.row + status.sync, 0u);

    SoundModule* tune = soundLoadModule(dir.file("tune.xm").c_str());
    ASSERT_NE(tune, nullptr);
    // An address the kit never handed out as a module.
    SoundModule* unknown = reinterpret_cast<SoundModule*>(&status);
    struct Case {
        const char* what;
        std::function<bool()> call;
        i32 code;
    } cases[] = {
        {"play before init", [&] { return soundPlayModule(tune, 0); }, soundErrNotInitialised},
        {"init with no device chosen", [] { return soundInit(); }, soundErrNoDevice},
        {"stop a tune that does not play", [&] { return soundStopModule(tune); }, soundErrNotPlaying},
        {"volume above 64", [] { return soundSetMusicVolume(65); }, soundErrInvalidArguments},
        {"timer at rate 0", [] { return soundSetTimerCallbacks(0, false, countTick, nullptr, nullptr); },
         soundErrInvalidArguments},
        {"timer on the display", [] { return soundSetTimerCallbacks(55000, true, countTick, nullptr, nullptr); },
         soundErrInvalidArguments},
        {"no timer callback", [] { return soundSetTimerCallbacks(55000, false, nullptr, nullptr, nullptr); },
         soundErrInvalidArguments},
        {"status into nothing", [] { return soundGetPlayStatus(nullptr); }, soundErrInvalidArguments},
        {"play an unknown module", [&] { return soundPlayModule(unknown, 0); }, soundErrInvalidArguments},
        {"free an unknown module", [&] { return soundFreeModule(unknown); }, soundErrInvalidArguments},
    };
    for (const Case& c : cases) {
        soundStartup();  // clears the code; the loaded module stays
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_EQ(soundLastError(), c.code) << c.what;
    }
    EXPECT_TRUE(soundFreeModule(tune));
    EXPECT_FALSE(soundFreeModule(tune));  // once only
    // The second free failed with an argument error.
    EXPECT_STREQ(soundErrorMessage(soundLastError()), "Invalid function arguments");
    // Codes below 1 or from soundErrorCount up get the undefined message, and every code in
    // between has nonempty text.
    EXPECT_STREQ(soundErrorMessage(-1), "Undefined error");
    EXPECT_STREQ(soundErrorMessage(soundErrorCount), "Undefined error");
    for (i32 code = 1; code < soundErrorCount; ++code) EXPECT_STRNE(soundErrorMessage(code), "") << code;
    // Closing is allowed at any stage, also twice.
    EXPECT_TRUE(soundClose());
    EXPECT_TRUE(soundClose());
}

// A rate of 55000 gives 55 callbacks a second, as the upper bound below assumes.
TEST_F(SoundTest, TimerServiceRunsAt55HzUntilRemoved) {
    soundStartup();
    ticks = 0;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(soundSetTimerCallbacks(55000, false, countTick, nullptr, nullptr));
    std::this_thread::sleep_for(1000ms);
    const u32 counted = ticks.load();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(soundRemoveTimerCallbacks());
    const u32 afterRemove = ticks.load();
    // Generous: a loaded machine may wake the sleeper late.
    EXPECT_GE(counted, 40u) << seconds << " s";
    // The bound allows 55 per measured second plus 3; for 1.02 s that is 59.
    EXPECT_LE(counted, static_cast<u32>(55 * seconds + 3)) << seconds << " s";
    // 60 ms covers more than three 55 Hz periods, so a timer still running would be caught.
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(ticks.load(), afterRemove) << "a callback ran after the timer was removed";
}

// Closing the kit ends the timer callbacks without removing them first.
TEST_F(SoundTest, CloseStopsTheTimerService) {
    soundStartup();
    ticks = 0;
    ASSERT_TRUE(soundSetTimerCallbacks(55000, false, countTick, nullptr, nullptr));
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(soundClose());
    const u32 closed = ticks.load();
    EXPECT_GT(closed, 0u);
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(ticks.load(), closed);
}

// Input 0 chooses the silent device, which must still advance rows at the module's pace: speed 2
// at 100 bpm gives 50 ms rows.
TEST_F(SoundTest, SilentDevicePlaysTheTuneInTime) {
    XmShape shape;
    shape.rows = 64;
    shape.orders = 2;
    writeBytes(dir.file("tune.xm"), makeXm(shape));
    soundStartup();
    ASSERT_TRUE(runScreen("0\n").chosen);
    ASSERT_TRUE(soundInit());
    SoundModule* tune = soundLoadModule(dir.file("tune.xm").c_str());
    ASSERT_NE(tune, nullptr);
    ASSERT_TRUE(soundPlayModule(tune, 0));
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(600ms);
    SoundPlayStatus status;
    ASSERT_TRUE(soundGetPlayStatus(&status));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A row lasts speed * 2.5 / bpm = 50 ms; allow for a slow machine and
    // one device buffer either way.
    const double rows = seconds / 0.05;
    // 64 rows of 50 ms take 3.2 s, so the song stays in order 0 during the 600 ms sleep.
    EXPECT_EQ(status.position, 0u);
    // For 0.6 s, rows is 12, so the row must lie between 6 and 14.
    EXPECT_GE(status.row, static_cast<u32>(rows * 0.5)) << seconds << " s";
    EXPECT_LE(status.row, static_cast<u32>(rows + 2)) << seconds << " s";
    EXPECT_TRUE(soundSetMusicVolume(0));
    EXPECT_TRUE(soundStopModule(tune));
    ASSERT_TRUE(soundGetPlayStatus(&status));
    // A stopped tune reports all zeros again.
    EXPECT_EQ(status.position + status.pattern + status.row, 0u);
    EXPECT_TRUE(soundFreeModule(tune));
}

// VELA_START_ORDER chooses the order that the first play after soundStartup begins at. Values 2
// and 3 fit the four orders. A value past the last order, non-digits, a negative number and an
// empty value all fall back to 0.
TEST_F(SoundTest, StartOrderSettingMovesOnlyTheFirstTune) {
    XmShape shape;
    shape.orders = 4;
    shape.speed = 31;  // rows of 0.78 s: a loaded machine's late wake-up stays in the first rows
    writeBytes(dir.file("tune.xm"), makeXm(shape));
    struct Case {
        const char* setting;
        u32 order;
    } cases[] = {{"2", 2}, {"3", 3}, {"0", 0}, {"9", 0}, {"x1", 0}, {"-1", 0}, {"", 0}};
    for (const Case& c : cases) {
        setenv("VELA_START_ORDER", c.setting, 1);
        soundStartup();
        ASSERT_TRUE(runScreen("0\n").chosen);
        ASSERT_TRUE(soundInit());
        SoundModule* tune = soundLoadModule(dir.file("tune.xm").c_str());
        ASSERT_NE(tune, nullptr);
        ASSERT_TRUE(soundPlayModule(tune, 0));
        std::this_thread::sleep_for(60ms);
        SoundPlayStatus status;
        ASSERT_TRUE(soundGetPlayStatus(&status));
        EXPECT_EQ(status.position, c.order) << "VELA_START_ORDER=" << c.setting;
        EXPECT_EQ(status.pattern, c.order) << "VELA_START_ORDER=" << c.setting;
        EXPECT_LE(status.row, 4u);
        // The next tune (the end part's) starts at its beginning.
        ASSERT_TRUE(soundStopModule(tune));
        // Playing again after the stop starts at order 0 whatever the setting.
        ASSERT_TRUE(soundPlayModule(tune, 0));
        std::this_thread::sleep_for(30ms);
        ASSERT_TRUE(soundGetPlayStatus(&status));
        EXPECT_EQ(status.position, 0u) << "VELA_START_ORDER=" << c.setting;
        soundClose();
    }
}

}  // namespace
}  // namespace vela
