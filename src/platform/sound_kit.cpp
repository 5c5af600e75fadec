// The sound kit's operations over libxmp and SDL2 audio.
#include "platform/sound_kit.h"

#include <xmp.h>

#include <SDL.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/signals.h"
#include "platform/sound_module.h"
#include "platform/sound_output.h"
#include "platform/sound_timer.h"
#include "std/basic.h"

namespace vela {

// Owns one libxmp context with its loaded module; started is set only after xmp_start_player
// succeeds on it, so stopPlaying calls xmp_end_player once per start and never on a context that
// was not started.
struct SoundModule {
    xmp_context player = nullptr;
    bool started = false;
};

namespace {

// Indexed by SoundError code, so the texts must stay in the enum's order; soundErrorMessage guards
// the index.
const char* const kErrorTexts[soundErrorCount] = {
    "OK",
    "Undefined error",
    "Not enough memory",
    "Sound kit not initialized",
    "Invalid function arguments",
    "File not found",
    "Invalid file handle",
    "Access denied",
    "File exists",
    "Too many open files",
    "Invalid path",
    "Unable to read file",
    "Unexpected end of file",
    "Invalid module file",
    "No sound device chosen",
    "Unable to open sound device",
    "Unable to start timer",
    "Module is not playing",
};

// Which output init opens.
enum class Choice { none, defaultDevice, silent, named };

// All of the kit's state lives in this one object, reached through kit(). choice is set by
// soundDetect or the set-up screen and is read by soundInit. playing is the module the mixer was
// last given.
struct Kit {
    i32 lastError = soundOk;
    const SoundFileOps* fileOps = nullptr;
    bool audioUp = false;  // we hold SDL's audio subsystem
    Choice choice = Choice::none;
    std::string deviceName;
    std::string outputName;
    bool initialised = false;
    SoundMixer mixer;
    // Built with a reference to mixer, so mixer must stay declared above it: members are
    // constructed in declaration order.
    SoundDevice device{mixer};
    SoundTimer timer;
    // Every module loaded and not yet freed; known() checks handles against it, and soundClose
    // frees whatever is left.
    std::vector<SoundModule*> modules;
    SoundModule* playing = nullptr;
    // 0..64; kept here so a tune started later gets the volume set while nothing played.
    u32 volume = 64;
    bool played = false;  // a tune has been started since startup
};

// A function-local static, built on first use, so every entry point shares the same state whatever
// the order of calls.
Kit& kit() {
    static Kit state;
    return state;
}

// Returns false so callers can write return fail(code); the code stays until the next failure
// overwrites it.
bool fail(i32 code) {
    kit().lastError = code;
    return false;
}

// Starts SDL's audio subsystem at most once; a failed start leaves the flag false, so the next
// call tries again. soundClose quits it.
bool audioUp() {
    Kit& k = kit();
    if (!k.audioUp && SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) k.audioUp = true;
    return k.audioUp;
}

// Linear search; rejects null and any pointer not in the list, such as a module already freed,
// before it is dereferenced.
bool known(SoundModule* module) {
    const auto& list = kit().modules;
    return module != nullptr && std::find(list.begin(), list.end(), module) != list.end();
}

// The mixer is stopped first: fill runs under the mixer's lock, so once stop returns the audio
// thread no longer plays frames from this context, and only then is its player ended.
void stopPlaying() {
    Kit& k = kit();
    k.mixer.stop();
    if (k.playing && k.playing->started) {
        xmp_end_player(k.playing->player);
        k.playing->started = false;
    }
    k.playing = nullptr;
}

// Adapts soundClose to the void() shape that atexit and addErrorCleanup take; its result is
// dropped.
void closeOnExit() { soundClose(); }

// VELA_START_ORDER=n: the order the first tune starts at, so that a viewer
// can join the show later. Anything but a plain number is ignored.
int startOrder() {
    const char* text = std::getenv("VELA_START_ORDER");
    if (text == nullptr || *text == '\0') return 0;
    long order = 0;
    for (const char* c = text; *c; ++c) {
        // The limit is checked before the next digit is added, so values up to 2559 pass: "2559"
        // gives 2559, while "25600" returns 0 once 256 has been reached. Any non-digit also gives
        // 0.
        if (*c < '0' || *c > '9' || order > 255) return 0;
        order = order * 10 + (*c - '0');
    }
    return static_cast<int>(order);
}

// One byte of the stream, EOF at its end or on a stop request. A stream
// with a descriptor (the console) is read byte by byte past stdio, so that
// nothing meant for the keyboard is buffered here, and waited for in short
// steps, so that a stop request made meanwhile is seen.
int nextByte(std::FILE* in) {
    const int fd = fileno(in);
    // A stream without a descriptor is read through stdio with no waiting and no stop check.
    if (fd < 0) return std::fgetc(in);
    for (;;) {
        if (stopRequested()) return EOF;
        pollfd p{fd, POLLIN, 0};
        // A 50 ms timeout bounds how long a stop request waits to be noticed.
        const int ready = poll(&p, 1, 50);
        // An interrupted poll counts as nothing ready and is retried; any other poll error ends
        // the input.
        if (ready < 0 && errno != EINTR) return EOF;
        if (ready <= 0) continue;
        unsigned char c = 0;
        const ssize_t n = read(fd, &c, 1);
        if (n == 1) return c;
        // Zero bytes is end of input; an interrupted or would-block read is retried.
        if (n == 0 || (errno != EINTR && errno != EAGAIN)) return EOF;
    }
}

// Reads a whole line; false at the end of input.
bool readLine(std::FILE* in, std::string& line) {
    line.clear();
    int c;
    while ((c = nextByte(in)) != EOF) {
        if (c == '\n') return true;
        // Bytes past the 256th are dropped, but reading goes on to the newline, so a long line is
        // still consumed whole.
        if (line.size() < 256) line.push_back(static_cast<char>(c));
    }
    // A last line without a newline still counts; a bare EOF with nothing read does not.
    return !line.empty();
}

}  // namespace

// registered keeps repeated startups from registering the cleanup twice. Only choice, device name,
// volume, the first-tune flag and the error are reset; an open device and loaded modules are left
// as they are.
void soundStartup() {
    static bool registered = false;
    Kit& k = kit();
    if (!registered) {
        // The base library's fatal path and a plain exit both close the
        // kit, so that no audio or timer thread runs on while the program
        // ends. Registered after the kit's state exists, so it runs first.
        addErrorCleanup(closeOnExit);
        std::atexit(closeOnExit);
        registered = true;
    }
    k.lastError = soundOk;
    k.choice = Choice::none;
    k.deviceName.clear();
    k.volume = 64;
    k.played = false;
}

// Probes by opening and closing the default playback device in the kit's format. On any failure
// choice stays as it was and no error code is set.
bool soundDetect() {
    Kit& k = kit();
    if (!audioUp()) return false;
    const char* driver = SDL_GetCurrentAudioDriver();
    // SDL's dummy and disk drivers make no sound: they are no card.
    if (driver == nullptr || std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "disk") == 0) return false;
    if (SDL_GetNumAudioDevices(0) <= 0) return false;
    SDL_AudioSpec want = SoundDevice::outputSpec();
    SDL_AudioSpec have;
    const SDL_AudioDeviceID probe = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (probe == 0) return false;
    SDL_CloseAudioDevice(probe);
    k.choice = Choice::defaultDevice;
    return true;
}

// Lists SDL's playback devices as 1..n with 0 for silent; when SDL audio cannot start, only silent
// is offered. Invalid answers re-prompt.
bool soundConfigScreen(std::FILE* in, std::FILE* out) {
    Kit& k = kit();
    std::vector<std::string> names;
    if (audioUp()) {
        const int count = SDL_GetNumAudioDevices(0);
        for (int i = 0; i < count; ++i) {
            const char* name = SDL_GetAudioDeviceName(i, 0);
            names.emplace_back(name ? name : "(unnamed device)");
        }
    }
    std::fprintf(out, "\nSound set-up\n\n  0  Silent (the show runs without sound)\n");
    for (size_t i = 0; i < names.size(); ++i) std::fprintf(out, "  %zu  %s\n", i + 1, names[i].c_str());
    std::string line;
    for (;;) {
        // A stop request (a signal) leaves the screen as Esc does.
        if (stopRequested()) return false;
        std::fprintf(out, "\nDevice number (0-%zu), Esc to leave: ", names.size());
        std::fflush(out);
        const bool read = readLine(in, line);
        // Checked after the read as well, because nextByte returns EOF on a stop request, which
        // would otherwise look like end of input.
        if (stopRequested()) {
            std::fputc('\n', out);
            std::fflush(out);
            return false;
        }
        if (!read) {
            std::fputc('\n', out);
            std::fflush(out);
            return false;
        }
        // Spaces, tabs and carriage returns around the answer are ignored; Esc as the first other
        // character leaves without choosing. A blank line is rejected.
        size_t first = line.find_first_not_of(" \t\r");
        if (first != std::string::npos && line[first] == '\x1b') return false;
        const size_t last = line.find_last_not_of(" \t\r");
        bool digits = first != std::string::npos;
        size_t number = 0;
        for (size_t i = first; digits && i <= last; ++i) {
            // Stops as soon as the number passes the device count, so long digit strings cannot
            // overflow: with 3 devices, "45" fails at its second digit, while "03" selects device
            // 3.
            if (line[i] < '0' || line[i] > '9' || number > names.size()) {
                digits = false;
                break;
            }
            number = number * 10 + static_cast<size_t>(line[i] - '0');
        }
        if (digits && number <= names.size()) {
            if (number == 0) {
                k.choice = Choice::silent;
            } else {
                k.choice = Choice::named;
                // The name is stored rather than the index; soundInit passes it to SDL to open
                // that device.
                k.deviceName = names[number - 1];
            }
            return true;
        }
        std::fprintf(out, "There is no device %s.\n", line.c_str());
    }
}

bool soundConfig(i32 flag) {
    (void)flag;
    return soundConfigScreen(stdin, stderr);
}

// Returns at once when already open. With no choice made it fails with soundErrNoDevice, so
// soundDetect or the set-up screen must come first; the output name is cleared again on failure.
bool soundInit() {
    Kit& k = kit();
    if (k.initialised) return true;
    bool opened = false;
    switch (k.choice) {
        case Choice::none: return fail(soundErrNoDevice);
        case Choice::silent:
            opened = k.device.openSilent();
            k.outputName = "silent";
            break;
        case Choice::defaultDevice:
            opened = audioUp() && k.device.openSdl(nullptr);
            k.outputName = "default";
            break;
        case Choice::named:
            opened = audioUp() && k.device.openSdl(k.deviceName.c_str());
            k.outputName = k.deviceName;
            break;
    }
    if (!opened) {
        k.outputName.clear();
        return fail(soundErrDeviceFailure);
    }
    k.initialised = true;
    return true;
}

// Reads the whole file through the program's operations, or the host ones when none are set, then
// loads it from memory. A libxmp system error maps to out of memory and any other load error to
// invalid module; the context is freed on each failure path.
SoundModule* soundLoadModule(const char* name) {
    Kit& k = kit();
    std::vector<u8> data;
    const i32 read = readModuleData(k.fileOps ? *k.fileOps : soundHostFileOps(), name, data);
    if (read != soundOk) {
        fail(read);
        return nullptr;
    }
    xmp_context player = xmp_create_context();
    if (player == nullptr) {
        fail(soundErrOutOfMemory);
        return nullptr;
    }
    const int loaded = xmp_load_module_from_memory(player, data.data(), static_cast<long>(data.size()));
    if (loaded != 0) {
        xmp_free_context(player);
        fail(loaded == -XMP_ERROR_SYSTEM ? soundErrOutOfMemory : soundErrInvalidModule);
        return nullptr;
    }
    auto* module = new SoundModule{player, false};
    k.modules.push_back(module);
    return module;
}

bool soundSetTimerCallbacks(u32 rate, bool displaySync, void (*preVR)(), void (*immVR)(), void (*inVR)()) {
    Kit& k = kit();
    // Only preVR is supported, so the other two callbacks must be null and displaySync false; a
    // rate of 0 is rejected.
    if (rate == 0 || displaySync || preVR == nullptr || immVR != nullptr || inVR != nullptr)
        return fail(soundErrInvalidArguments);
    // Stopping first makes a second call replace the running timer; if the restart fails, no timer
    // runs.
    k.timer.stop();
    if (!k.timer.start(rate, preVR)) return fail(soundErrTimerFailure);
    return true;
}

bool soundPlayModule(SoundModule* module, u32 extraChannels) {
    Kit& k = kit();
    // Arguments are checked before initialisation, so a bad handle reports invalid arguments even
    // before soundInit.
    if (!known(module) || extraChannels != 0) return fail(soundErrInvalidArguments);
    if (!k.initialised) return fail(soundErrNotInitialised);
    // Ends the current tune first, which also lets the same module be restarted from the top; if
    // the start below fails, nothing plays.
    stopPlaying();
    const int started = xmp_start_player(module->player, static_cast<int>(kSoundRate), 0);
    if (started != 0) return fail(started == -XMP_ERROR_SYSTEM ? soundErrOutOfMemory : soundErrUndefined);
    module->started = true;
    if (!k.played) {
        // An order beyond the tune's end leaves it at its start.
        const int order = startOrder();
        // Set before the mixer gets the player, so the first frame mixed is already at the chosen
        // order.
        if (order > 0) xmp_set_position(module->player, order);
        k.played = true;
    }
    k.playing = module;
    k.mixer.play(module->player, k.volume);
    return true;
}

bool soundGetPlayStatus(SoundPlayStatus* status) {
    if (status == nullptr) return fail(soundErrInvalidArguments);
    *status = kit().mixer.heard();
    return true;
}

// Stored even with no tune playing, so the next soundPlayModule applies it.
bool soundSetMusicVolume(u32 volume) {
    Kit& k = kit();
    if (volume > 64) return fail(soundErrInvalidArguments);
    k.volume = volume;
    k.mixer.setVolume(volume);
    return true;
}

bool soundStopModule(SoundModule* module) {
    Kit& k = kit();
    if (!known(module)) return fail(soundErrInvalidArguments);
    // Only the module now playing can be stopped.
    if (k.playing != module) return fail(soundErrNotPlaying);
    stopPlaying();
    return true;
}

bool soundRemoveTimerCallbacks() {
    kit().timer.stop();
    return true;
}

// A playing module is stopped first so the mixer no longer touches its context before the context
// is freed.
bool soundFreeModule(SoundModule* module) {
    Kit& k = kit();
    if (!known(module)) return fail(soundErrInvalidArguments);
    if (k.playing == module) stopPlaying();
    xmp_release_module(module->player);
    xmp_free_context(module->player);
    // The find cannot come back empty here, because known() has just found the module.
    k.modules.erase(std::find(k.modules.begin(), k.modules.end(), module));
    delete module;
    return true;
}

// Order matters: the timer and playback stop, the device's threads end, then modules are freed and
// SDL audio shut down. choice returns to none, so a later soundInit needs a new detection or
// set-up.
bool soundClose() {
    Kit& k = kit();
    k.timer.stop();
    stopPlaying();
    k.device.close();
    while (!k.modules.empty()) soundFreeModule(k.modules.back());
    if (k.audioUp) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        k.audioUp = false;
    }
    k.initialised = false;
    k.choice = Choice::none;
    k.outputName.clear();
    return true;
}

i32 soundLastError() { return kit().lastError; }

const char* soundErrorMessage(i32 code) {
    // soundErrorCount itself is out of range too.
    if (code < 0 || code >= soundErrorCount) return kErrorTexts[soundErrUndefined];
    return kErrorTexts[code];
}

// Only the pointer is kept, so the caller's operations must outlive their use.
void soundSetFileOps(const SoundFileOps* ops) { kit().fileOps = ops; }

// The pointer stays valid until soundInit or soundClose changes the name.
const char* soundOutputName() { return kit().outputName.c_str(); }

}  // namespace vela
