// The keyboard of the virtual PC: is-a-key-waiting and read-a-key.
//
// Keys come from three places, merged in arrival order: the window (when the
// window host has one open), the terminal (raw and non-blocking, when
// standard input is a terminal), and the VELA_KEYS schedule. Esc is 27;
// extended keys (arrows, function keys) arrive as 0, then their code on the
// next read. Closing the window counts as Esc, and so does a stop request
// (signals.h: SIGINT, SIGTERM, SIGHUP, or Ctrl+C from the terminal).
//
// VELA_KEYS=LIST, for unattended runs: "esc@3.5,a@1" sends each key that
// many seconds (real time) after the first graphics mode is set. A key is a
// single character, a name (esc, enter, space, tab, backspace, up, down,
// left, right, home, end, pgup, pgdn, ins, del, f1 to f12), or #N for the
// code N.
#pragma once

#include <string>
#include <vector>

#include "std/_def.h"

namespace vela {

// The system's two keyboard operations.
bool keyWaiting();
// The next key (blocks until there is one); 0 introduces an extended code.
u32 readKey();

// Platform side.
// A key pressed in the window: `code` is an ASCII code, or with `extended`
// the code that follows the 0.
void pushKey(u32 code, bool extended = false);
// The card calls this when the first graphics mode is set: the VELA_KEYS
// clock starts.
void keyboardGraphicsStarted();
// The terminal reader's decoder: bytes as a raw terminal sends them (Enter
// as line feed, Backspace as 127, arrows and function keys as escape
// sequences) become keys.
void feedTerminalBytes(const u8* bytes, size_t count);
// Forgets queued keys and the schedule (tests).
void resetKeyboard();

struct ScheduledKey {
    double seconds;
    u32 code;
    bool extended;
};
// The VELA_KEYS syntax; false (with `error`) on a malformed list.
bool parseKeySchedule(const std::string& text, std::vector<ScheduledKey>& keys, std::string& error);

// Restores the terminal's settings (also done at exit).
void restoreTerminal();
// The same from a signal handler (nothing but the one system call).
void restoreTerminalAtOnce();

}  // namespace vela
