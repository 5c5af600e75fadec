// The kit on a simulated clock: the clock's output is the device, the timer
// runs on the clock's time, and the row reported is the one heard at that
// instant, to the sample.
#include <gtest/gtest.h>

#include <vector>

#include "platform/sim_clock.h"
#include "sound_test_support.h"
#include "xm_fixture.h"

namespace vela {
namespace {

using namespace testing_support;

u32 ticks = 0;
void countTick() { ++ticks; }

// At 125 BPM a tick is 2.5 / 125 s = 882 frames; two ticks a row.
constexpr u32 kRowFrames = 2 * 882;

class ClockedSoundTest : public SoundTest {
protected:
    void SetUp() override {
        SoundTest::SetUp();
        previous = installSimulatedClock(&clock);
    }
    void TearDown() override {
        SoundTest::TearDown();  // the kit lets go of the clock first
        installSimulatedClock(previous);
    }
    // The fixture tune loaded from a file and played from `at`.
    SoundModule* startTune(u64 at, u16 orders = 4) {
        XmShape shape;
        shape.speed = 2;
        shape.bpm = 125;
        shape.orders = orders;
        writeBytes(dir.file("tune.xm"), makeXm(shape));
        soundStartup();
        EXPECT_TRUE(soundDetect());
        EXPECT_TRUE(soundInit());
        EXPECT_STREQ(soundOutputName(), "clocked");
        SoundModule* m = soundLoadModule(dir.file("tune.xm").c_str());
        EXPECT_NE(m, nullptr);
        clock.advanceTo(at);
        EXPECT_TRUE(soundPlayModule(m, 0));
        return m;
    }
    SoundPlayStatus statusAt(u64 frame) {
        clock.advanceTo(frame);
        SoundPlayStatus s;
        EXPECT_TRUE(soundGetPlayStatus(&s));
        return s;
    }

    SimulatedClock clock;
    SimulatedClock* previous = nullptr;
};

TEST_F(ClockedSoundTest, TheRowReportedIsTheRowHeardToTheSample) {
    const u64 start = 5000;  // the tune starts after the clock
    startTune(start);
    const struct {
        u64 offset;  // frames after the tune's start
        u32 position, row;
    } cases[] = {
        {0, 0, 0},
        {kRowFrames - 1, 0, 0},
        {kRowFrames, 0, 1},          // the first frame of row 1 is heard now
        {5 * kRowFrames + 7, 0, 5},
        {16 * kRowFrames - 1, 0, 15},
        {16 * kRowFrames, 1, 0},     // the next order
        {40 * kRowFrames, 2, 8},
    };
    for (const auto& c : cases) {
        const SoundPlayStatus s = statusAt(start + c.offset);
        EXPECT_EQ(s.position, c.position) << c.offset;
        EXPECT_EQ(s.row, c.row) << c.offset;
        EXPECT_EQ(s.pattern, c.position) << c.offset;
    }
}

TEST_F(ClockedSoundTest, TheTimerRunsOnTheClocksTime) {
    startTune(0);
    ticks = 0;
    ASSERT_TRUE(soundSetTimerCallbacks(55000, false, countTick, nullptr, nullptr));
    clock.advanceTo(clock.now() + 44100 * 3);
    EXPECT_EQ(ticks, 165u);
    ASSERT_TRUE(soundRemoveTimerCallbacks());
    clock.advanceTo(clock.now() + 44100);
    EXPECT_EQ(ticks, 165u);
    // Closing the kit stops it too.
    ASSERT_TRUE(soundSetTimerCallbacks(55000, false, countTick, nullptr, nullptr));
    soundClose();
    EXPECT_FALSE(clock.timerRunning());
    EXPECT_FALSE(clock.hasSoundSource());
}

TEST_F(ClockedSoundTest, MutedMixingKeepsTheRowsAndGivesSilence) {
    // The same tune twice, mixed and muted: the same row at every instant,
    // sound only from the first.
    std::vector<std::vector<u32>> rows(2);
    std::vector<bool> sounded(2, false);
    for (int muted = 0; muted < 2; ++muted) {
        SimulatedClock fresh;
        installSimulatedClock(&fresh);
        fresh.setSoundSink([&](const i16* s, u32 n) {
            for (u32 i = 0; i < 2 * n; ++i)
                if (s[i] != 0) sounded[muted] = true;
        });
        soundMuteMixing(muted == 1);
        startTune(0, 2);
        for (u64 f = 0; f < 32 * kRowFrames; f += 613) {
            fresh.advanceTo(f);
            SoundPlayStatus s;
            soundGetPlayStatus(&s);
            rows[muted].push_back(s.position * 64 + s.row);
        }
        soundClose();
        soundMuteMixing(false);
        installSimulatedClock(&clock);
    }
    EXPECT_EQ(rows[0], rows[1]);
    EXPECT_TRUE(sounded[0]);
    EXPECT_FALSE(sounded[1]);
}

TEST_F(ClockedSoundTest, SecondsToAPositionWithoutPlaying) {
    XmShape shape;
    shape.speed = 2;
    shape.bpm = 125;
    shape.orders = 4;
    const std::vector<u8> tune = makeXm(shape);
    const double row = kRowFrames / 44100.0;
    EXPECT_DOUBLE_EQ(soundSecondsToPosition(tune.data(), tune.size(), 0, 0), 0.0);
    EXPECT_DOUBLE_EQ(soundSecondsToPosition(tune.data(), tune.size(), 0, 64 + 3), 19 * row);
    EXPECT_DOUBLE_EQ(soundSecondsToPosition(tune.data(), tune.size(), 2, 3 * 64), 16 * row);
    // A position the tune never reaches: its whole length.
    EXPECT_DOUBLE_EQ(soundSecondsToPosition(tune.data(), tune.size(), 0, 99 * 64), 64 * row);
    const u8 junk[100] = {};
    EXPECT_LT(soundSecondsToPosition(junk, sizeof junk, 0, 1), 0.0);
}

}  // namespace
}  // namespace vela
