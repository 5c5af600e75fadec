// Mixer, markers and devices of the sound kit.
#include "platform/sound_output.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <vector>

#include "platform/sim_clock.h"

namespace vela {

namespace {

// libxmp's master volume is 0..100 (its default 100): the kit's 64 is that.
int xmpVolume(u32 volume) { return static_cast<int>(std::min<u32>(volume, 64) * 100 / 64); }

}  // namespace

// ------------------------------------------------------------ SoundMixer

void SoundMixer::addMarker(const Marker& marker) {
    markers[markerNext] = marker;
    markerNext = (markerNext + 1) % kMarkers;
    if (markerCount < kMarkers) ++markerCount;
}

bool SoundMixer::nextTick(u64 at) {
    if (xmp_play_frame(current) != 0) {
        ended = true;
        addMarker(Marker{at, 0, 0, 0, false});
        return false;
    }
    xmp_frame_info info;
    xmp_get_frame_info(current, &info);
    pending = static_cast<const i16*>(info.buffer);
    pendingFrames = info.buffer_size > 0 ? static_cast<u32>(info.buffer_size) / 4 : 0;
    addMarker(Marker{at, info.pos, info.pattern, info.row, true});
    return true;
}

void SoundMixer::applyMute() {
    if (current == nullptr) return;
    xmp_module_info info;
    xmp_get_module_info(current, &info);
    const int channels = info.mod ? info.mod->chn : 0;
    for (int c = 0; c < channels; ++c) xmp_channel_mute(current, c, muted ? 1 : 0);
}

void SoundMixer::fill(i16* out, u32 frames) {
    std::lock_guard<std::mutex> guard(lock);
    lastStart = total;
    lastFrames = frames;
    lastTime = Clock::now();
    filled = true;
    u32 done = 0;
    u32 emptyTicks = 0;
    while (done < frames) {
        if (current == nullptr || ended) break;
        if (pendingFrames == 0) {
            if (!nextTick(total + done)) break;
            // A player that keeps giving empty ticks must not hold the device.
            if (pendingFrames == 0 && ++emptyTicks > 64) break;
            continue;
        }
        const u32 n = std::min(pendingFrames, frames - done);
        std::memcpy(out + 2 * done, pending, size_t{n} * 4);
        pending += 2 * n;
        pendingFrames -= n;
        done += n;
    }
    if (done < frames) std::memset(out + 2 * done, 0, size_t{frames - done} * 4);
    total += frames;
}

void SoundMixer::play(xmp_context player, u32 volume) {
    std::lock_guard<std::mutex> guard(lock);
    current = player;
    ended = false;
    pending = nullptr;
    pendingFrames = 0;
    markerCount = 0;
    markerNext = 0;
    xmp_set_player(player, XMP_PLAYER_VOLUME, xmpVolume(volume));
    applyMute();
}

void SoundMixer::setClocked(bool on) {
    std::lock_guard<std::mutex> guard(lock);
    clocked = on;
}

void SoundMixer::setMuted(bool on) {
    std::lock_guard<std::mutex> guard(lock);
    muted = on;
    applyMute();
}

void SoundMixer::stop() {
    std::lock_guard<std::mutex> guard(lock);
    current = nullptr;
    ended = false;
    pending = nullptr;
    pendingFrames = 0;
    markerCount = 0;
    markerNext = 0;
}

void SoundMixer::setVolume(u32 volume) {
    std::lock_guard<std::mutex> guard(lock);
    if (current) xmp_set_player(current, XMP_PLAYER_VOLUME, xmpVolume(volume));
}

u64 SoundMixer::framesOut() {
    std::lock_guard<std::mutex> guard(lock);
    return total;
}

SoundPlayStatus SoundMixer::heard() {
    std::lock_guard<std::mutex> guard(lock);
    SoundPlayStatus status;
    // The clock's device has played every frame it took; the frame heard now
    // is the next one, so its tick is played ahead (not yet consumed) to
    // know its row.
    if (clocked && current && !ended && pendingFrames == 0) nextTick(total);
    if (current == nullptr || markerCount == 0) return status;
    // The device consumes the last buffer it took over the buffer's own
    // duration; what it has consumed by now is where the listener is.
    u64 consumed = lastStart;
    if (clocked) {
        consumed = total;
    } else if (filled) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - lastTime);
        const u64 since = static_cast<u64>(std::max<i64>(elapsed.count(), 0)) * kSoundRate / 1'000'000;
        consumed += std::min<u64>(since, lastFrames);
    }
    const Marker* found = nullptr;
    for (u32 i = 1; i <= markerCount; ++i) {
        const Marker& m = markers[(markerNext + kMarkers - i) % kMarkers];
        found = &m;  // oldest so far: the tune's start when nothing is heard yet
        if (m.start <= consumed) break;
    }
    if (found == nullptr || !found->playing) return status;
    status.position = static_cast<u32>(found->position);
    status.pattern = static_cast<u32>(found->pattern);
    status.row = static_cast<u32>(found->row);
    return status;
}

// ----------------------------------------------------------- SoundDevice

void SDLCALL SoundDevice::sdlCallback(void* self, Uint8* stream, int length) {
    auto* device = static_cast<SoundDevice*>(self);
    device->mixer.fill(reinterpret_cast<i16*>(stream), static_cast<u32>(length) / 4);
}

SDL_AudioSpec SoundDevice::outputSpec() {
    SDL_AudioSpec output;
    SDL_zero(output);
    output.freq = static_cast<int>(kSoundRate);
    output.format = AUDIO_S16SYS;
    output.channels = 2;
    output.samples = kSoundBufferFrames;
    return output;
}

bool SoundDevice::openSdl(const char* name) {
    if (isOpen()) return false;
    SDL_AudioSpec want = outputSpec();
    want.callback = &SoundDevice::sdlCallback;
    want.userdata = this;
    SDL_AudioSpec have;
    // No changes allowed: SDL converts to whatever the hardware wants, so
    // the mixer always writes the format above.
    sdlDevice = SDL_OpenAudioDevice(name, 0, &want, &have, 0);
    if (sdlDevice == 0) return false;
    SDL_PauseAudioDevice(sdlDevice, 0);
    return true;
}

bool SoundDevice::openSilent() {
    if (isOpen()) return false;
    silentStopping = false;
    try {
        silentThread = std::thread([this] { runSilent(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void SoundDevice::runSilent() {
    // Pulls one buffer per buffer period on absolute deadlines, like a sound
    // card that plays in time, and drops the samples.
    std::vector<i16> scratch(size_t{kSoundBufferFrames} * 2);
    const auto origin = std::chrono::steady_clock::now();
    u64 k = 0;
    std::unique_lock<std::mutex> guard(silentLock);
    for (;;) {
        const auto due = origin + std::chrono::microseconds(static_cast<i64>(k * kSoundBufferFrames * 1'000'000ull /
                                                                             kSoundRate));
        if (silentWake.wait_until(guard, due, [this] { return silentStopping; })) return;
        guard.unlock();
        mixer.fill(scratch.data(), kSoundBufferFrames);
        guard.lock();
        ++k;
    }
}

bool SoundDevice::openClocked(SimulatedClock& source) {
    if (isOpen()) return false;
    clock = &source;
    mixer.setClocked(true);
    clock->setSoundSource([this](i16* out, u32 frames) { mixer.fill(out, frames); });
    return true;
}

void SoundDevice::close() {
    if (clock != nullptr) {
        clock->setSoundSource(nullptr);
        clock = nullptr;
        mixer.setClocked(false);
    }
    if (sdlDevice != 0) {
        // Returns once the callback can no longer run.
        SDL_CloseAudioDevice(sdlDevice);
        sdlDevice = 0;
    }
    if (silentThread.joinable()) {
        {
            std::lock_guard<std::mutex> guard(silentLock);
            silentStopping = true;
        }
        silentWake.notify_all();
        silentThread.join();
    }
}

}  // namespace vela
