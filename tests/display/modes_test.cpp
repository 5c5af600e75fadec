// The mode list, its filter, the scores of both programs, setMode and the
// line records, on every built-in card profile and on small cards built here.
#include <gtest/gtest.h>

#include <cstdio>

#include "display_support.h"

namespace vela {
namespace {

using testing_support::describe;
using testing_support::findMode;
using testing_support::Machine;
using testing_support::modeList;
using testing_support::profile;

// The VESA part of the vbe2 list in describe's notation, coming after the two VGA records, so its
// first entry is index 3.
const char* const kVbe2Vesa =
    "640x400x8LA 640x480x8LA 800x600x8LA 1024x768x8LA 640x480x15LA 640x480x16LA 640x480x32LA "
    "800x600x15LA 800x600x16LA 800x600x32LA 1024x768x16LA "
    "320x200x15LA 320x200x16LA 320x200x24LA 320x200x32LA 320x240x15LA 320x240x16LA 320x240x24LA "
    "320x240x32LA 320x400x8LA 320x400x15LA 320x400x16LA 320x400x24LA 320x400x32LA 320x480x8LA "
    "320x480x15LA 320x480x16LA 320x480x24LA 320x480x32LA";

// One row per built-in profile: the full mode list, the index chosen for HighColour (vela) and
// TrueColour (velaTc), and the screen format and access bit each of those modes ends up with.
struct ProfileCase {
    const char* profile;
    std::string modes;
    u32 vela, velaTc;                      // chosen indices
    u32 velaFormat, velaTcFormat;          // screen formats after setMode
    u32 velaAccess, velaTcAccess;          // access bits after setMode
};

// These two VGA records start every list, even on a card with no VESA BIOS.
std::string vga() { return "320x400x8V 320x480x8V"; }

// Thirteen banked modes, each marked only with the given window letter and never with L.
std::string vbe12(const char* w) {
    std::string s = vga();
    for (const char* m : {"640x400x8", "640x480x8", "320x200x15", "320x200x16", "320x200x24", "640x480x15",
                          "640x480x16", "640x480x24", "320x400x8", "320x480x8", "320x240x15", "320x240x16",
                          "320x240x24"})
        s += std::string(" ") + m + w;
    return s;
}

// The search resumes after the inserted text, so a replacement containing `from` is not replaced
// again.
std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
    return s;
}

// vbe2: 19 is 320x240x16LA (the 17th VESA entry plus the two VGA ones) and 21 is 320x240x32LA;
// vbe12: 14 and 15 are 320x240 at 16 and 24 bits.
const ProfileCase kProfiles[] = {
    {"vbe2", vga() + " " + kVbe2Vesa, 19, 21, Packed, Bgrx32, modeLinear, modeLinear},
    {"vbe12", vbe12("A"), 14, 15, Packed, Bgr24, modeWindowA, modeWindowA},
    {"vbe12-4k", vbe12("B"), 14, 15, Packed, Bgr24, modeWindowB, modeWindowB},
    {"vga", vga(), 2, 2, Indexed8, Indexed8, modeVga, modeVga},
    {"odd",
     vga() + " 320x240x24LA 320x240x16LA 320x240x15LA 320x240x24LA 320x200x32LA 640x480x32LA 320x400x32LA", 4, 3,
     Packed, Packed, modeLinear, modeLinear},  // vela_tc: the 6:6:6 24-bit screen comes before the Rgb24 one
    {"deep", vga() + " 640x400x8LA 640x480x8LA 320x240x18LA 320x240x24LA", 5, 6, Packed, Packed, modeLinear,
     modeLinear},
    // The frame buffer cannot be mapped: the window takes over.
    {"vbe2-nomap", vga() + " " + kVbe2Vesa, 19, 21, Packed, Bgrx32, modeWindowA, modeWindowA},
};

class EveryProfile : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(EveryProfile, ListsChoosesAndSetsTheModes) {
    const ProfileCase& c = GetParam();
    Machine machine(profile(c.profile));
    // The second argument lists the mode flags a mode must have to be listed; building the Monitor
    // queries the card and fills modes, indexed from 1.
    Monitor display(Bgrx32, 0);
    EXPECT_EQ(modeList(display), c.modes);
    ASSERT_EQ(display.chooseMode(ScreenPreference::HighColour), c.vela);
    ASSERT_EQ(display.chooseMode(ScreenPreference::TrueColour), c.velaTc);

    struct Run {
        u32 index, format, access;
    };
    // Both chosen modes are set in turn on the same Monitor, so the second setMode also has to
    // undo the first.
    for (const Run& run : {Run{c.vela, c.velaFormat, c.velaAccess}, Run{c.velaTc, c.velaTcFormat, c.velaTcAccess}}) {
        const ModeRecord mode = display.modes[run.index];
        display.setMode(run.index, 0);
        SCOPED_TRACE(describe(mode));
        ASSERT_TRUE(display.isOpen());
        EXPECT_FALSE(display.hasFlag(Basic::flagError));
        EXPECT_EQ(display.modeFlags & modeAccessBits, run.access);
        EXPECT_EQ(display.modeFlags & modeTallRows, 0u);
        // The frame is 320 × 240 Bgrx32 whatever the screen.
        EXPECT_EQ(display.info.size, Point(320, 240));
        EXPECT_EQ(display.info.format, u32{Bgrx32});
        EXPECT_EQ(display.info.bytesPerLine, 1280u);
        EXPECT_EQ(display.info.origin, Point(0, 0));
        EXPECT_FLOAT_EQ(display.info.aspect, 1.0f);
        EXPECT_EQ(display.screen.format, run.format);
        // An Indexed8 screen is twice as tall as the frame because each frame row takes two screen
        // rows.
        EXPECT_EQ(display.screen.size, Point(320, run.format == Indexed8 ? 480 : 240));
        EXPECT_EQ(display.screen.bytesPerLine, mode.bytesPerLine);
        EXPECT_EQ(display.screen.bitsPerPixel, mode.bits);
        EXPECT_EQ(display.screen.channels, mode.layout);
        EXPECT_EQ(display.info.channels, mode.layout);
        EXPECT_NE(display.presentFunction(), nullptr);
        // Any conventional memory used to query or set the mode has been given back by now.
        EXPECT_EQ(machine.pc.dosBytesInUse(), 0u);
        EXPECT_TRUE(machine.card().graphics());
    }
    display.release();
    EXPECT_FALSE(machine.card().graphics());
}

// gtest test names allow only letters, digits and underscores, so "-" in profile names becomes
// "_".
INSTANTIATE_TEST_SUITE_P(Profiles, EveryProfile, ::testing::ValuesIn(kProfiles),
                         [](const auto& info) { return replaceAll(info.param.profile, "-", "_"); });

TEST(ModeList, VbeTwoScreensAreTheDocumentedOnes) {
    Machine machine(profile("vbe2"));
    Monitor display(Bgrx32, 0);
    EXPECT_EQ(display.vbeVersion, 0x0200u);
    EXPECT_STREQ(static_cast<const char*>(linearToPointer(display.oemName)), "vela virtual VGA");
    const ModeRecord& m16 = display.modes[display.chooseMode(ScreenPreference::HighColour)];
    EXPECT_EQ(describe(m16), "320x240x16LA");
    EXPECT_EQ(m16.format, u32{Packed});
    EXPECT_EQ(m16.layout, (ChannelLayout{5, 11, 6, 5, 5, 0}));
    EXPECT_EQ(m16.linearAddress, 0xE0000000u);
    EXPECT_EQ(m16.windowAddress, 0xA0000u);
    EXPECT_EQ(m16.granularity, 64);
    EXPECT_EQ(m16.windowSize, 64);
    EXPECT_EQ(m16.bytesPerLine, 640);
    const ModeRecord& m32 = display.modes[display.chooseMode(ScreenPreference::TrueColour)];
    EXPECT_EQ(describe(m32), "320x240x32LA");
    EXPECT_EQ(m32.format, u32{Bgrx32});
    // The VGA records.
    EXPECT_EQ(display.modes[1].modeFlags, 0x13u | modeVga | modeSingleScan | modeTallRows);
    EXPECT_EQ(display.modes[2].modeFlags, 0x13u | modeVga | modeSingleScan | modeTiming480 | modeTallRows);
    EXPECT_EQ(display.modes[2].linearAddress, 0xA0000u);
    EXPECT_EQ(display.modes[2].bytesPerLine, 80);
    EXPECT_EQ(machine.pc.dosBytesInUse(), 0u);
}

TEST(ModeList, NoVesaBiosLeavesTheVgaModes) {
    Machine machine(profile("vga"));
    Monitor display(Bgrx32, 0);
    EXPECT_EQ(display.vbeVersion, 0u);
    EXPECT_EQ(display.modes.count, 2u);
    EXPECT_EQ(machine.pc.dosBytesInUse(), 0u);
}

// A profile holding only the given modes; all other fields keep their defaults unless a test sets
// them.
CardProfile cardWith(std::vector<ModeSpec> modes) {
    CardProfile p;
    p.name = "test";
    p.modes = std::move(modes);
    return p;
}

// A broken red mask makes the list rebuild the whole layout to a fixed one for the depth, and the
// format follows from that layout.
TEST(ModeList, BrokenMasksAreRebuilt) {
    struct Case {
        u8 bits;
        ChannelLayout expected;
        u32 format;
    };
    const Case cases[] = {
        {16, {5, 0, 6, 5, 5, 11}, Packed},
        {15, {5, 0, 5, 5, 5, 10}, Packed},
        {32, {8, 0, 8, 8, 8, 16}, Rgbx32},
        {24, {8, 0, 8, 8, 8, 16}, Rgb24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.bits});
        // Each way of breaking: a size above 8, a size plus position above 32,
        // a position of 32 with no size (which would shift by 32).
        for (MaskField red : {MaskField{9, 0}, MaskField{8, 28}, MaskField{0, 32}}) {
            // The card has one VESA mode, so it is record 3, after the two VGA records.
            Machine machine(cardWith({directMode(0x120, 320, 240, c.bits, red, {5, 5}, {5, 0})}));
            Monitor display(Bgrx32, 0);
            ASSERT_EQ(display.modes.count, 3u);
            EXPECT_EQ(display.modes[3].layout, c.expected);
            EXPECT_EQ(display.modes[3].format, c.format);
        }
    }
}

TEST(ModeList, FilterRefusesNarrowEightBitAndUnalignedRows) {
    // Of the five candidates only 360×240×16 (720 bytes = 45 units) and 320×240×15 (640 bytes = 40
    // units) pass.
    Machine machine(cardWith({standardMode(0x120, 320, 240, 8), standardMode(0x121, 360, 480, 8),
                              standardMode(0x122, 360, 240, 16), standardMode(0x123, 324, 240, 16),
                              standardMode(0x124, 320, 240, 15)}));
    Monitor display(Bgrx32, 0);
    // 320 × 240 × 8 needs two rows per frame row; 360 bytes and 648 bytes
    // are not whole 16-byte units.
    EXPECT_EQ(modeList(display), "320x400x8V 320x480x8V 360x240x16LA 320x240x15LA");
}

TEST(ModeList, RequiredFlagsFilterTheList) {
    Machine machine(profile("vbe12"));
    // Only the two VGA records carry modeSingleScan, so requiring it removes every VESA mode.
    Monitor display(Bgrx32, modeSingleScan);
    EXPECT_EQ(modeList(display), "320x400x8V 320x480x8V");
}

// With granularity 0 the window cannot be used; with no linear address as well the mode is
// dropped, and with one it is listed as L only and set for linear access.
TEST(ModeList, GranularityZeroGivesNoBankedAccess) {
    CardProfile banked = cardWith({standardMode(0x120, 320, 240, 16)});
    banked.granularityKB = 0;
    banked.lfbAddress = 0;
    {
        Machine machine(banked);
        Monitor display(Bgrx32, 0);
        EXPECT_EQ(modeList(display), "320x400x8V 320x480x8V");
    }
    banked.lfbAddress = 0xD0000000u;
    {
        Machine machine(banked);
        Monitor display(Bgrx32, 0);
        ASSERT_EQ(modeList(display), "320x400x8V 320x480x8V 320x240x16L");
        display.setMode(3, 0);
        EXPECT_EQ(display.modeFlags & modeAccessBits, modeLinear);
    }
}

// Three ways a mode is left out: the BIOS marks it unsupported, its depth is 4 bits, or its only
// window is not writable and there is no linear buffer.
TEST(ModeList, ModesTheBiosRefusesOrCannotReachAreLeftOut) {
    ModeSpec unsupported = standardMode(0x120, 320, 240, 16);
    unsupported.supported = false;
    ModeSpec shallow = standardMode(0x121, 320, 240, 16);
    shallow.bits = 4;
    CardProfile p = cardWith({unsupported, shallow, standardMode(0x122, 320, 240, 32)});
    p.windowAAttributes = 0x03;  // readable only
    p.lfbAddress = 0;
    Machine machine(p);
    Monitor display(Bgrx32, 0);
    EXPECT_EQ(modeList(display), "320x400x8V 320x480x8V");
}

// HighColour adds 256 to 15, 16 and 18-bit depths (16 gives 272), so these beat any 24, 32 or
// 48-bit mode; TrueColour scores the depth alone. Only 320×240, and 320×480 at 8 bits, score above
// 0.
TEST(Scores, BothProgramsFollowTheirPreference) {
    struct Case {
        u16 w, h, bits;
        u32 format;
        u32 vela, velaTc;
    };
    const Case cases[] = {
        {320, 480, 8, Indexed8, 8, 8},    {320, 400, 8, Indexed8, 0, 0},
        {320, 240, 16, Packed, 272, 16},  {320, 240, 15, Packed, 271, 15},
        {320, 240, 32, Bgrx32, 32, 32},   {320, 240, 24, Bgr24, 24, 24},
        {320, 240, 32, Xrgb32, 32, 32},   {320, 240, 24, Packed, 24, 24},
        {320, 240, 32, Packed, 32, 32},   {320, 240, 18, Packed, 274, 18},
        {320, 240, 48, Packed, 48, 48},   {640, 480, 16, Packed, 0, 0},
        {320, 200, 32, Bgrx32, 0, 0},
    };
    for (const Case& c : cases) {
        ModeRecord m;
        m.width = c.w;
        m.height = c.h;
        m.bits = c.bits;
        m.format = c.format;
        EXPECT_EQ(Monitor::score(m, ScreenPreference::HighColour), c.vela) << c.w << "x" << c.h << "x" << c.bits;
        EXPECT_EQ(Monitor::score(m, ScreenPreference::TrueColour), c.velaTc) << c.w << "x" << c.h << "x" << c.bits;
    }
}

TEST(Scores, SixteenAgainstThirtyTwoAndTies) {
    {
        // 16-bit scores 272 against 32 under HighColour, so index 4 wins; under TrueColour 32
        // beats 16, so index 3 wins.
        Machine machine(cardWith({standardMode(0x120, 320, 240, 32), standardMode(0x121, 320, 240, 16)}));
        Monitor display(Bgrx32, 0);
        EXPECT_EQ(display.chooseMode(ScreenPreference::HighColour), 4u);
        EXPECT_EQ(display.chooseMode(ScreenPreference::TrueColour), 3u);
    }
    {
        // When scores are equal, the first record, index 3, is kept.
        Machine machine(cardWith({standardMode(0x120, 320, 240, 16), standardMode(0x121, 320, 240, 16)}));
        Monitor display(Bgrx32, 0);
        EXPECT_EQ(display.chooseMode(ScreenPreference::HighColour), 3u);
    }
    {
        // Nothing scores above 1: no mode at all.
        Machine machine(profile("vga"));
        // Requiring modeLinear on a VGA-only card leaves no records at all.
        Monitor empty(Bgrx32, modeLinear);
        EXPECT_EQ(empty.chooseMode(ScreenPreference::HighColour), 0u);
    }
}

TEST(Scores, DeeperThanFourBytesIsChosenButHasNoRoutine) {
    // A 16:16:16 card: the masks are rebuilt to 8:8:8 and the screen stays
    // Packed at 48 bits, which both programs prefer; the mode can be set but
    // no routine presents six-byte pixels, which start-up must refuse.
    Machine machine(cardWith({standardMode(0x120, 320, 240, 16),
                              directMode(0x121, 320, 240, 48, {16, 32}, {16, 16}, {16, 0})}));
    Monitor display(Bgrx32, 0);
    ASSERT_EQ(modeList(display), "320x400x8V 320x480x8V 320x240x16LA 320x240x48LA");
    EXPECT_EQ(display.modes[4].format, u32{Packed});
    EXPECT_EQ(display.chooseMode(ScreenPreference::HighColour), 3u);
    EXPECT_EQ(display.chooseMode(ScreenPreference::TrueColour), 4u);
    display.setMode(4, 0);
    EXPECT_TRUE(display.isOpen());
    EXPECT_FALSE(display.hasFlag(Basic::flagError));
    EXPECT_EQ(display.presentFunction(), nullptr);
}

// A 320×240×16 row is 640 bytes and a 64 KB window holds 102.4 rows, so rows 0 to 101 fit in bank
// 0 as 40 units of 16 bytes; row 102 starts at 102 × 640 = 65280 with 256 bytes (16 units) before
// the window ends, and row 103 continues at 103 × 640 - 65536 = 384.
TEST(Lines, RowsSplitAtTheWindowsEnd) {
    struct Case {
        const char* profile;
        u32 splitBank;
    };
    // Banks are counted in granularity units: one 64 KB step is bank 1 with 64 KB granularity but
    // bank 16 with 4 KB granularity.
    for (const Case& c : {Case{"vbe12", 1}, Case{"vbe12-4k", 16}}) {
        SCOPED_TRACE(c.profile);
        Machine machine(profile(c.profile));
        Monitor display(Bgrx32, 0);
        display.setMode(findMode(display, 320, 240, 16), 0);
        ASSERT_EQ(display.lines.count, 240u);
        for (u32 row = 0; row < 102; ++row) {
            // Line records are indexed from 1, so frame row r is lines[r + 1].
            const LineRecord& r = display.lines[row + 1];
            EXPECT_EQ(r.bank, 0u);
            EXPECT_EQ(r.splitBank, 0u);
            EXPECT_EQ(r.offset, row * 640);
            EXPECT_EQ(r.firstUnits, 40u);
        }
        const LineRecord& split = display.lines[103];
        EXPECT_EQ(split.bank, 0u);
        EXPECT_EQ(split.offset, 65280u);
        EXPECT_EQ(split.splitBank, c.splitBank);
        EXPECT_EQ(split.firstUnits, 16u);
        const LineRecord& next = display.lines[104];
        EXPECT_EQ(next.bank, c.splitBank);
        EXPECT_EQ(next.offset, 384u);
        EXPECT_EQ(next.splitBank, 0u);
        // vbe12 modes use window A and vbe12-4k modes use window B, hence bank window 0 or 1.
        EXPECT_EQ(display.bankWindow, c.splitBank == 1 ? 0 : 1);
    }
}

TEST(SetMode, EightBitFrameIsHalfTheScreen) {
    Machine machine(profile("vbe2"));
    Monitor display(Bgrx32, 0);
    // The 320×480 8-bit VGA mode shows the 240-row frame with each row doubled, hence the aspect
    // of 2.0.
    display.setMode(findMode(display, 320, 480, 8, modeVga), 0);
    EXPECT_EQ(display.info.size, Point(320, 240));
    EXPECT_EQ(display.screen.size, Point(320, 480));
    EXPECT_EQ(display.screen.format, u32{Indexed8});
    EXPECT_EQ(display.frameBuffer, 0xA0000u);
    EXPECT_FLOAT_EQ(display.screen.aspect, 2.0f);
    display.setMode(findMode(display, 320, 240, 32), 0);
    EXPECT_EQ(display.info.size, Point(320, 240));
    EXPECT_EQ(display.screen.size, Point(320, 240));
    EXPECT_EQ(display.frameBuffer, 0xE0000000u);
    // A linear screen needs no line records, and the switch clears the previous mode's.
    EXPECT_TRUE(display.lines.count == 0);
}

TEST(SetMode, ProgramsTheVgaForBothTimings) {
    struct Case {
        u32 height;
        u8 misc, maxScan, verticalEnd;
        u32 pictureRows;
        double refresh;
    };
    // The two heights differ in misc output and vertical display end, giving 480 rows at 60 Hz or
    // 400 rows at 70 Hz.
    for (const Case& c : {Case{480, 0xE3, 0x40, 0xDF, 480, 60.0}, Case{400, 0x63, 0x40, 0x8F, 400, 70.0}}) {
        Machine machine(profile("vga"));
        Monitor display(Bgrx32, 0);
        display.setMode(findMode(display, 320, c.height, 8, modeVga), 0);
        VideoCard& card = machine.card();
        EXPECT_EQ(card.mode(), CardMode::Vga);
        EXPECT_EQ(card.sequencer(4), 0x06);
        EXPECT_EQ(card.miscOutput(), c.misc);
        EXPECT_EQ(card.crtc(0x09), c.maxScan);
        EXPECT_EQ(card.crtc(0x12), c.verticalEnd);
        EXPECT_EQ(card.crtc(0x13), 40);
        EXPECT_EQ(card.crtc(0x14), 0x00);
        EXPECT_EQ(card.crtc(0x17), 0xE3);
        EXPECT_EQ(card.crtc(0x01), 0x4F);
        EXPECT_TRUE(card.screenEnabled());
        EXPECT_DOUBLE_EQ(card.refreshRate(), c.refresh);
        const Picture picture = card.picture();
        EXPECT_EQ(picture.width, 320u);
        EXPECT_EQ(picture.height, c.pictureRows);
    }
}

// When the frame buffer cannot be mapped, setMode falls back to window A and builds 240 line
// records; on a card with no window it fails instead, leaving the display closed and the error
// flag set.
TEST(SetMode, FailingMapFallsBackToBanksOrFails) {
    {
        Machine machine(profile("vbe2-nomap"));
        Monitor display(Bgrx32, 0);
        display.setMode(findMode(display, 320, 240, 32), 0);
        EXPECT_TRUE(display.isOpen());
        EXPECT_EQ(display.modeFlags & modeAccessBits, modeWindowA);
        EXPECT_EQ(display.lines.count, 240u);
        EXPECT_EQ(display.window, 0xA0000u);
        EXPECT_FALSE(machine.card().linearEnabled());
        EXPECT_EQ(machine.card().mode(), CardMode::Vesa);
    }
    {
        Machine machine(profile("lfbonly-nomap"));
        Monitor display(Bgrx32, 0);
        const u32 index = display.chooseMode(ScreenPreference::HighColour);
        ASSERT_EQ(describe(display.modes[index]), "320x240x16L");
        display.setMode(index, 0);
        EXPECT_FALSE(display.isOpen());
        EXPECT_TRUE(display.hasFlag(Basic::flagError));
        EXPECT_EQ(display.presentFunction(), nullptr);
    }
}

TEST(SetMode, MissingFlagsOrIndexFailTheChange) {
    Machine machine(profile("vbe12"));
    Monitor display(Bgrx32, 0);
    // The banked mode lacks modeLinear, so requiring it fails the change.
    display.setMode(findMode(display, 320, 240, 16), modeLinear);
    EXPECT_FALSE(display.isOpen());
    EXPECT_TRUE(display.hasFlag(Basic::flagError));
    Monitor other(Bgrx32, 0);
    // An index past the last record sets the error flag, and index 0 leaves the display closed.
    other.setMode(other.modes.count + 1, 0);
    EXPECT_TRUE(other.hasFlag(Basic::flagError));
    other.setMode(0, 0);
    EXPECT_FALSE(other.isOpen());
}

TEST(SetMode, PaletteGoesToTheDacDividedByFour) {
    Machine machine(profile("vbe2"));
    Monitor display(Bgrx32, 0);
    display.setMode(findMode(display, 320, 480, 8, modeLinear), 0);
    // The palette is indexed from 1 while DAC entries start at 0; each channel is divided by four
    // and rounded down: 255 → 63, 128 → 32, 3 → 0, 7 → 1.
    ARGB palette(3);
    palette[1] = makeColour(255, 128, 3);
    palette[2] = makeColour(4, 8, 252);
    palette[3] = makeColour(7, 0, 255);
    display.setPalette(&palette);
    EXPECT_EQ(display.palette().count, 3u);
    EXPECT_EQ(machine.card().dac(0), (std::array<u8, 3>{63, 32, 0}));
    EXPECT_EQ(machine.card().dac(1), (std::array<u8, 3>{1, 2, 63}));
    EXPECT_EQ(machine.card().dac(2), (std::array<u8, 3>{1, 0, 63}));
    EXPECT_EQ(machine.pc.dosBytesInUse(), 0u);
    // Release clears the palette, mode flags and line records, and returns the card to text mode.
    display.release();
    EXPECT_EQ(display.palette().count, 0u);
    EXPECT_EQ(display.modeFlags, 0u);
    EXPECT_EQ(display.lines.count, 0u);
    EXPECT_EQ(machine.card().mode(), CardMode::Text);
}

TEST(SetMode, SecondModeReleasesTheFirst) {
    Machine machine(profile("vbe12"));
    Monitor display(Bgrx32, 0);
    display.setMode(findMode(display, 320, 240, 16), 0);
    // Setting a VGA mode over the banked one drops the banked line records without an explicit
    // release.
    display.setMode(findMode(display, 320, 480, 8, modeVga), 0);
    EXPECT_EQ(display.lines.count, 0u);
    EXPECT_EQ(display.modeFlags & modeAccessBits, modeVga);
    EXPECT_EQ(machine.card().mode(), CardMode::Vga);
}

TEST(Cleanup, FatalErrorRestoresTextModeBeforeTheMessage) {
    // EXPECT_EXIT runs the block in a child process; machine and display are static so the
    // capture-free lambda below can use machine. The expected output shows the display cleanup
    // returned the card to text mode before later cleanups and the message ran.
    EXPECT_EXIT(
        {
            static Machine machine(profile("vbe2"));
            static Monitor* display = nullptr;
            addDisplayCleanup(&display);
            display = new Monitor(Bgrx32, 0);
            display->setMode(display->chooseMode(ScreenPreference::HighColour), 0);
            // Registered after the display's: shows what the card is in
            // when the cleanups have run and the message is about to come.
            addErrorCleanup([] {
                std::fprintf(stderr, "card in %s mode\n", machine.card().graphics() ? "graphics" : "text");
            });
            fatalError(errInvalidFormat);
        },
        ::testing::ExitedWithCode(errInvalidFormat), "card in text mode\nInvalid format!");
}

// With a null display pointer, the display cleanup has nothing to release; the exit code and
// message still follow.
TEST(Cleanup, NoDisplayNoRelease) {
    EXPECT_EXIT(
        {
            static Monitor* display = nullptr;
            addDisplayCleanup(&display);
            fatalError(errRead);
        },
        ::testing::ExitedWithCode(errRead), "Read error!");
}

}  // namespace
}  // namespace vela
