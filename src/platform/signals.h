// Stop requests from outside: SIGINT, SIGTERM and SIGHUP, and Ctrl+C typed
// in the terminal, end the show the way Esc does.
//
// Contract:
// - The first request becomes an Esc key: the keyboard reports it ahead of
//   any queued key, so the show fades and ends (or leaves the end part, or
//   the sound set-up screen) exactly as after Esc.
// - The second request ends the program at the next safe point (every
//   keyboard poll and every vertical retrace, so within one frame during a
//   fade): the terminal's mode, the text display and the sound kit are
//   restored, then the program ends by that signal (exit status 128 + its
//   number for the shell).
// - A third request ends it from the signal handler itself, with only the
//   terminal's mode restored: the way out when the program is stuck where
//   no safe point comes.
// - Nothing is interrupted (the handlers restart system calls); the places
//   that wait for input (the keyboard, the sound set-up screen) look at the
//   requests while they wait.
// The machine made from the environment installs the handlers (so the
// programs have them from before the sound set-up screen on); SDL is told
// to leave these signals alone, as a quit event nobody reads would swallow
// them.
#pragma once

namespace vela {

// Installs the handlers; later calls do nothing.
void installStopHandlers();
// A request made in the program's own flow (Ctrl+C read from a raw
// terminal); counts like the signal `number`.
void requestStop(int number);
// Whether any request has been made.
bool stopRequested();
// True once, for the first request: the keyboard turns it into Esc.
bool takeStopKey();
// At safe points: after a second request, restores the terminal, the text
// display and the sound kit and ends the program by the signal; otherwise
// returns at once.
void endIfStoppedTwice();
// Default handlers back and the requests forgotten (tests).
void resetStopHandlers();

}  // namespace vela
