// Stop requests: the handlers, the count, and the way out after a second one.
#include "platform/signals.h"

#include <pthread.h>
#include <unistd.h>

#include <SDL.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include "platform/keyboard.h"
#include "platform/sound_kit.h"
#include "platform/trace.h"
#include "platform/video_card.h"
#include "platform/virtual_pc.h"

namespace vela {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<int> requests{0};
std::atomic<int> lastSignal{0};
std::atomic<bool> keyTaken{false};
bool installed = false;
bool handled[3] = {};  // which of kStopSignals have our handler

// Ends the program by `number`, as if its handler had been the default one.
[[noreturn]] void endBy(int number) {
    struct sigaction fallback{};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(number, &fallback, nullptr);
    raise(number);
    // Inside a handler the signal is blocked until now.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, number);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    _exit(128 + number);
}

// On whichever thread the signal lands: the count is all the program reads.
void onSignal(int number) {
    const int savedErrno = errno;
    lastSignal = number;
    if (++requests >= 3) {
        restoreTerminalAtOnce();
        endBy(number);
    }
    errno = savedErrno;
}

}  // namespace

void installStopHandlers() {
    if (installed) return;
    installed = true;
    // SDL would turn SIGINT and SIGTERM into quit events, which nothing reads
    // without a window.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    struct sigaction action{};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int number : kStopSignals) sigaddset(&action.sa_mask, number);
    // Whatever was interrupted goes on; the request is seen at a safe point.
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) {
        struct sigaction old{};
        sigaction(kStopSignals[i], nullptr, &old);
        // A signal the caller chose to ignore (nohup, a background job) stays ignored.
        if (old.sa_handler == SIG_IGN) continue;
        handled[i] = sigaction(kStopSignals[i], &action, nullptr) == 0;
    }
}

void requestStop(int number) {
    lastSignal = number;
    ++requests;
}

bool stopRequested() { return requests.load() > 0; }

bool takeStopKey() { return requests.load() > 0 && !keyTaken.exchange(true); }

void endIfStoppedTwice() {
    if (requests.load() < 2) return;
    static bool ending = false;
    if (ending) return;
    ending = true;
    restoreTerminal();
    if (VirtualPC::exists()) {
        VideoCard& card = VirtualPC::current().card();
        if (card.graphics()) {
            card.setTextMode();
            traceMode(0, 0, 0);
        }
    }
    soundClose();
    std::fflush(stdout);
    std::fflush(stderr);
    endBy(lastSignal.load() ? lastSignal.load() : SIGTERM);
}

void resetStopHandlers() {
    for (int i = 0; i < 3; ++i)
        if (handled[i]) {
            std::signal(kStopSignals[i], SIG_DFL);
            handled[i] = false;
        }
    installed = false;
    requests = 0;
    lastSignal = 0;
    keyTaken = false;
}

}  // namespace vela
