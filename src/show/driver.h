// The driver's program-wide state and its ways to end: the fatal error line,
// and (as the show grows) the orderly shutdown. Everything here lives for the
// whole run.
#pragma once

#include "std/_def.h"

namespace vela {

// True from just before the graphics mode is set until text mode returns;
// the only thing the error paths consult.
extern bool display_active;

// Set per program: vela prefers 16- and 15-bit screens, vela_tc 32 and 24.
extern const bool true_colour_build;

// Prints "ERROR: <message> <detail>" (text mode restored first) and exits 255.
[[noreturn]] void report_error(const char* message, const char* detail);

// Text mode back; what the display layer installs once it exists.
extern void (*restore_display_hook)();

// The program: returns its exit code.
int run_show(int argc, char** argv);

}  // namespace vela
