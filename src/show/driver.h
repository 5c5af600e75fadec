// The driver's program-wide state, its start-up and its ways to end: the
// fatal error line, the Esc abort with its fade, and the orderly shutdown.
// Everything here lives for the whole run; nothing is released on the
// fatal paths (they restore text mode, print, close the sound kit, exit).
#pragma once

#include "display/monitor.h"
#include "image/image.h"

namespace vela {

// The display, created by the mode choice.
extern Monitor* display;
// Index (from 1) of the chosen mode in the display's list.
extern u32 mode_index;
// True from just before the graphics mode is set until text mode returns;
// the only thing the error paths consult.
extern bool display_active;
// The off-screen frame: main composing surface, the display's frame size.
extern MemImage* frame_image;
// The display's presentation routine for the frame's format.
extern PresentFunction present_frame;

// Sets the chosen mode and prepares the frame for it; failures end the
// program with "Video set mode".
void set_display_mode();
// Back to text mode; display_active cleared.
void restore_display();
// Prints "ERROR: <message> <detail>" (text mode restored first), closes the
// sound kit and exits with 255.
[[noreturn]] void report_error(const char* message, const char* detail);
// Polls the keyboard once. Esc in the end part returns true; Esc during the
// show fades out over 64 frames and ends the program with 1.
bool check_escape(bool end_part);
// The 64-step fade to black from frame_image through `work`, with the music
// volume stepping from 63 to 0 (Esc during the show, and the end part's end).
void fade_out(MemImage& work);
// Orderly end: sound, display, scene.
void shut_down();

// Restores the text display on the error paths; set once the display exists.
extern void (*restore_display_hook)();

// The program: returns its exit code. The preference is what the two
// programs built from one source differ in.
int run_show(int argc, char** argv, ScreenPreference preference);

}  // namespace vela
