// Test helpers for the display: a machine of a chosen card installed for the
// test's lifetime, mode descriptions, a known frame and the colours a screen
// format keeps of it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "display/monitor.h"
#include "display/present.h"
#include "platform/host.h"
#include "platform/video_card.h"
#include "platform/virtual_pc.h"

namespace vela::testing_support {

struct Machine {
    VirtualPC pc;
    VirtualPC* previous;
    explicit Machine(const CardProfile& profile, std::unique_ptr<Host> host = nullptr)
        : pc(profile, std::move(host)) {
        previous = VirtualPC::install(&pc);
    }
    ~Machine() { VirtualPC::install(previous); }
    VideoCard& card() { return pc.card(); }
};

inline const CardProfile& profile(const char* name) {
    const CardProfile* p = findProfile(name);
    EXPECT_NE(p, nullptr) << name;
    return *p;
}

// "320x240x16" plus the access: V (VGA), L (linear), A / B (windows).
inline std::string describe(const ModeRecord& m) {
    std::string s = std::to_string(m.width) + "x" + std::to_string(m.height) + "x" + std::to_string(m.bits);
    if (m.modeFlags & modeVga) s += "V";
    if (m.modeFlags & modeLinear) s += "L";
    if (m.modeFlags & modeWindowA) s += "A";
    if (m.modeFlags & modeWindowB) s += "B";
    return s;
}

inline std::string modeList(const Monitor& m) {
    std::string s;
    for (u32 i = 1; i <= m.modes.count; ++i) s += (i > 1 ? " " : "") + describe(m.modes[i]);
    return s;
}

// Index (from 1) of the first mode of that size and depth whose flags hold
// `access`; 0 if none.
inline u32 findMode(const Monitor& m, u32 w, u32 h, u32 bits, u32 access = 0) {
    for (u32 i = 1; i <= m.modes.count; ++i) {
        const ModeRecord& r = m.modes[i];
        if (r.width == w && r.height == h && r.bits == bits && (r.modeFlags & access) == access) return i;
    }
    return 0;
}

// The known frame: every channel runs through all 256 values, the fourth
// byte too, and neighbouring pixels differ.
inline u32 knownColour(u32 x, u32 y) {
    return makeColour((x + 2 * y) & 255, (3 * x + y) & 255, (255 - x + 7 * y) & 255, (x * 5 + y) & 255);
}

inline void fillKnown(MemImage& frame) {
    for (u32 y = 0; y < frame.height(); ++y)
        for (u32 x = 0; x < frame.width(); ++x) {
            const u32 c = knownColour(x, y);
            u8* p = frame.row(y) + 4 * x;
            p[0] = static_cast<u8>(blueOf(c));
            p[1] = static_cast<u8>(greenOf(c));
            p[2] = static_cast<u8>(redOf(c));
            p[3] = static_cast<u8>(levelOf(c));
        }
}

// A channel kept with `size` bits, shown widened by repeating its bits.
inline u32 kept(u32 value, u32 size) {
    if (size >= 8) return value;
    const u32 top = value >> (8 - size);
    u32 out = 0;
    for (int pos = 8 - static_cast<int>(size); pos > -static_cast<int>(size); pos -= static_cast<int>(size))
        out |= pos >= 0 ? top << pos : top >> -pos;
    return out & 255;
}

inline u32 dacShown(u32 colour) {
    auto six = [](u32 v) {
        const u32 d = v / 4;
        return (d << 2) | (d >> 4);
    };
    return (six(redOf(colour)) << 16) | (six(greenOf(colour)) << 8) | six(blueOf(colour));
}

}  // namespace vela::testing_support
