// The frame trace of the virtual PC (VELA_TRACE=FILE): one line per
// presented frame with the driver's clocks, and one per mode change, so that
// tests and people can follow the show's timing without a display.
//
//   mode 320x240x16          a graphics mode was set (width, height, bits)
//   mode text                back to text mode
//   frame 17 tick 68 position 17 scene 1
//   frame 18 tick 70 position 17 scene 1 volume 63   (a fade step)
//
// Scenes are 1 to 8, and "end" for the end part. Lines are written at once
// (the file is opened for appending), so a trace sent to the console's file
// keeps its order with the program's own output.
#pragma once

#include <functional>

#include "std/_def.h"

namespace vela {

// Scene number the driver passes for the end part.
inline constexpr i32 kTraceEndPart = 9;

void traceMode(i32 width, i32 height, i32 bits);
void traceFrame(i32 scene, u32 tick, i32 position, i32 volume = -1);
// Whether VELA_TRACE is set (read once).
bool traceEnabled();

// A tool watching the show's frames (with or without VELA_TRACE): called by
// traceFrame with its values, right after the frame was presented, so the
// card's display memory holds that frame. nullptr stops it.
using FrameObserver = std::function<void(i32 scene, u32 tick, i32 position, i32 volume)>;
void setFrameObserver(FrameObserver observer);

}  // namespace vela
