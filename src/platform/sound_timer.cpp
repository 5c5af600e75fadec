// Timer service of the sound kit.
#include "platform/sound_timer.h"

#include <chrono>
#include <system_error>

namespace vela {

bool SoundTimer::start(u32 rate, void (*callback)()) {
    if (worker.joinable() || rate == 0 || callback == nullptr) return false;
    stopping = false;
    try {
        worker = std::thread([this, rate, callback] { run(rate, callback); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void SoundTimer::stop() {
    if (!worker.joinable()) return;
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    wake.notify_all();
    if (worker.get_id() == std::this_thread::get_id())
        worker.detach();  // stopped from its own callback: it ends on return
    else
        worker.join();
}

void SoundTimer::run(u32 rate, void (*callback)()) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point origin = Clock::now();
    // Tick k is due at origin + k * 1000 / rate seconds, computed whole each
    // time so that no rounding accumulates.
    const auto due = [&](u64 k) {
        return origin + std::chrono::nanoseconds(static_cast<i64>(k * 1'000'000'000'000ull / rate));
    };
    u64 k = 1;
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        if (wake.wait_until(guard, due(k), [this] { return stopping; })) return;
        guard.unlock();
        callback();
        guard.lock();
        ++k;
        const Clock::time_point now = Clock::now();
        if (now - due(k) > std::chrono::seconds(1)) {
            // Stalled (a suspended machine): resume from now.
            const u64 behind = static_cast<u64>(std::chrono::nanoseconds(now - origin).count()) * rate /
                               1'000'000'000'000ull;
            k = behind + 1;
        }
    }
}

}  // namespace vela
