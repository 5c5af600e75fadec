// The program's entry and its ways to end. Start-up loads everything on the
// text console, sets the graphics mode and plays the timeline; every way out
// of the program (a fatal error, the sound kit's error, Esc during the show,
// the set-up screen left) goes through end_program, which restores the text
// display when graphics are on, prints the one line, closes the sound kit
// and exits. Nothing else is released on those paths.
#pragma once

#include "show/show.h"

namespace vela {

// The single way out before the normal end: text mode back when graphics
// are on, `line` printed as given (none: nothing), the sound kit closed,
// exit with `status`.
[[noreturn]] void end_program(Show& show, int status, const char* line);
// "ERROR: <message> <detail>" ("Hmm..." for no message, "" for no detail),
// exit 255.
[[noreturn]] void report_error(Show& show, const char* message, const char* detail);
// "MIDAS error: <the kit's text of its last error>", exit 255.
[[noreturn]] void report_sound_error(Show& show);

// Sets the chosen mode and gives the frame the display's size and format;
// failures end the program with "Video set mode".
void set_display_mode(Show& show);
// Back to text mode; display_active cleared.
void restore_display(Show& show);
// Polls the keyboard once; true when Esc was read. During the show
// (end_part false) Esc first fades frame_image out over 64 presented frames
// with the music volume stepping down; the caller then unwinds to the end.
bool check_escape(Show& show, bool end_part);
// The 64-step fade to black from frame_image through `work`, with the music
// volume from 63 down to 0.
void fade_out(Show& show, MemImage& work);
// Presents an image with the display's routine (and traces the frame).
void present(Show& show, MemImage& image, i32 ticks);
// Orderly end: sound, display, scene.
void shut_down(Show& show);

// The program: returns its exit code. The preference is what the two
// programs built from one source differ in.
int run_show(int argc, char** argv, ScreenPreference preference);

}  // namespace vela
