// The sound kit: loads XM modules through file operations the program
// supplies, plays them on an SDL2 audio device (or on the silent device,
// which keeps time without output) and runs a timer service that calls the
// program back at a fixed rate.
//
// Contract: every operation is called from the program's one thread of
// control; the kit's own threads (audio output, silent device, timer) never
// call back into it. Failures return false (or no module) and leave a code
// for soundLastError(); the code stays until the next failure. soundClose()
// may be called at any stage and more than once; the kit also closes itself
// on the base library's fatal-error path and at program exit, so no kit
// thread outlives the program.
#pragma once

#include <cstdio>

#include "std/_def.h"

namespace vela {

// Error codes of the kit; soundErrorMessage gives their texts.
enum SoundError : i32 {
    soundOk = 0,
    soundErrUndefined = 1,
    soundErrOutOfMemory,
    soundErrNotInitialised,
    soundErrInvalidArguments,
    soundErrFileNotFound,
    soundErrBadFileHandle,
    soundErrAccessDenied,
    soundErrFileExists,
    soundErrTooManyFiles,
    soundErrBadPath,
    soundErrUnableToRead,
    soundErrUnexpectedEof,
    soundErrInvalidModule,
    soundErrNoDevice,
    soundErrDeviceFailure,
    soundErrTimerFailure,
    soundErrNotPlaying,
    soundErrorCount
};

// File access the program supplies. Each operation returns a SoundError;
// names are the program's (archive entries, for the show).
struct SoundFileOps {
    static constexpr i32 modeRead = 1;
    static constexpr i32 modeWrite = 2;
    static constexpr i32 modeReadWrite = 3;
    static constexpr i32 seekStart = 1;
    static constexpr i32 seekCurrent = 2;
    static constexpr i32 seekEnd = 3;

    i32 (*open)(const char* name, i32 mode, void** file);
    i32 (*close)(void* file);
    // Succeeds only when all `count` bytes were read.
    i32 (*read)(void* file, void* buffer, u32 count);
    i32 (*seek)(void* file, i32 offset, i32 mode);
    i32 (*getPosition)(void* file, i32* position);
};

// What the kit reports of the tune: position is the order index.
struct SoundPlayStatus {
    u32 position = 0;
    u32 pattern = 0;
    u32 row = 0;
    u32 sync = 0;
};

struct SoundModule;

// Output format of every device, and the device buffer in frames.
inline constexpr u32 kSoundRate = 44100;
inline constexpr u32 kSoundBufferFrames = 1024;

// Always first; resets the kit's state (the file operations stay).
void soundStartup();
// True only when SDL2 finds a real output device (not its dummy or disk
// driver); the silent device does not count. On a simulated clock the
// clock's output is the device found.
bool soundDetect();
// The set-up screen on the console (stdin, stderr); `flag` changes nothing.
// True when the user chose a device, false when the user left.
bool soundConfig(i32 flag);
// The same screen over any pair of streams.
bool soundConfigScreen(std::FILE* in, std::FILE* out);
// Opens the device that detection found or the user chose; on a simulated
// clock, whatever was chosen, the clocked device that the clock pulls.
bool soundInit();
// Reads a whole module through the file operations; nullptr on failure.
SoundModule* soundLoadModule(const char* name);
// rate in millihertz; only the first callback is supported and display
// synchronisation is not (there is no retrace to follow). On a simulated
// clock the clock calls it, on the program's thread, as its time passes.
bool soundSetTimerCallbacks(u32 rate, bool displaySync, void (*preVR)(), void (*immVR)(), void (*inVR)());
// Starts at order 0, row 0; replaces a tune that plays. The host setting
// VELA_START_ORDER=n starts the first tune played after startup at order n.
bool soundPlayModule(SoundModule* module, u32 extraChannels);
// The tune heard now (not the one last mixed); zeros when none plays.
bool soundGetPlayStatus(SoundPlayStatus* status);
// 0..64
bool soundSetMusicVolume(u32 volume);
bool soundStopModule(SoundModule* module);
bool soundRemoveTimerCallbacks();
bool soundFreeModule(SoundModule* module);
bool soundClose();
i32 soundLastError();
// "Undefined error" for codes the kit does not know.
const char* soundErrorMessage(i32 code);

// nullptr restores the kit's own operations over host files.
void soundSetFileOps(const SoundFileOps* ops);
const SoundFileOps& soundHostFileOps();

// The output that init opened: "silent", "clocked", an SDL device name, or "".
const char* soundOutputName();

// Host side (tools): the tunes are followed tick by tick as ever, but not
// mixed; the device gets silence. For measuring the show without the cost
// of its sound.
void soundMuteMixing(bool muted);
// Host side (tools): how long the module in `data`, started at order
// `startOrder`, plays until its position (order * 64 + row) first reaches
// `position`, or until its end; negative when it cannot be played.
double soundSecondsToPosition(const u8* data, size_t size, u32 startOrder, i32 position);

}  // namespace vela
