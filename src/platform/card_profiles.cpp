// The built-in card profiles.
#include "platform/card_profiles.h"

namespace vela {

// The base of every mode: 8 bits through the palette (model 4), no masks, the linear frame buffer
// offered, and bytesPerLine 0, so lineBytes is width × 1.
ModeSpec packedMode(u16 number, u16 width, u16 height) {
    ModeSpec m;
    m.number = number;
    m.width = width;
    m.height = height;
    m.bits = 8;
    m.memoryModel = 4;
    return m;
}

// Starts from packedMode so number, size and defaults are shared, then turns to direct colour
// (model 6); the true masks stay size 0, so the card uses the reported layout.
ModeSpec directMode(u16 number, u16 width, u16 height, u8 bits, MaskField red, MaskField green,
                    MaskField blue) {
    ModeSpec m = packedMode(number, width, height);
    m.bits = bits;
    m.memoryModel = 6;
    m.red = red;
    m.green = green;
    m.blue = blue;
    return m;
}

ModeSpec standardMode(u16 number, u16 width, u16 height, u8 bits) {
    // Each MaskField is {size, position}: 16 bits gives red 5 at 11, green 6 at 5, blue 5 at 0.
    // Every depth but 8, 15 and 16 takes 8:8:8, so 24 and 32 differ only in bytes per pixel, 3
    // against 4.
    switch (bits) {
        case 8: return packedMode(number, width, height);
        case 15: return directMode(number, width, height, 15, {5, 10}, {5, 5}, {5, 0});
        case 16: return directMode(number, width, height, 16, {5, 11}, {6, 5}, {5, 0});
        default: return directMode(number, width, height, bits, {8, 16}, {8, 8}, {8, 0});
    }
}

namespace {

std::vector<ModeSpec> largeModes(bool trueColour32) {
    // The flag changes only 0x112 and 0x115, the deepest 640 and 800 modes.
    const u8 deep = trueColour32 ? 32 : 24;
    return {standardMode(0x100, 640, 400, 8),   standardMode(0x101, 640, 480, 8),
            standardMode(0x103, 800, 600, 8),   standardMode(0x105, 1024, 768, 8),
            standardMode(0x110, 640, 480, 15),  standardMode(0x111, 640, 480, 16),
            standardMode(0x112, 640, 480, deep), standardMode(0x113, 800, 600, 15),
            standardMode(0x114, 800, 600, 16),  standardMode(0x115, 800, 600, deep),
            standardMode(0x117, 1024, 768, 16)};
}

// 320 pixels wide at 200, 240, 400 and 480 rows in 8, 15, 16, 24 and 32 bits.
std::vector<ModeSpec> narrowModes(u16 firstNumber, bool withLfb) {
    std::vector<ModeSpec> list;
    u16 number = firstNumber;
    // Numbers run height first, then depth: from 0x130 the 200-row modes are 0x130 to 0x134, and
    // 320×240 at 16 bits is 0x130 + 5 + 2 = 0x137; twenty modes, ending at 0x143.
    for (u16 height : {200, 240, 400, 480})
        for (u8 bits : {8, 15, 16, 24, 32}) {
            ModeSpec m = standardMode(number++, 320, height, bits);
            m.lfb = withLfb;
            list.push_back(m);
        }
    return list;
}

std::vector<CardProfile> makeProfiles() {
    std::vector<CardProfile> all;

    CardProfile vbe2;
    vbe2.name = "vbe2";
    vbe2.description = "VBE 2.0, linear frame buffer and 64 KB window, 320-wide modes at 8 to 32 bits";
    vbe2.vbeVersion = 0x0200;
    vbe2.modeListInBuffer = true;
    vbe2.modes = largeModes(true);
    for (const ModeSpec& m : narrowModes(0x130, true)) vbe2.modes.push_back(m);
    all.push_back(vbe2);

    CardProfile vbe12;
    vbe12.name = "vbe12";
    vbe12.description = "VBE 1.2, banked 64 KB window with 64 KB granularity, no linear frame buffer";
    vbe12.vbeVersion = 0x0102;
    vbe12.videoMemoryKB = 1024;
    vbe12.lfbAddress = 0;
    vbe12.modes = {standardMode(0x100, 640, 400, 8),  standardMode(0x101, 640, 480, 8),
                   standardMode(0x10D, 320, 200, 15), standardMode(0x10E, 320, 200, 16),
                   standardMode(0x10F, 320, 200, 24), standardMode(0x110, 640, 480, 15),
                   standardMode(0x111, 640, 480, 16), standardMode(0x112, 640, 480, 24),
                   standardMode(0x150, 320, 400, 8),  standardMode(0x151, 320, 480, 8),
                   standardMode(0x152, 320, 240, 15), standardMode(0x153, 320, 240, 16),
                   standardMode(0x154, 320, 240, 24)};
    for (ModeSpec& m : vbe12.modes) m.lfb = false;
    all.push_back(vbe12);

    // A copy, so it keeps vbe12's thirteen modes and its missing frame buffer. By the attribute
    // bits, window A (0x03) exists and reads, and window B (0x07) exists, reads and writes at
    // segment 0xA000.
    CardProfile vbe12k = vbe12;
    vbe12k.name = "vbe12-4k";
    vbe12k.description = "VBE 1.2, banked with 4 KB granularity; window A reads, window B writes";
    vbe12k.granularityKB = 4;
    vbe12k.windowAAttributes = 0x03;
    vbe12k.windowBAttributes = 0x07;
    vbe12k.windowBSegment = 0xA000;
    all.push_back(vbe12k);

    CardProfile vga;
    vga.name = "vga";
    vga.description = "plain VGA without a VESA BIOS";
    // No VESA BIOS, and the mode list stays empty.
    vga.vbeVersion = 0;
    vga.videoMemoryKB = 256;
    vga.lfbAddress = 0;
    all.push_back(vga);

    CardProfile odd;
    odd.name = "odd";
    odd.description =
        "VBE 2.0 with broken masks, a 360-pixel mode and 24-bit layouts other than 8:8:8";
    odd.vbeVersion = 0x0200;
    {
        ModeSpec six = directMode(0x140, 320, 240, 24, {6, 12}, {6, 6}, {6, 0});
        // Reports a 9-bit red at 11, which runs past 16 bits; the card really puts red in bits 0
        // to 4 and blue at 11, the opposite ends from the report.
        ModeSpec broken = directMode(0x141, 320, 240, 16, {9, 11}, {6, 5}, {5, 0});
        broken.trueRed = {5, 0};
        broken.trueGreen = {6, 5};
        broken.trueBlue = {5, 11};
        ModeSpec bgr555 = directMode(0x142, 320, 240, 15, {5, 0}, {5, 5}, {5, 10});
        ModeSpec wide = packedMode(0x143, 360, 480);
        ModeSpec rgb24 = directMode(0x144, 320, 240, 24, {8, 0}, {8, 8}, {8, 16});
        // Reports 10:10:10 in 32 bits, but really holds 8:8:8 with red in the low byte.
        ModeSpec ten = directMode(0x145, 320, 200, 32, {10, 20}, {10, 10}, {10, 0});
        ten.trueRed = {8, 0};
        ten.trueGreen = {8, 8};
        ten.trueBlue = {8, 16};
        // Red in the high byte, low byte unused; 0x147 reverses it, with red at 8 and blue in the
        // top byte.
        ModeSpec xbgr = directMode(0x146, 640, 480, 32, {8, 24}, {8, 16}, {8, 8});
        ModeSpec xrgb = directMode(0x147, 320, 400, 32, {8, 8}, {8, 16}, {8, 24});
        odd.modes = {six, broken, bgr555, wide, rgb24, ten, xbgr, xrgb};
    }
    all.push_back(odd);

    CardProfile deep;
    deep.name = "deep";
    deep.description =
        "VBE 2.0 whose 320x240 screens are Packed 18-bit (6:6:6) and 24-bit (8:8:8, green in the high byte)";
    deep.vbeVersion = 0x0200;
    deep.modes = {standardMode(0x100, 640, 400, 8), standardMode(0x101, 640, 480, 8),
                  directMode(0x160, 320, 240, 18, {6, 12}, {6, 6}, {6, 0}),
                  directMode(0x161, 320, 240, 24, {8, 8}, {8, 16}, {8, 0})};
    all.push_back(deep);

    CardProfile nomap = vbe2;
    nomap.name = "vbe2-nomap";
    nomap.description = "the vbe2 card on a host that refuses to map the frame buffer (banks instead)";
    nomap.mapFails = true;
    all.push_back(nomap);

    CardProfile lfbOnly = vbe2;
    lfbOnly.name = "lfbonly-nomap";
    lfbOnly.description =
        "a card with a linear frame buffer only, on a host that refuses to map it (the mode change fails)";
    // Window A attributes 0 mean window A does not exist, and window B is already 0 from the
    // defaults, so no bank window remains.
    lfbOnly.windowAAttributes = 0;
    lfbOnly.mapFails = true;
    all.push_back(lfbOnly);

    return all;
}

}  // namespace

const std::vector<CardProfile>& builtinProfiles() {
    // Built on the first call and kept for the program's life, so findProfile's pointers stay
    // valid.
    static const std::vector<CardProfile> all = makeProfiles();
    return all;
}

const CardProfile* findProfile(const std::string& name) {
    // An exact, case-sensitive match; the first of equal names wins.
    for (const CardProfile& p : builtinProfiles())
        if (p.name == name) return &p;
    return nullptr;
}

std::string knownProfileNames() {
    std::string names;
    for (const CardProfile& p : builtinProfiles()) {
        if (!names.empty()) names += ", ";
        names += p.name;
    }
    return names;
}

}  // namespace vela
