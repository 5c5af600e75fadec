// The driver's music: the sound kit brought up and down, the two tunes, and
// the two clocks every scene reads: the music position (read from the kit
// once per frame) and the tick counter (advanced 55 times a second by the
// kit's timer service). Also the file operations through which the kit
// reads modules out of the resource archive.
#pragma once

#include <atomic>

#include "platform/sound_kit.h"
#include "std/_def.h"

namespace vela {

// The tune being played: the first tune, later the second.
extern SoundModule* module;
// Filled by read_music_position once per frame.
extern SoundPlayStatus play_status;
// play_status.position * 64 + play_status.row; 0 before the first read.
extern i32 music_position;
// One more on every timer callback; the timeline reads it many times per
// frame and overwrites it at scene starts. Read and written whole.
extern std::atomic<u32> tick_count;

// The entries of the two tunes.
inline constexpr const char* kFirstTune = "xm\\ballfire.xm";
inline constexpr const char* kSecondTune = "xm\\greentwn.xm";

// Kit up, device chosen (detected, or from the set-up screen when asked
// for or when detection found none), "Loading music", first tune loaded.
// Leaving the set-up screen ends the program with 1 and prints nothing.
void start_sound(bool sound_setup);
// First tune: timer and playback start. Second: the first tune is replaced.
void start_tune(bool second);
void read_music_position();
// The kit's timer service calls this 55 times a second.
void tick_callback();
// 0..64; the result is ignored.
void set_music_volume(u32 volume);
// Stop the tune, remove the timer callback, close the kit.
void stop_sound();
// "MIDAS error: <text>" (text mode restored first), kit closed, exit 255.
[[noreturn]] void report_sound_error();

// The kit's file operations over the resource archive (globalArchive()).
const SoundFileOps& archive_file_ops();

}  // namespace vela
