// The show on a simulated clock, for the tools.
#include "show_on_clock.h"

#include <cstdlib>
#include <iterator>
#include <memory>
#include <vector>

#include "platform/card_profiles.h"
#include "platform/host.h"
#include "platform/keyboard.h"
#include "platform/sound_kit.h"
#include "platform/trace.h"
#include "platform/virtual_pc.h"
#include "show/driver.h"
#include "show/timeline.h"
#include "stream/archive.h"

namespace vela {

namespace {

// Key code pushed into the keyboard once the end part has run for options.endSeconds.
constexpr u32 kEsc = 27;
// Fade length used only by the estimate in expectedShowSeconds, where two more retraces are added
// to it.
constexpr u32 kFadeFrames = 64;

class ToolHost : public Host {
public:
    // Holds references, so the clock and hooks must outlive this host; runShowOnClock destroys the
    // PC, which owns it, before it returns.
    ToolHost(const SimulatedClock& clock, const ClockRunHooks& hooks) : clock(clock), hooks(hooks) {}
    void modeChanged(VideoCard&) override {}
    // Retraces in text modes are not forwarded, so the hook sees only graphics pictures; an empty
    // hook is skipped.
    void retrace(VideoCard& card) override {
        if (card.graphics() && hooks.retrace) hooks.retrace(card, clock);
    }
    const char* name() const override { return "tool"; }

private:
    const SimulatedClock& clock;
    const ClockRunHooks& hooks;
};

}  // namespace

// Any scene other than kTraceEndPart is labelled with its number, e.g. 3 gives "3".
std::string sceneName(i32 scene) { return scene == kTraceEndPart ? "end" : std::to_string(scene); }

std::string checkClockRunOptions(const ClockRunOptions& options) {
    if (!findProfile(options.adapter.c_str()))
        return "unknown adapter \"" + options.adapter + "\"; known adapters: " + knownProfileNames();
    if (options.fromOrder > 255) return "--from: an order from 0 to 255";
    // Written as a negated test so that a NaN end time fails as well as a negative one.
    if (!(options.endSeconds >= 0) || options.endSeconds > 3600) return "--end-seconds: from 0 to 3600";
    // The rate is in millihertz, so 1000 to 1000000 is the 1 to 1000 retraces a second the message
    // names; 0 keeps the mode's own rate.
    if (options.retraceRate != 0 && (options.retraceRate < 1000 || options.retraceRate > 1000000))
        return "--fps: from 1 to 1000";
    return "";
}

int runShowOnClock(const ClockRunOptions& options, SimulatedClock& clock, const ClockRunHooks& hooks) {
    const CardProfile* profile = findProfile(options.adapter.c_str());
    // Callers are expected to run checkClockRunOptions first; an unknown adapter only yields 255
    // here.
    if (!profile) return 255;
    // The kit reads where the first tune starts from the host setting.
    if (options.fromOrder > 0)
        setenv("VELA_START_ORDER", std::to_string(options.fromOrder).c_str(), 1);
    else
        unsetenv("VELA_START_ORDER");

    // The clock goes in before the PC is built and comes out after the PC is destroyed; the
    // previous clock and PC are put back, so a later run starts from the same state.
    SimulatedClock* previousClock = installSimulatedClock(&clock);
    auto pc = std::make_unique<VirtualPC>(*profile, std::make_unique<ToolHost>(clock, hooks));
    VirtualPC* previousPC = VirtualPC::install(pc.get());

    u64 frames = 0;
    bool endStarted = false, escSent = false;
    double endStart = 0;
    VideoCard& card = pc->card();
    // The observer captures this function's locals by reference, so it is cleared before they go
    // out of scope.
    setFrameObserver([&](i32 scene, u32 tick, i32 position, i32 volume) {
        ShownFrame f{++frames, scene, tick, position, volume, clock.seconds()};
        // A negative volume means the fade has not begun; fade frames never push Esc.
        if (scene == kTraceEndPart && volume < 0) {
            if (!endStarted) {
                endStarted = true;
                endStart = f.seconds;
            }
            // Read by the end part's next check for Esc.
            if (!escSent && f.seconds - endStart >= options.endSeconds) {
                pushKey(kEsc);
                escSent = true;
            }
        }
        if (hooks.frame) hooks.frame(card, f);
    });

    // A writable array, because the argument vector holds char*, not const char*.
    char name[] = "vela";
    char* argv[] = {name, nullptr};
    const int status =
        run_show(1, argv, options.trueColour ? ScreenPreference::TrueColour : ScreenPreference::HighColour);

    setFrameObserver(nullptr);
    VirtualPC::install(previousPC);
    pc.reset();
    installSimulatedClock(previousClock);
    return status;
}

double expectedShowSeconds(const ClockRunOptions& options) {
    FileLibary archive;
    archive.openArchive("vela.pak", Stream::modeRead);
    if (archive.failed()) return 0;
    std::unique_ptr<Stream> entry(archive.createStream());
    if (!entry) return 0;
    entry->open("xm\\ballfire.xm", Stream::modeRead);
    if (entry->failed()) return 0;
    // The whole tune is read into memory; an empty entry reads nothing and matches its size of 0.
    std::vector<u8> tune(static_cast<size_t>(entry->size()));
    const u32 got = tune.empty() ? 0 : entry->read(tune.data(), static_cast<u32>(tune.size()));
    entry->close();
    archive.closeArchive();
    // A short read gives 0, the same as a missing archive or entry.
    if (got != tune.size()) return 0;
    // The tune's span is measured up to the end of the last schedule entry.
    const i32 showEnd = kSchedule[std::size(kSchedule) - 1].end;
    const double first = soundSecondsToPosition(tune.data(), tune.size(), options.fromOrder, showEnd);
    if (first < 0) return 0;
    // Millihertz to hertz, e.g. 59940 gives 59.94; 0 falls back to 70.
    const double rate = options.retraceRate ? options.retraceRate / 1000.0 : 70.0;
    // E.g. 300 s of tune, --end-seconds 10 and 70 Hz give 300 + 10 + 66 / 70, about 310.94 s.
    return first + options.endSeconds + (kFadeFrames + 2) / rate;
}

}  // namespace vela
