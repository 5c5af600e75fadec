// Card profiles: what a virtual video card reports to the video BIOS calls
// and how its display memory is really laid out.
//
// A profile is plain data. The built-in ones are named (VELA_ADAPTER picks
// one; "vbe2" is the default); tests build their own. A profile with
// vbeVersion 0 has no VESA BIOS at all.
#pragma once

#include <string>
#include <vector>

#include "std/_def.h"

namespace vela {

// One channel's size and bit position inside a pixel, in BIOS order.
struct MaskField {
    u8 size = 0;
    u8 position = 0;
};

struct ModeSpec {
    u16 number = 0;
    u16 width = 0;
    u16 height = 0;
    u8 bits = 8;
    u8 memoryModel = 4;      // 4 packed pixel (through the DAC), 6 direct colour
    u16 bytesPerLine = 0;    // 0: width × bytes per pixel
    MaskField red, green, blue;  // as reported by the mode information
    bool lfb = true;         // the linear frame buffer is offered (if the card has one)
    bool supported = true;   // the attributes' two low bits
    // How the card really places the channels when that differs from what it
    // reports (a BIOS with broken masks); size 0 means "as reported".
    MaskField trueRed, trueGreen, trueBlue;

    u32 bytesPerPixel() const { return (u32{bits} + 7) / 8; }
    u32 lineBytes() const { return bytesPerLine ? bytesPerLine : width * bytesPerPixel(); }
};

struct CardProfile {
    std::string name;
    std::string description;
    u16 vbeVersion = 0x0200;     // 0: no VESA BIOS
    u32 videoMemoryKB = 4096;
    u32 lfbAddress = 0xE0000000u;  // 0: no linear frame buffer
    bool mapFails = false;       // the host refuses to map the frame buffer
    u16 granularityKB = 64;
    u16 windowKB = 64;
    u8 windowAAttributes = 0x07;  // bit 0 exists, bit 1 readable, bit 2 writable
    u8 windowBAttributes = 0x00;
    u16 windowASegment = 0xA000;
    u16 windowBSegment = 0x0000;
    // The BIOS writes its mode list into the caller's controller buffer
    // (where the first mode query overwrites it) instead of its own ROM.
    bool modeListInBuffer = false;
    std::vector<ModeSpec> modes;
};

// The built-in profiles, default first.
const std::vector<CardProfile>& builtinProfiles();
// The profile of that name, or nullptr.
const CardProfile* findProfile(const std::string& name);
// "vbe2, vbe12, ..." for messages.
std::string knownProfileNames();

// Helpers for building profiles (tests use them too).
ModeSpec packedMode(u16 number, u16 width, u16 height);
ModeSpec directMode(u16 number, u16 width, u16 height, u8 bits, MaskField red, MaskField green,
                    MaskField blue);
// The usual layouts: 15 = 5:5:5 (red at 10), 16 = 5:6:5 (red at 11), 24 and
// 32 = 8:8:8 with blue in the low byte.
ModeSpec standardMode(u16 number, u16 width, u16 height, u8 bits);

}  // namespace vela
