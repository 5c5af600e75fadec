// The driver's music: the sound kit brought up and down, the two tunes, and
// the two clocks every scene reads: the music position (read from the kit
// once per frame, kept in the show's state) and the tick counter (advanced
// 55 times a second by the kit's timer service). Also the file operations
// through which the kit reads modules out of the resource archive.
#pragma once

#include "platform/sound_kit.h"
#include "show/show.h"

namespace vela {

// The entries of the two tunes.
inline constexpr const char* kFirstTune = "xm\\ballfire.xm";
inline constexpr const char* kSecondTune = "xm\\greentwn.xm";

// Kit up, device chosen (detected, or from the set-up screen when asked
// for or when detection found none), "Loading music", first tune loaded.
// Leaving the set-up screen ends the program with 1 and prints nothing.
void start_sound(Show& show, bool sound_setup);
// First tune: timer and playback start. Second: the first tune is replaced.
void start_tune(Show& show, bool second);
// play_status from the kit; music_position := position * 64 + row.
void read_music_position(Show& show);
// The kit's timer service calls this 55 times a second.
void tick_callback();
// 0..64; the result is ignored.
void set_music_volume(u32 volume);
// Stop the tune, remove the timer callback, close the kit.
void stop_sound(Show& show);

// The kit's file operations over the resource archive (globalArchive()).
const SoundFileOps& archive_file_ops();

}  // namespace vela
