// The simulated clock and the machine's choice of clock.
#include "platform/sim_clock.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/virtual_pc.h"

namespace vela {

namespace {

// Sound frames in 1000 s, so dividing by a rate in millihertz gives the frames of one period: at
// 70 Hz, kSoundRate × 1000 / 70000.
constexpr u64 kFrameMilli = u64{kSoundRate} * 1000;  // sound frames in 1000 s
// Mixing runs in chunks of at most this many frames, which bounds the scratch buffer.
constexpr u32 kMixChunk = 4096;

// VELA_CLOCK is read at most once; machineClock stays null for real time.
bool clockChosen = false;
SimulatedClock* machineClock = nullptr;

}  // namespace

// A fixed rate wins. Otherwise the mode's rate is rounded to millihertz, so 59.94 Hz gives 59940.
// Below 1 mHz, including NaN, the rate falls back to 70000.
u32 SimulatedClock::retraceRate(double modeHz) const {
    if (fixedRate_) return fixedRate_;
    const double milli = std::round(modeHz * 1000.0);
    return milli >= 1.0 ? static_cast<u32>(milli) : 70000u;
}

// A new rate restarts the count from the current time, so earlier retraces keep their frames. Each
// time is rebased from a whole product and not summed.
void SimulatedClock::retrace(double modeHz) {
    const u32 rate = retraceRate(modeHz);
    if (rate != rate_) {
        rate_ = rate;
        rateBase_ = now_;
        sinceBase_ = 0;
    }
    ++sinceBase_;
    ++retraces_;
    advanceTo(rateBase_ + sinceBase_ * kFrameMilli / rate_);
}

// Tick n is due once (frame − timerBase) × rate ≥ n × kFrameMilli. Callbacks run while now_ still
// holds the old time, and a callback that stops the timer ends the loop.
void SimulatedClock::advanceTo(u64 frame) {
    if (frame <= now_) return;
    // Every timer deadline up to the new time, in order; a callback that
    // stops the timer ends them.
    while (timerCallback_) {
        const u64 next = timerTicks_ + 1;
        if ((frame - timerBase_) * timerRate_ < next * kFrameMilli) break;
        timerTicks_ = next;
        timerCallback_();
    }
    now_ = frame;
    mixTo(frame);
}

// The scratch is zeroed for each chunk, so without a source the sink gets silence. There are 2
// samples per stereo frame.
void SimulatedClock::mixTo(u64 frame) {
    while (mixed_ < frame) {
        const u32 n = static_cast<u32>(std::min<u64>(frame - mixed_, kMixChunk));
        scratch_.assign(size_t{n} * 2, 0);
        if (source_) source_(scratch_.data(), n);
        if (sink_) sink_(scratch_.data(), n);
        mixed_ += n;
    }
}

// A zero rate or a null callback stops the timer. Counting from now puts the first tick one period
// later.
void SimulatedClock::startTimer(u32 rate, void (*callback)()) {
    if (rate == 0 || callback == nullptr) {
        stopTimer();
        return;
    }
    timerCallback_ = callback;
    timerRate_ = rate;
    timerBase_ = now_;
    timerTicks_ = 0;
}

void SimulatedClock::stopTimer() {
    timerCallback_ = nullptr;
    timerRate_ = 0;
}

// "simulated:30" gives a rate of 30000. "simulated:", "simulatedx" and rates outside 1–10000 Hz
// are rejected.
bool parseClockSetting(const std::string& text, bool& simulated, u32& rate) {
    simulated = false;
    rate = 0;
    if (text.empty() || text == "real") return true;
    const std::string word = "simulated";
    if (text.compare(0, word.size(), word) != 0) return false;
    if (text.size() == word.size()) {
        simulated = true;
        return true;
    }
    if (text[word.size()] != ':') return false;
    const std::string number = text.substr(word.size() + 1);
    char* rest = nullptr;
    const double hz = std::strtod(number.c_str(), &rest);
    if (number.empty() || *rest || !(hz >= 1.0 && hz <= 10000.0)) return false;
    simulated = true;
    rate = static_cast<u32>(std::lround(hz * 1000.0));
    return true;
}

// The first call settles the choice for good; an unset variable parses as "" and means real time.
SimulatedClock* simulatedClock() {
    if (clockChosen) return machineClock;
    clockChosen = true;
    const char* setting = std::getenv("VELA_CLOCK");
    bool simulated = false;
    u32 rate = 0;
    if (!parseClockSetting(setting ? setting : "", simulated, rate))
        platformFailure(std::string("unknown VELA_CLOCK \"") + setting +
                        "\"; known clocks: real, simulated, simulated:RATE (retraces a second)");
    // Kept to the end: the kit's exit handlers still reach it.
    if (simulated) machineClock = new SimulatedClock(rate);
    return machineClock;
}

// Returns null if nothing had been chosen yet. Marking the choice made means VELA_CLOCK is never
// read afterwards.
SimulatedClock* installSimulatedClock(SimulatedClock* clock) {
    SimulatedClock* previous = clockChosen ? machineClock : nullptr;
    clockChosen = true;
    machineClock = clock;
    return previous;
}

}  // namespace vela
