// The show, run in this process exactly as `vela` runs it (the same start-up,
// frame loop and presentation through the virtual card), but on a simulated
// clock and shown to a host that the tool supplies. The tool sees every
// retrace (the card's picture as it is on the screen) and every frame the
// show presents (with its scene, tick count and music position), and the
// end part is ended by an Esc after a set time.
#pragma once

#include <functional>
#include <string>

#include "platform/sim_clock.h"
#include "platform/video_card.h"
#include "std/_def.h"

namespace vela {

struct ClockRunOptions {
    std::string adapter = "vbe2";  // card profile, as VELA_ADAPTER
    bool trueColour = false;       // the screen preference of vela_tc
    u32 fromOrder = 0;             // the first tune starts at this order
    double endSeconds = 10;        // the end part runs this long before Esc
    u32 retraceRate = 0;           // millihertz; 0: the mode's refresh rate
};

// One presented frame, as the show traced it.
struct ShownFrame {
    u64 number = 0;  // from 1
    i32 scene = 0;   // 1 to 8, kTraceEndPart for the end part
    u32 tick = 0;
    i32 position = 0;
    i32 volume = -1;  // the fade steps after Esc: 63 .. 0
    double seconds = 0;  // simulated time of the retrace that preceded it
};

struct ClockRunHooks {
    // A vertical retrace in a graphics mode: the card shows a picture now.
    std::function<void(VideoCard& card, const SimulatedClock& clock)> retrace;
    // A frame was presented (the card's memory holds it).
    std::function<void(VideoCard& card, const ShownFrame& frame)> frame;
};

// Checks the options (an unknown adapter, a bad rate); "" when they are fine.
std::string checkClockRunOptions(const ClockRunOptions& options);

// Runs the show to its end (the end part's Esc and fade) on `clock`; returns
// the show's exit code. The show reads vela.pak from the current folder.
int runShowOnClock(const ClockRunOptions& options, SimulatedClock& clock, const ClockRunHooks& hooks);

// Seconds the show is expected to last: the first tune up to the end of the
// last scene, the end part and its fade (an estimate for progress lines);
// 0 when the tune cannot be read.
double expectedShowSeconds(const ClockRunOptions& options);

// The label of a scene number: "1" to "8", "end".
std::string sceneName(i32 scene);

}  // namespace vela
