// Frame presentation: the routines that copy a Bgrx32 frame to display
// memory in the screen's format, and the tables they use.
//
// Contract: every routine waits for the start of a vertical retrace, then
// writes frame rows (4 pixels per group; pixels past the last whole group
// are not shown) at the frame's origin, a position in display pixels and
// rows. Parts of the frame that would fall outside the screen are not
// written. 8-bit screens take the two-line scheme: each frame row becomes an
// upper display row of green-blue indices and a lower one of red indices.
#pragma once

#include "display/monitor.h"

namespace vela {

// The one 8192-byte table area, used one way or the other per mode.
struct PresentationTables {
    alignas(16) u8 area[8192];
    // Two-line: [green ÷ 8][blue ÷ 8] and [red ÷ 8].
    u8 (&greenBlueTable())[32][32] { return *reinterpret_cast<u8(*)[32][32]>(area); }
    u8 (&redTable())[32] { return *reinterpret_cast<u8(*)[32]>(area + 1024); }
    // Packed: 256 values per channel.
    u32* redTable32() { return reinterpret_cast<u32*>(area); }
    u32* greenTable32() { return reinterpret_cast<u32*>(area + 1024); }
    u32* blueTable32() { return reinterpret_cast<u32*>(area + 2048); }
};
PresentationTables& presentationTables();

// Table builders (setMode calls them).
void buildTwoLineTables();
// The palette the two-line scheme needs, loaded into the DAC.
void buildTwoLinePalette();
// The 256 colours of that palette (what buildTwoLinePalette loads).
void twoLinePalette(ARGB& palette);
void buildPackedTables(Monitor& display);

// The present function of a screen format and access method; nullptr for
// combinations that have none.
PresentFunction presentFunctionFor(u32 screenFormat, u32 screenBits, u32 modeFlags);

// The routines, by screen format and access method.
void presentTwoLinePlanar(Monitor& display, MemImage& frame);
void presentTwoLineLinear(Monitor& display, MemImage& frame);
void presentTwoLineBanked(Monitor& display, MemImage& frame);
void presentPackedLinear(Monitor& display, MemImage& frame);  // Packed, 1 to 4 bytes a pixel
void presentPackedBanked(Monitor& display, MemImage& frame);
void presentCopyLinear(Monitor& display, MemImage& frame);   // Bgrx32 screens
void presentCopyBanked(Monitor& display, MemImage& frame);
void presentBytesLinear(Monitor& display, MemImage& frame);  // Bgr24, Rgb24, Rgbx32, Xbgr32, Xrgb32
void presentBytesBanked(Monitor& display, MemImage& frame);

}  // namespace vela
