// Inside the sound kit: the mixer that renders the playing tune tick by tick
// for whichever device pulls samples, with the markers that tell which row
// is being heard, and the three devices (an SDL2 audio device, the silent
// device that pulls on the clock and throws the samples away, and the
// clocked device that a simulated clock pulls as its time moves on).
//
// The mixer is shared between the kit's API (the program's thread) and the
// device's thread; one lock guards it and is held only briefly.
#pragma once

#include <xmp.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <SDL.h>

#include "platform/sound_kit.h"

namespace vela {

class SimulatedClock;

class SoundMixer {
public:
    using Clock = std::chrono::steady_clock;

    // Device thread: writes `frames` stereo frames of signed 16-bit samples.
    // The device consumes them from this call until the next one.
    void fill(i16* out, u32 frames);

    // Program thread. `player` has been started with xmp_start_player; the
    // mixer renders it until stop().
    void play(xmp_context player, u32 volume);
    // After it returns the device thread no longer touches the player.
    void stop();
    void setVolume(u32 volume);
    // The row whose samples the device is consuming now.
    SoundPlayStatus heard();
    // On a clocked device every frame taken has been heard, and the next
    // one is being heard now: its row is exact.
    void setClocked(bool clocked);
    // Muted: the tune is followed tick by tick (rows and timing as ever)
    // but its channels are not mixed; the device gets silence.
    void setMuted(bool muted);
    // Frames the device has taken since it opened (diagnostics, tests).
    u64 framesOut();

private:
    struct Marker {
        u64 start = 0;  // first frame of the tick, counted from device start
        i32 position = 0;
        i32 pattern = 0;
        i32 row = 0;
        bool playing = false;
    };
    static constexpr u32 kMarkers = 256;

    void addMarker(const Marker& marker);
    // Plays the next tick into `pending` with its marker at frame `at`;
    // false when the tune has ended. Called with the lock held.
    bool nextTick(u64 at);
    void applyMute();

    std::mutex lock;
    xmp_context current = nullptr;
    bool ended = false;
    const i16* pending = nullptr;
    u32 pendingFrames = 0;
    u64 total = 0;
    bool filled = false;
    u64 lastStart = 0;
    u32 lastFrames = 0;
    Clock::time_point lastTime;
    bool clocked = false;
    bool muted = false;
    Marker markers[kMarkers];
    u32 markerNext = 0;
    u32 markerCount = 0;
};

class SoundDevice {
public:
    explicit SoundDevice(SoundMixer& mixer) : mixer(mixer) {}
    SoundDevice(const SoundDevice&) = delete;
    SoundDevice& operator=(const SoundDevice&) = delete;
    ~SoundDevice() { close(); }

    // name nullptr: SDL's default device. SDL's audio subsystem must be up.
    bool openSdl(const char* name);
    // The output format the mixer writes: 16-bit stereo at kSoundRate, in
    // buffers of kSoundBufferFrames (no callback set).
    static SDL_AudioSpec outputSpec();
    bool openSilent();
    // Pulled by the clock as its time moves on; no thread.
    bool openClocked(SimulatedClock& clock);
    void close();
    bool isOpen() const { return sdlDevice != 0 || silentThread.joinable() || clock != nullptr; }

private:
    static void SDLCALL sdlCallback(void* self, Uint8* stream, int length);
    void runSilent();

    SoundMixer& mixer;
    SDL_AudioDeviceID sdlDevice = 0;
    SimulatedClock* clock = nullptr;
    std::thread silentThread;
    std::mutex silentLock;
    std::condition_variable silentWake;
    bool silentStopping = false;
};

}  // namespace vela
