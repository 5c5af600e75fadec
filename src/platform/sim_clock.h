// The simulated clock of the virtual PC: time that passes only when the
// card starts a vertical retrace, for the recorder, the benchmark and exact
// tests. Chosen like the hosts (VELA_CLOCK, or installed by a tool or a
// test); the show's own code cannot tell which clock runs. Without one the
// machine keeps real time, which is the default.
//
// Contract:
// - Time is counted in sound frames at kSoundRate from the clock's start,
//   so retraces, timer ticks and music meet on whole numbers.
// - Every start of a vertical retrace moves time on by one period: of the
//   mode's refresh rate, or of the rate the clock was made with. Retrace n
//   after a change of rate falls at n * kSoundRate / rate, computed whole,
//   so no rounding accumulates.
// - Moving time on calls the timer callback once for every deadline passed,
//   then has the sound source (the kit's clocked device) mix the music up to
//   the new time and hands those samples to the sink. The row the kit
//   reports is then the one heard at that instant, exactly.
// - Everything runs on the program's one thread; nothing here sleeps.
//
// VELA_CLOCK=real (the default), "simulated" (retraces at the mode's
// refresh rate) or "simulated:RATE" (RATE retraces a second, e.g. 30).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/sound_kit.h"
#include "std/_def.h"

namespace vela {

class SimulatedClock {
public:
    // Mixed samples: `frames` stereo frames of signed 16-bit samples.
    using SoundSource = std::function<void(i16* out, u32 frames)>;
    using SoundSink = std::function<void(const i16* samples, u32 frames)>;

    // rate in millihertz; 0 follows the mode's refresh rate.
    explicit SimulatedClock(u32 retraceMilliHertz = 0) : fixedRate_(retraceMilliHertz) {}
    SimulatedClock(const SimulatedClock&) = delete;
    SimulatedClock& operator=(const SimulatedClock&) = delete;

    // Sound frames since the clock started.
    u64 now() const { return now_; }
    double seconds() const { return static_cast<double>(now_) / kSoundRate; }
    u64 retraces() const { return retraces_; }
    // The retrace rate in millihertz for a mode refreshing at `modeHz`.
    u32 retraceRate(double modeHz) const;

    // The card: a vertical retrace starts.
    void retrace(double modeHz);
    // Moves time on to `frame` (never back).
    void advanceTo(u64 frame);

    // The kit's timer service: `callback` at `rate` millihertz, the first
    // call one period from now (as the real service does).
    void startTimer(u32 rate, void (*callback)());
    void stopTimer();
    bool timerRunning() const { return timerCallback_ != nullptr; }

    // The kit's clocked device pulls the music through the source; without
    // one the sink hears silence.
    void setSoundSource(SoundSource source) { source_ = std::move(source); }
    bool hasSoundSource() const { return static_cast<bool>(source_); }
    // Where the samples go (a recorder's file); none: they are dropped.
    void setSoundSink(SoundSink sink) { sink_ = std::move(sink); }

private:
    void mixTo(u64 frame);

    u32 fixedRate_;
    u64 now_ = 0;
    u64 retraces_ = 0;
    // Retrace timing since the last change of rate.
    u32 rate_ = 0;
    u64 rateBase_ = 0;
    u64 sinceBase_ = 0;
    // Timer: tick k is due when (now - timerBase) * 1000 >= k * kSoundRate * 1000000 / rate.
    void (*timerCallback_)() = nullptr;
    u32 timerRate_ = 0;
    u64 timerBase_ = 0;
    u64 timerTicks_ = 0;
    SoundSource source_;
    SoundSink sink_;
    u64 mixed_ = 0;
    std::vector<i16> scratch_;
};

// The machine's clock: nullptr while real time runs. The first call reads
// VELA_CLOCK (an unreadable value ends the program with a message).
SimulatedClock* simulatedClock();
// Makes `clock` the machine's clock (nullptr: real time); returns the one
// that was in use. Tests and tools install their own before the show runs.
SimulatedClock* installSimulatedClock(SimulatedClock* clock);
// The VELA_CLOCK syntax: `simulated` false for "real" or empty; `rate` in
// millihertz, 0 for the mode's refresh rate. False on anything else.
bool parseClockSetting(const std::string& text, bool& simulated, u32& rate);

}  // namespace vela
