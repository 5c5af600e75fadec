// The simulated clock: retraces at the mode's rate or a chosen one with no
// drift, the 55 Hz timer from the same time, the samples handed on in
// step, the card driving it, and the key schedule read on it.
#include <gtest/gtest.h>

#include <vector>

#include "platform/card_profiles.h"
#include "platform/keyboard.h"
#include "platform/sim_clock.h"
#include "platform/video_card.h"
#include "platform/virtual_pc.h"

using namespace vela;

namespace {

u32 ticks = 0;
void countTick() { ++ticks; }

SimulatedClock* stopping = nullptr;
void stopOnThird() {
    if (++ticks == 3) stopping->stopTimer();
}

// Installs a clock for one test and puts back what was there.
struct ClockInUse {
    explicit ClockInUse(SimulatedClock& clock) { previous = installSimulatedClock(&clock); }
    ~ClockInUse() { installSimulatedClock(previous); }
    SimulatedClock* previous;
};

}  // namespace

TEST(SimulatedClock, RetracesAtTheModeRateOrAChosenOneWithoutDrift) {
    const struct {
        u32 fixed;       // millihertz, 0: the mode's
        double modeHz;
        u64 retraces;
        u64 frames;      // sound frames after that many retraces
    } cases[] = {
        {0, 70.0, 70, 44100},         // 630 frames each
        {0, 60.0, 1, 735},
        {30000, 70.0, 30, 44100},      // the chosen rate wins
        {29970, 70.0, 2997, 4410000},  // 29.97 Hz: 100 s, no rounding carried
        {29970, 70.0, 1, 1471},        // 1471.47 frames, rounded down
    };
    for (const auto& c : cases) {
        SimulatedClock clock(c.fixed);
        for (u64 i = 0; i < c.retraces; ++i) clock.retrace(c.modeHz);
        EXPECT_EQ(clock.now(), c.frames) << c.fixed << " " << c.modeHz;
        EXPECT_EQ(clock.retraces(), c.retraces);
    }
    // A change of rate counts on from where the time stands.
    SimulatedClock clock;
    clock.retrace(70.0);
    clock.retrace(60.0);
    EXPECT_EQ(clock.now(), 630u + 735u);
}

TEST(SimulatedClock, TimerTicksFromTheSameTime) {
    SimulatedClock clock;
    clock.advanceTo(1000);  // the timer starts later than the clock
    ticks = 0;
    clock.startTimer(55000, countTick);
    // Tick k is due 44100 * k / 55 frames after the start: 801.8 frames.
    clock.advanceTo(1000 + 801);
    EXPECT_EQ(ticks, 0u);
    clock.advanceTo(1000 + 802);
    EXPECT_EQ(ticks, 1u);
    clock.advanceTo(1000 + 44100);  // one second: exactly 55
    EXPECT_EQ(ticks, 55u);
    clock.advanceTo(1000 + 44100 * 60);  // a jump fires every tick passed
    EXPECT_EQ(ticks, 55u * 60);
    // At 70 retraces a second no retrace passes more than one deadline.
    SimulatedClock paced;
    ticks = 0;
    paced.startTimer(55000, countTick);
    for (int i = 0; i < 700; ++i) {
        const u32 before = ticks;
        paced.retrace(70.0);
        EXPECT_LE(ticks - before, 1u);
    }
    EXPECT_EQ(ticks, 550u);
    paced.stopTimer();
    paced.advanceTo(paced.now() + 44100);
    EXPECT_EQ(ticks, 550u);
}

TEST(SimulatedClock, ACallbackThatStopsTheTimerEndsTheTicks) {
    SimulatedClock clock;
    stopping = &clock;
    ticks = 0;
    clock.startTimer(55000, stopOnThird);
    clock.advanceTo(44100);
    EXPECT_EQ(ticks, 3u);
    EXPECT_FALSE(clock.timerRunning());
}

TEST(SimulatedClock, SamplesReachTheSinkInStepWithTime) {
    SimulatedClock clock;
    std::vector<i16> heard;
    u64 pulled = 0;
    clock.setSoundSink([&](const i16* s, u32 n) { heard.insert(heard.end(), s, s + 2 * n); });
    clock.advanceTo(100);  // no source yet: silence
    clock.setSoundSource([&](i16* out, u32 n) {
        for (u32 i = 0; i < 2 * n; ++i) out[i] = static_cast<i16>(pulled * 2 + i);
        pulled += n;
    });
    clock.advanceTo(100 + 10000);  // more than one mixing chunk
    clock.advanceTo(50);           // never back
    ASSERT_EQ(heard.size(), 2u * 10100);
    EXPECT_EQ(heard[0], 0);
    EXPECT_EQ(heard[199], 0);
    // The source's samples follow the silence without a gap or a repeat.
    for (u32 i = 0; i < 2 * 10000; ++i) ASSERT_EQ(heard[200 + i], static_cast<i16>(i)) << i;
    EXPECT_EQ(clock.now(), 10100u);
}

TEST(SimulatedClock, Settings) {
    const struct {
        const char* text;
        bool ok, simulated;
        u32 rate;
    } cases[] = {
        {"", true, false, 0},           {"real", true, false, 0},
        {"simulated", true, true, 0},   {"simulated:30", true, true, 30000},
        {"simulated:29.97", true, true, 29970},
        {"simulated:", false, false, 0}, {"simulated:0", false, false, 0},
        {"simulated:x", false, false, 0}, {"simulatedx", false, false, 0}, {"fast", false, false, 0},
    };
    for (const auto& c : cases) {
        bool simulated = true;
        u32 rate = 1;
        EXPECT_EQ(parseClockSetting(c.text, simulated, rate), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(simulated, c.simulated) << c.text;
        EXPECT_EQ(rate, c.rate) << c.text;
    }
}

TEST(SimulatedClock, TheCardsRetracesDriveItAndTheKeyScheduleReadsIt) {
    SimulatedClock clock;
    ClockInUse use(clock);
    VirtualPC pc(*findProfile("vbe2"), nullptr);
    VirtualPC* previous = VirtualPC::install(&pc);
    resetKeyboard();
    // A key due at 0.02 s, counted from the mode change, waits for the
    // retrace that passes that time.
    setenv("VELA_KEYS", "esc@0.02", 1);
    ASSERT_TRUE(pc.card().setVesaMode(0x137, true, false));  // 320 x 240, 16 bits
    EXPECT_DOUBLE_EQ(pc.card().refreshRate(), 70.0);
    auto retrace = [&] {
        while (pc.card().in(0x3DA) & 8) {
        }
        while (!(pc.card().in(0x3DA) & 8)) {
        }
    };
    EXPECT_FALSE(keyWaiting());
    pc.card().in(0x3DA);  // one retrace starts: 1/70 s = 0.0143 s
    EXPECT_EQ(clock.now(), 630u);
    EXPECT_FALSE(keyWaiting());
    retrace();  // ends that retrace, starts the next: 2/70 s
    EXPECT_EQ(clock.now(), 2u * 630);
    EXPECT_TRUE(keyWaiting());
    EXPECT_EQ(readKey(), 27u);
    retrace();
    EXPECT_EQ(clock.now(), 3u * 630);
    EXPECT_FALSE(keyWaiting());
    unsetenv("VELA_KEYS");
    resetKeyboard();
    pc.card().setTextMode();
    VirtualPC::install(previous);
}
