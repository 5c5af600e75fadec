// Presentation: a known frame goes to every screen format through every
// access method, and the card's visible screen, read back as RGB, holds the
// frame's colours as the format keeps them.
#include <gtest/gtest.h>

#include "display_support.h"

namespace vela {
namespace {

using testing_support::dacShown;
using testing_support::fillKnown;
using testing_support::findMode;
using testing_support::kept;
using testing_support::knownColour;
using testing_support::Machine;
using testing_support::profile;

// Every screen layout at 320 × 240, and the two-line mode.
CardProfile formatsCard(const char* variant) {
    // The braced pairs in each mode give size then shift for red, green and blue, in that order.
    // For example, Bgrx32's red {8, 16} fills bits 16 to 23, so blue sits in the lowest byte. The
    // mode list is the same for every variant; only the banked variants change the card's memory
    // windows below.
    CardProfile p;
    p.name = variant;
    p.modes = {
        directMode(0x120, 320, 240, 32, {8, 16}, {8, 8}, {8, 0}),   // Bgrx32
        directMode(0x121, 320, 240, 32, {8, 0}, {8, 8}, {8, 16}),   // Rgbx32
        directMode(0x122, 320, 240, 32, {8, 24}, {8, 16}, {8, 8}),  // Xbgr32
        directMode(0x123, 320, 240, 32, {8, 8}, {8, 16}, {8, 24}),  // Xrgb32
        directMode(0x124, 320, 240, 24, {8, 16}, {8, 8}, {8, 0}),   // Bgr24
        directMode(0x125, 320, 240, 24, {8, 0}, {8, 8}, {8, 16}),   // Rgb24
        standardMode(0x126, 320, 240, 16),                          // Packed 5:6:5
        standardMode(0x127, 320, 240, 15),                          // Packed 5:5:5
        directMode(0x128, 320, 240, 15, {5, 0}, {5, 5}, {5, 10}),   // Packed, blue high
        standardMode(0x129, 320, 480, 8),                           // two-line
        // Packed screens of three and four bytes a pixel.
        directMode(0x12A, 320, 240, 18, {6, 12}, {6, 6}, {6, 0}),   // 6:6:6
        directMode(0x12B, 320, 240, 18, {6, 0}, {6, 12}, {6, 6}),   // 6:6:6, green high
        directMode(0x12C, 320, 240, 21, {7, 14}, {7, 1}, {6, 8}),   // 7:7:6, bit 0 unused
        directMode(0x12D, 320, 240, 24, {6, 12}, {6, 6}, {6, 0}),   // 6:6:6 in three bytes
        directMode(0x12E, 320, 240, 24, {8, 0}, {8, 16}, {8, 8}),   // 8:8:8, green high
        directMode(0x12F, 320, 240, 32, {8, 0}, {8, 16}, {8, 8}),   // 8:8:8 in four bytes
        directMode(0x130, 320, 240, 32, {10, 22}, {10, 12}, {10, 2}),  // 10:10:10, see kTenBits
        directMode(0x131, 320, 480, 8, {3, 5}, {3, 2}, {2, 0}),     // 3:3:2, one byte
    };
    const std::string v = variant;
    // With no linear frame buffer address, the cases for this variant expect presentation through
    // window A.
    if (v == "banked") p.lfbAddress = 0;
    // 4 KB granularity and window B's own segment and attributes, which differ from window A's;
    // the cases for this variant expect window B access.
    if (v == "banked4k") {
        p.lfbAddress = 0;
        p.granularityKB = 4;
        p.windowAAttributes = 0x03;
        p.windowBAttributes = 0x07;
        p.windowBSegment = 0xA000;
    }
    return p;
}

// One presentation case: which card to build, which mode to pick, and what the monitor must report
// once that mode is set.
struct Case {
    const char* variant;  // linear, banked, banked4k, vga, odd, deep
    u16 number;           // BIOS mode number (0x13: the VGA 320 × 480)
    u32 format;           // the screen format it gives
    // Expected value of the monitor's mode flags masked with modeAccessBits.
    u32 access;
    // When set, the mode record takes this layout as reported instead of the
    // rebuilt one: a screen of channels wider than 8 bits.
    const ChannelLayout* layout = nullptr;
};

// The same size and shift pairs as mode 0x130: red 10 bits at 22, green 10 at 12, blue 10 at 2.
const ChannelLayout kTenBits{10, 22, 10, 12, 10, 2};

// Each variant and number pair appears once, so the names built by caseName stay distinct. The
// banked4k rows cover only a few formats of each kind.
const Case kCases[] = {
    {"vga", 0x13, Indexed8, modeVga},
    {"odd", 0x141, Packed, modeLinear},  // masks rebuilt to 5:6:5 with red low
    {"linear", 0x120, Bgrx32, modeLinear}, {"linear", 0x121, Rgbx32, modeLinear},
    {"linear", 0x122, Xbgr32, modeLinear}, {"linear", 0x123, Xrgb32, modeLinear},
    {"linear", 0x124, Bgr24, modeLinear},  {"linear", 0x125, Rgb24, modeLinear},
    {"linear", 0x126, Packed, modeLinear}, {"linear", 0x127, Packed, modeLinear},
    {"linear", 0x128, Packed, modeLinear}, {"linear", 0x129, Indexed8, modeLinear},
    {"banked", 0x120, Bgrx32, modeWindowA}, {"banked", 0x121, Rgbx32, modeWindowA},
    {"banked", 0x122, Xbgr32, modeWindowA}, {"banked", 0x123, Xrgb32, modeWindowA},
    {"banked", 0x124, Bgr24, modeWindowA},  {"banked", 0x125, Rgb24, modeWindowA},
    {"banked", 0x126, Packed, modeWindowA}, {"banked", 0x127, Packed, modeWindowA},
    {"banked", 0x128, Packed, modeWindowA}, {"banked", 0x129, Indexed8, modeWindowA},
    {"banked4k", 0x120, Bgrx32, modeWindowB}, {"banked4k", 0x124, Bgr24, modeWindowB},
    {"banked4k", 0x126, Packed, modeWindowB}, {"banked4k", 0x129, Indexed8, modeWindowB},
    {"linear", 0x12A, Packed, modeLinear}, {"linear", 0x12B, Packed, modeLinear},
    {"linear", 0x12C, Packed, modeLinear}, {"linear", 0x12D, Packed, modeLinear},
    {"linear", 0x12E, Packed, modeLinear}, {"linear", 0x12F, Packed, modeLinear},
    {"linear", 0x130, Packed, modeLinear, &kTenBits}, {"linear", 0x131, Packed, modeLinear},
    {"banked", 0x12A, Packed, modeWindowA}, {"banked", 0x12B, Packed, modeWindowA},
    {"banked", 0x12C, Packed, modeWindowA}, {"banked", 0x12D, Packed, modeWindowA},
    {"banked", 0x12E, Packed, modeWindowA}, {"banked", 0x12F, Packed, modeWindowA},
    {"banked", 0x130, Packed, modeWindowA, &kTenBits}, {"banked", 0x131, Packed, modeWindowA},
    {"banked4k", 0x12A, Packed, modeWindowB}, {"banked4k", 0x12E, Packed, modeWindowB},
    {"deep", 0x160, Packed, modeLinear}, {"deep", 0x161, Packed, modeLinear},
};

// The vga, odd and deep cards come from the shared profiles. Every other variant uses the formats
// card.
CardProfile cardOf(const Case& c) {
    const std::string v = c.variant;
    if (v == "vga") return profile("vga");
    if (v == "odd") return profile("odd");
    if (v == "deep") return profile("deep");
    return formatsCard(c.variant);
}

// Mode records are numbered from 1 to count, which leaves 0 free to mean "not found"; the
// parameterised test asserts a match. Only the low 16 bits of the flags hold the mode number. For
// 0x13, records whose height is not 480 are skipped, so only the 320 × 480 record matches.
u32 modeIndex(const Monitor& display, const Case& c) {
    for (u32 i = 1; i <= display.modes.count; ++i) {
        const ModeRecord& m = display.modes[i];
        if ((m.modeFlags & 0xFFFF) != c.number) continue;
        if (c.number == 0x13 && m.height != 480) continue;
        return i;
    }
    return 0;
}

// What the screen shows at (x, y) after presenting a known frame of
// frameW × frameH at `origin`.
class Expectation {
public:
    // On a two-line screen each frame row covers two screen rows. Only whole groups of four pixels
    // that fit both the frame and the screen right of the origin are counted. Smaller frame at (5,
    // 3): min(304 / 4, 315 / 4) gives 76 groups, so 304 pixels. Whole frame at (8, 4): min(80, 78)
    // gives 78 groups; rows are min(240, 236), so 236.
    Expectation(const Monitor& display, Point frameSize, Point origin) : origin_(origin) {
        twoLine_ = display.screen.format == Indexed8;
        const i32 perRow = twoLine_ ? 2 : 1;
        groups_ = std::min(frameSize.x / 4, (display.screen.size.x - origin.x) / 4);
        rows_ = std::min(frameSize.y, (display.screen.size.y - origin.y) / perRow);
        const ChannelLayout& l = display.screen.channels;
        // Only Packed screens narrow the channels. Every other format keeps the default of 8 bits
        // each.
        if (display.screen.format == Packed) {
            sizes_[0] = l.redSize;
            sizes_[1] = l.greenSize;
            sizes_[2] = l.blueSize;
        }
        // On the two-line screen, expected colours go through the same palette the display loads.
        twoLinePalette(palette_);
    }

    u32 at(i32 x, i32 y) const {
        const i32 perRow = twoLine_ ? 2 : 1;
        const i32 fx = x - origin_.x, dy = y - origin_.y;
        // Anything outside the presented area must read back as 0.
        if (fx < 0 || dy < 0 || fx >= 4 * groups_ || dy / perRow >= rows_) return 0;
        const u32 c = knownColour(static_cast<u32>(fx), static_cast<u32>(dy / perRow));
        // Even screen rows show the green-blue index, the low byte of packTwoLine. Odd rows show
        // the red index, the high byte. Palette entries are numbered from 1, hence the + 1.
        if (twoLine_) {
            MemImage none;
            const u32 packed = (dy % 2 == 0) ? packTwoLine(none, makeColour(0, greenOf(c), blueOf(c))) & 0xFF
                                             : packTwoLine(none, makeColour(redOf(c), 0, 0)) >> 8;
            return dacShown(palette_.data[packed + 1]);
        }
        // The picture reads back as 0xRRGGBB, each channel reduced to the width the format stores.
        return (kept(redOf(c), sizes_[0]) << 16) | (kept(greenOf(c), sizes_[1]) << 8) | kept(blueOf(c), sizes_[2]);
    }

private:
    Point origin_;
    bool twoLine_ = false;
    i32 groups_ = 0, rows_ = 0;
    // Channel widths for red, green and blue, in that order.
    u32 sizes_[3] = {8, 8, 8};
    ARGB palette_;
};

// Runs once for each entry of kCases.
class EveryFormatAndMethod : public ::testing::TestWithParam<Case> {};

TEST_P(EveryFormatAndMethod, ScreenHoldsTheFramesColours) {
    const Case& c = GetParam();
    Machine machine(cardOf(c));
    Monitor display(Bgrx32, 0);
    const u32 index = modeIndex(display, c);
    ASSERT_NE(index, 0u);
    // This swaps in the reported layout and derives the format again from it and the bit count. It
    // must happen before setMode so the mode is opened with it.
    if (c.layout) {
        display.modes[index].layout = *c.layout;
        display.modes[index].format = formatFromLayout(display.modes[index].bits, *c.layout);
    }

    struct Placement {
        const char* what;
        i32 shrinkX, shrinkY;
        Point origin;
    };
    // The odd origin puts x off a multiple of four. The clipped placement pushes the right and
    // bottom edges past the screen.
    const Placement placements[] = {
        {"whole frame at (0, 0)", 0, 0, Point(0, 0)},
        {"smaller frame at an odd origin", 16, 8, Point(5, 3)},
        {"whole frame at (8, 4), clipped", 0, 0, Point(8, 4)},
    };
    for (const Placement& p : placements) {
        SCOPED_TRACE(p.what);
        // Each placement sets the mode again and checks the format and access method again.
        display.setMode(index, 0);
        ASSERT_TRUE(display.isOpen());
        ASSERT_EQ(display.screen.format, c.format);
        ASSERT_EQ(display.modeFlags & modeAccessBits, c.access);
        const PresentFunction present = display.presentFunction();
        ASSERT_NE(present, nullptr);

        MemImage frame;
        frame.createLike(display);
        // The frame is sized from the display's info size, less the shrink, and always holds
        // Bgrx32 pixels.
        frame.create(Point(display.info.size.x - p.shrinkX, display.info.size.y - p.shrinkY), Bgrx32, 0, nullptr, 0);
        frame.info.origin = p.origin;
        fillKnown(frame);
        // Presenting must wait for at least one vertical retrace.
        const u64 retraces = machine.card().retraces();
        present(display, frame);
        EXPECT_GE(machine.card().retraces(), retraces + 1);

        const Picture picture = machine.card().picture();
        // The picture covers the whole visible screen, which is 320 × 480 for the two-line mode.
        ASSERT_EQ(picture.width, u32(display.screen.size.x));
        ASSERT_EQ(picture.height, u32(display.screen.size.y));
        const Expectation expected(display, frame.info.size, p.origin);
        // Every mismatch is counted, but the post-increment reports only the first five.
        u32 wrong = 0;
        for (u32 y = 0; y < picture.height; ++y)
            for (u32 x = 0; x < picture.width; ++x)
                if (picture.at(x, y) != expected.at(static_cast<i32>(x), static_cast<i32>(y)) && wrong++ < 5)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") shows " << std::hex << picture.at(x, y)
                                  << ", expected " << expected.at(static_cast<i32>(x), static_cast<i32>(y));
        EXPECT_EQ(wrong, 0u);

        // clearScreen must turn every visible pixel black.
        display.clearScreen();
        const Picture cleared = machine.card().picture();
        EXPECT_TRUE(std::all_of(cleared.pixels.begin(), cleared.pixels.end(), [](u32 v) { return v == 0; }));
    }
}

// A name such as linear_120_Bgrx32. snprintf cuts anything longer than the 48-byte buffer.
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    char text[48];
    std::snprintf(text, sizeof text, "%s_%X_%s", info.param.variant, info.param.number, formatName(info.param.format));
    return text;
}

INSTANTIATE_TEST_SUITE_P(Screens, EveryFormatAndMethod, ::testing::ValuesIn(kCases), caseName);

// A frame of one colour, presented on mode `number` of the linear card;
// returns the first bytes of display memory.
std::vector<u8> presentFlat(u16 number, u32 colour, u8 fourth, u32 bytes) {
    // The fourth argument goes in the top byte of each Bgrx32 frame word. This shows whether a
    // format carries that byte to the screen.
    Machine machine(formatsCard("linear"));
    Monitor display(Bgrx32, 0);
    // Format and access are zero because the Case only serves the mode lookup here.
    const Case c{"linear", number, 0, 0};
    display.setMode(modeIndex(display, c), 0);
    MemImage frame;
    frame.createLike(display);
    fillPixels(frame.pixels, (colour & 0xFFFFFF) | (u32{fourth} << 24), u64{frame.width()} * frame.height(), 4);
    display.presentFunction()(display, frame);
    const u8* memory = machine.card().frameBuffer();
    // Copies the first `bytes` bytes of display memory, with the lowest address first.
    return std::vector<u8>(memory, memory + bytes);
}

TEST(Present, WordsOfWhiteAndTheFourthByte) {
    // White on 5:6:5 is 0xFFFF; on Xbgr32 the words 0xFFFFFF00.
    EXPECT_EQ(presentFlat(0x126, 0xFFFFFF, 0, 4), (std::vector<u8>{0xFF, 0xFF, 0xFF, 0xFF}));
    // getLE32 reads the first four bytes as one little-endian word.
    EXPECT_EQ(getLE32(presentFlat(0x122, 0xFFFFFF, 0, 4).data()), 0xFFFFFF00u);
    // Xrgb32 carries the frame's fourth byte; Rgbx32 and Xbgr32 write 0 there.
    EXPECT_EQ(presentFlat(0x123, 0x112233, 0x5A, 4), (std::vector<u8>{0x5A, 0x11, 0x22, 0x33}));
    EXPECT_EQ(presentFlat(0x121, 0x112233, 0x5A, 4), (std::vector<u8>{0x11, 0x22, 0x33, 0}));
    EXPECT_EQ(presentFlat(0x122, 0x112233, 0x5A, 4), (std::vector<u8>{0, 0x33, 0x22, 0x11}));
    EXPECT_EQ(presentFlat(0x120, 0x112233, 0x5A, 4), (std::vector<u8>{0x33, 0x22, 0x11, 0x5A}));
    EXPECT_EQ(presentFlat(0x124, 0x112233, 0x5A, 6), (std::vector<u8>{0x33, 0x22, 0x11, 0x33, 0x22, 0x11}));
    EXPECT_EQ(presentFlat(0x125, 0x112233, 0x5A, 6), (std::vector<u8>{0x11, 0x22, 0x33, 0x11, 0x22, 0x33}));
    // Packed pixels of three and four bytes, lowest byte first, nothing of
    // the fourth frame byte: white on 6:6:6 is 0x3FFFF.
    EXPECT_EQ(presentFlat(0x12A, 0xFFFFFF, 0x5A, 6), (std::vector<u8>{0xFF, 0xFF, 0x03, 0xFF, 0xFF, 0x03}));
    // Red sits at 0, green at 16 and blue at 8, so 0x112233 becomes the word 0x223311, stored as
    // 11 33 22.
    EXPECT_EQ(presentFlat(0x12E, 0x112233, 0x5A, 6), (std::vector<u8>{0x11, 0x33, 0x22, 0x11, 0x33, 0x22}));
    // The same layout as 0x12E, with a zero fourth byte in each pixel.
    EXPECT_EQ(presentFlat(0x12F, 0x112233, 0x5A, 8), (std::vector<u8>{0x11, 0x33, 0x22, 0, 0x11, 0x33, 0x22, 0}));
    // 7:7:6 with red at 14: 0x80 -> 0x40 << 14, green 0x80 -> 0x40 << 1,
    // blue 0x80 -> 0x20 << 8.
    EXPECT_EQ(presentFlat(0x12C, 0x808080, 0, 3), (std::vector<u8>{0x80, 0x20, 0x10}));
}

// 320 bytes a row on the linear screen, so bytes 0 to 319 form the upper row and 320 to 639 the
// lower. A red pixel has no green or blue, so its upper row takes greenBlueTable[0][0]. Its 8-bit
// red of 255 becomes redTable[31], which is 0x6E.
TEST(Present, PureRedOnTheTwoLineScreen) {
    // Linear: upper row index 1, lower row 0x6E.
    const std::vector<u8> rows = presentFlat(0x129, 0xFF0000, 0, 640);
    EXPECT_EQ(rows[0], 1);
    EXPECT_EQ(rows[319], 1);
    EXPECT_EQ(rows[320], 0x6E);
    EXPECT_EQ(rows[639], 0x6E);

    // Planar: every plane of row 0 holds 1, of row 1 0x6E.
    Machine machine(profile("vga"));
    Monitor display(Bgrx32, 0);
    display.setMode(findMode(display, 320, 480, 8), 0);
    MemImage frame;
    frame.createLike(display);
    fillPixels(frame.pixels, 0xFF0000, u64{frame.width()} * frame.height(), 4);
    display.presentFunction()(display, frame);
    const u8* memory = machine.card().frameBuffer();
    // Planar memory keeps 320 / 4 = 80 bytes a row in each plane, so offset 79 ends row 0 and
    // offset 80 starts row 1.
    for (u32 plane = 0; plane < 4; ++plane) {
        EXPECT_EQ(memory[plane * VideoCard::kPlaneBytes], 1);
        EXPECT_EQ(memory[plane * VideoCard::kPlaneBytes + 79], 1);
        EXPECT_EQ(memory[plane * VideoCard::kPlaneBytes + 80], 0x6E);
    }
}

TEST(Tables, TwoLinePaletteAndTables) {
    ARGB palette;
    twoLinePalette(palette);
    // 256 entries, numbered from 1, so index i is read at i + 1.
    ASSERT_EQ(palette.count, 256u);
    EXPECT_EQ(palette[0x6E + 1], makeColour(255, 29, 29));
    EXPECT_EQ(palette[0xFF + 1], makeColour(58, 255, 255));
    EXPECT_EQ(palette[0 + 1], makeColour(0, 0, 0));
    // A red index (none of 0x91): red r × 4.2, green and blue r ÷ 8 × 4.2.
    EXPECT_EQ(palette[0x20 + 1], makeColour(134, 16, 16));
    // A green-blue index: x = 32, y = 32.
    EXPECT_EQ(palette[0x90 + 1], makeColour(33, 151, 151));

    // The tables must be built before they are read.
    buildTwoLineTables();
    PresentationTables& t = presentationTables();
    EXPECT_EQ(t.greenBlueTable()[0][0], 1);
    EXPECT_EQ(t.redTable()[31], 0x6E);
    EXPECT_EQ(t.redTable()[0], 0);
    MemImage none;
    // Green and blue run in 32 steps of 8. Each table entry must match the low byte packTwoLine
    // gives, and must have a bit of 0x91 set.
    for (u32 g = 0; g < 32; ++g)
        for (u32 b = 0; b < 32; ++b) {
            const u8 v = t.greenBlueTable()[g][b];
            EXPECT_NE(v & 0x91, 0);  // always a green-blue index
            EXPECT_EQ(v, packTwoLine(none, makeColour(0, g * 8, b * 8)) & 0xFF);
        }
    // No red index has a bit of 0x91 set, so red indices never overlap green-blue ones. Each must
    // match packTwoLine's high byte.
    for (u32 r = 0; r < 32; ++r) {
        EXPECT_EQ(t.redTable()[r] & 0x91, 0);
        EXPECT_EQ(t.redTable()[r], packTwoLine(none, makeColour(r * 8, 0, 0)) >> 8);
    }
}

TEST(Tables, TwoLinePaletteReachesTheDac) {
    Machine machine(profile("vga"));
    Monitor display(Bgrx32, 0);
    display.setMode(findMode(display, 320, 480, 8), 0);
    // The DAC holds 6-bit values, the palette's 8-bit values shifted right by 2: 255 gives 63, 29
    // gives 7 and 58 gives 14.
    EXPECT_EQ(machine.card().dac(0x6E), (std::array<u8, 3>{63, 7, 7}));
    EXPECT_EQ(machine.card().dac(0xFF), (std::array<u8, 3>{14, 63, 63}));
    // Not kept in the display's own palette.
    EXPECT_EQ(display.palette().count, 0u);
}

// setMode rebuilds the shared tables, so this reference always shows the current mode's tables.
// Each table keeps the top bits of a byte, shifted into the channel's field. For 5:6:5, red 255
// gives 31 << 11 = 0xF800 and 8 gives 1 << 11. Green 4 gives 1 << 5. Blue 7 drops below 5 bits, so
// it gives 0.
TEST(Tables, PackedTablesFollowTheLayout) {
    Machine machine(formatsCard("linear"));
    Monitor display(Bgrx32, 0);
    display.setMode(modeIndex(display, Case{"linear", 0x126, 0, 0}), 0);
    PresentationTables& t = presentationTables();
    EXPECT_EQ(t.redTable32()[255], 0xF800u);
    EXPECT_EQ(t.greenTable32()[255], 0x07E0u);
    EXPECT_EQ(t.blueTable32()[255], 0x001Fu);
    EXPECT_EQ(t.redTable32()[8], 0x0800u);
    EXPECT_EQ(t.greenTable32()[4], 0x0020u);
    EXPECT_EQ(t.blueTable32()[7], 0u);

    // Built for Packed screens of 24 bits too.
    display.setMode(modeIndex(display, Case{"linear", 0x12D, 0, 0}), 0);
    // 6:6:6 with red at 12: 63 << 12 = 0x3F000, green 63 << 6 = 0xFC0, and blue 4 >> 2 = 1.
    EXPECT_EQ(t.redTable32()[255], 0x3F000u);
    EXPECT_EQ(t.greenTable32()[255], 0x00FC0u);
    EXPECT_EQ(t.blueTable32()[4], 0x1u);
}

TEST(Present, BanksSwitchOnlyWhenTheBankChanges) {
    // 320 × 240 × 2 bytes is 153600. Dividing by 65536 gives 2.34, so the frame touches three
    // windows.
    for (const char* variant : {"banked", "banked4k"}) {
        SCOPED_TRACE(variant);
        Machine machine(formatsCard(variant));
        Monitor display(Bgrx32, 0);
        display.setMode(modeIndex(display, Case{variant, 0x126, 0, 0}), 0);
        MemImage frame;
        frame.createLike(display);
        fillKnown(frame);
        const u64 before = machine.card().bankSwitches();
        display.presentFunction()(display, frame);
        // 153600 bytes span three 64 KB windows: three switches, the first
        // because no bank counts as set when a presentation starts.
        EXPECT_EQ(machine.card().bankSwitches() - before, 3u);
    }
}

// Row 102 begins at byte 102 × 640 = 65280 and ends at 65919. It therefore crosses the 65536
// boundary, and on the banked cards it spans two banks.
TEST(LineInterface, RowsRoundTripAcrossTheSplit) {
    for (const char* variant : {"linear", "banked", "banked4k"}) {
        SCOPED_TRACE(variant);
        Machine machine(formatsCard(variant));
        Monitor display(Bgrx32, 0);
        display.setMode(modeIndex(display, Case{variant, 0x126, 0, 0}), 0);
        std::vector<u8> row(640), back(640, 0);
        for (u32 i = 0; i < 640; ++i) row[i] = static_cast<u8>(i * 7 + 1);
        display.seekLine(102);
        display.writeLine(row.data());
        // writeLine moves on to the next line.
        EXPECT_EQ(display.currentLine(), 103);
        display.seekLine(102);
        display.readLine(back.data());
        EXPECT_EQ(back, row);
        const Picture picture = machine.card().picture();
        for (u32 x = 0; x < 320; ++x) {
            const u32 pixel = getLE16(row.data() + 2 * x);
            // Each 5:6:5 field is widened back to a byte, red at bits 11 to 15, green 5 to 10 and
            // blue 0 to 4, then reduced as the screen keeps it.
            const u32 expected = (kept(((pixel >> 11) & 31) << 3, 5) << 16) | (kept(((pixel >> 5) & 63) << 2, 6) << 8) |
                                 kept((pixel & 31) << 3, 5);
            ASSERT_EQ(picture.at(x, 102), expected) << x;
        }
        EXPECT_FALSE(display.atEnd());
        // 240 is the screen height, one past the last line.
        display.seekLine(240);
        EXPECT_TRUE(display.atEnd());
    }
}

// Only two-line Indexed8 has a planar VGA routine. Windows A and B share one banked routine.
// Bgrx32 gets the copy routines, matching the frame's own format. Packed screens of 33 or 48 bits,
// TwoLine16 and Grey8 get no routine at all.
TEST(PresentFunction, OneRoutinePerFormatAndMethod) {
    struct Row {
        u32 format, bits;
        PresentFunction vga, linear, banked;
    };
    const Row rows[] = {
        {Indexed8, 8, presentTwoLinePlanar, presentTwoLineLinear, presentTwoLineBanked},
        {Packed, 16, nullptr, presentPackedLinear, presentPackedBanked},
        {Packed, 15, nullptr, presentPackedLinear, presentPackedBanked},
        {Packed, 8, nullptr, presentPackedLinear, presentPackedBanked},
        {Packed, 18, nullptr, presentPackedLinear, presentPackedBanked},
        {Packed, 24, nullptr, presentPackedLinear, presentPackedBanked},
        {Packed, 32, nullptr, presentPackedLinear, presentPackedBanked},
        {Packed, 33, nullptr, nullptr, nullptr},
        {Packed, 48, nullptr, nullptr, nullptr},
        {Bgr24, 24, nullptr, presentBytesLinear, presentBytesBanked},
        {Rgb24, 24, nullptr, presentBytesLinear, presentBytesBanked},
        {Bgrx32, 32, nullptr, presentCopyLinear, presentCopyBanked},
        {Rgbx32, 32, nullptr, presentBytesLinear, presentBytesBanked},
        {Xbgr32, 32, nullptr, presentBytesLinear, presentBytesBanked},
        {Xrgb32, 32, nullptr, presentBytesLinear, presentBytesBanked},
        {TwoLine16, 16, nullptr, nullptr, nullptr},
        {Grey8, 8, nullptr, nullptr, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(formatName(r.format));
        EXPECT_EQ(presentFunctionFor(r.format, r.bits, modeVga), r.vga);
        EXPECT_EQ(presentFunctionFor(r.format, r.bits, modeLinear), r.linear);
        EXPECT_EQ(presentFunctionFor(r.format, r.bits, modeWindowA), r.banked);
        EXPECT_EQ(presentFunctionFor(r.format, r.bits, modeWindowB), r.banked);
    }
}

// A frame 10 pixels wide gives 10 / 4 = 2 groups, so only pixels 0 to 7 of each row are presented.
// Pixels 8 and 9, and row 2 below the frame, stay black.
TEST(Present, FrameWidthNotAMultipleOfFourLeavesTheLastPixels) {
    Machine machine(formatsCard("linear"));
    Monitor display(Bgrx32, 0);
    display.setMode(modeIndex(display, Case{"linear", 0x120, 0, 0}), 0);
    MemImage frame;
    frame.create(Point(10, 2), Bgrx32, 0, nullptr, 0);
    fillPixels(frame.pixels, 0xFFFFFF, 20, 4);
    display.presentFunction()(display, frame);
    const Picture picture = machine.card().picture();
    EXPECT_EQ(picture.at(7, 0), 0xFFFFFFu);
    EXPECT_EQ(picture.at(8, 0), 0u);
    EXPECT_EQ(picture.at(7, 1), 0xFFFFFFu);
    EXPECT_EQ(picture.at(0, 2), 0u);
}

}  // namespace
}  // namespace vela
