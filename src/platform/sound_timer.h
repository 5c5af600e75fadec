// The kit's timer service: calls one function at a fixed rate from its own
// thread. Deadlines are absolute (start + k periods), so the rate does not
// drift however late a single call wakes; after a stall of more than a
// second the service skips ahead instead of firing a burst.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "std/_def.h"

namespace vela {

class SoundTimer {
public:
    SoundTimer() = default;
    SoundTimer(const SoundTimer&) = delete;
    SoundTimer& operator=(const SoundTimer&) = delete;
    ~SoundTimer() { stop(); }

    // rate in millihertz (55000 is 55 calls a second); false when running
    // already or the thread cannot start.
    bool start(u32 rate, void (*callback)());
    // Waits for the thread to end; no call is made after it returns.
    void stop();
    bool running() const { return worker.joinable(); }

private:
    void run(u32 rate, void (*callback)());

    std::thread worker;
    std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;
};

}  // namespace vela
