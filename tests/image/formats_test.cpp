// Pixel formats: the format table, ImageInfo arithmetic and the pack, unpack
// and decode functions of every format that has them.
#include <gtest/gtest.h>

#include "image/func_rgb.h"
#include "image/image.h"

namespace vela {
namespace {

// Passes its six arguments to ChannelLayout in the order given, so each case reads the way the
// 5:6:5 entry layout(5, 11, 6, 5, 5, 0) does elsewhere in these tests.
ChannelLayout layout(u8 rs, u8 rsh, u8 gs, u8 gsh, u8 bs, u8 bsh) {
    return ChannelLayout{rs, rsh, gs, gsh, bs, bsh};
}

// Only a bit count and layout that match a named format exactly give that format; the rest fall
// back to Packed. For example, 16 bits with 8-bit channels, or 32 bits with the layout(8, 0, 8,
// 16, 8, 8) order, match nothing named.
TEST(FormatFromLayout, DirectColourModes) {
    struct Case {
        u32 bits;
        ChannelLayout l;
        u32 expected;
    } cases[] = {
        {16, layout(5, 11, 6, 5, 5, 0), Packed},   {32, layout(8, 16, 8, 8, 8, 0), Bgrx32},
        {24, layout(8, 16, 8, 8, 8, 0), Bgr24},    {24, layout(8, 24, 8, 16, 8, 8), Packed},
        {32, layout(8, 24, 8, 16, 8, 8), Xbgr32},  {32, layout(8, 8, 8, 16, 8, 24), Xrgb32},
        {24, layout(8, 0, 8, 8, 8, 16), Rgb24},    {32, layout(8, 0, 8, 8, 8, 16), Rgbx32},
        {16, layout(8, 16, 8, 8, 8, 0), Packed},   {32, layout(8, 0, 8, 16, 8, 8), Packed},
    };
    // Streams the bit count so a failing line shows which case it was.
    for (const Case& c : cases) EXPECT_EQ(formatFromLayout(c.bits, c.l), c.expected) << c.bits;
}

// setInfo overwrites what it derives: channels are reset for a non-Packed format, and bytesPerLine
// is the width times the format's bytes, as in 10 * 1 = 10 here.
TEST(ImageInfo, RecomputeDerivesTheFields) {
    ImageInfo info;
    info.channels = layout(1, 2, 3, 4, 5, 6);
    setInfo(info, Point(10, 4), Point(3, 3), Indexed8, 16, -1);
    EXPECT_EQ(info.colours, 16u);
    EXPECT_EQ(info.channels, ChannelLayout{});
    EXPECT_EQ(info.bitsPerPixel, 8);
    EXPECT_EQ(info.bytesPerLine, 10u);
    EXPECT_EQ(info.origin, Point(3, 3));

    // For Bgrx32 the colour count of 99 is dropped to 0, and 320 * 4 gives 1280 bytes per line.
    setInfo(info, Point(320, 240), Point(0, 0), Bgrx32, 99, -1);
    EXPECT_EQ(info.bitsPerPixel, 32);
    EXPECT_EQ(info.bytesPerLine, 1280u);
    EXPECT_EQ(info.colours, 0u);
    EXPECT_EQ(info.subLines, 1);
    EXPECT_EQ(info.aspect, 1.0f);

    // Packed keeps the bits the mode gave it.
    info.bitsPerPixel = 16;
    // Packed takes its bits from info.bitsPerPixel rather than the table, so 7 pixels * 16 bits /
    // 8 = 14 bytes.
    setInfo(info, Point(7, 1), Point(0, 0), Packed, 0, 0);
    EXPECT_EQ(info.bitsPerPixel, 16);
    EXPECT_EQ(info.bytesPerLine, 14u);

    // The multi-line formats set subLines: 5 * 2 = 10 bytes for TwoLine16 and 5 * 3 = 15 for
    // ThreeLine24.
    setInfo(info, Point(5, 1), Point(0, 0), TwoLine16, 0, 0);
    EXPECT_EQ(info.subLines, 2);
    EXPECT_EQ(info.bytesPerLine, 10u);
    setInfo(info, Point(5, 1), Point(0, 0), ThreeLine24, 0, 0);
    EXPECT_EQ(info.subLines, 3);
    EXPECT_EQ(info.bytesPerLine, 15u);
}

TEST(ImageInfo, SizesDoNotWrap) {
    ImageInfo info;
    // 40000 * 4 = 160000 bytes per line, times 40000 lines, is about 6.4e9, past 32 bits, so
    // imageBytes must widen before multiplying.
    setInfo(info, Point(40000, 40000), Point(0, 0), Bgrx32, 0, 0);
    EXPECT_EQ(imageBytes(info), 40000ull * 160000ull);
    // Negative sizes are expected to clamp to zero bytes rather than wrap to a huge unsigned
    // value.
    setInfo(info, Point(-5, -5), Point(0, 0), Bgrx32, 0, 0);
    EXPECT_EQ(info.bytesPerLine, 0u);
    EXPECT_EQ(imageBytes(info), 0u);
}

TEST(ImageInfo, AspectAndFormatTable) {
    ImageInfo info;
    info.size = Point(320, 240);
    // A 320x240 size gives aspect 1.0, and doubling the height to 480 gives 2.0.
    computeAspect(info);
    EXPECT_EQ(info.aspect, 1.0f);
    info.size = Point(320, 480);
    computeAspect(info);
    EXPECT_EQ(info.aspect, 2.0f);

    // The table is indexed by format number. The zero entry is the format whose bits come from its
    // mode, and number 12, just past the table, also gives 0.
    const u32 bits[] = {24, 24, 32, 32, 32, 32, 0, 16, 24, 8, 8, 8};
    for (u32 f = 0; f < kFormatCount; ++f) EXPECT_EQ(bitsOfFormat(f), bits[f]) << f;
    EXPECT_EQ(bitsOfFormat(12), 0u);
    // channelCount depends on the bits as well: Packed counts 1 channel at 8 bits but 0 at 16, and
    // an unknown format gives 0.
    EXPECT_EQ(channelCount(Bgr24, 24), 3u);
    EXPECT_EQ(channelCount(Packed, 8), 1u);
    EXPECT_EQ(channelCount(Packed, 16), 0u);
    EXPECT_EQ(channelCount(Grey8, 8), 1u);
    EXPECT_EQ(channelCount(12, 8), 0u);
}

class FormatFunctions : public ::testing::Test {
protected:
    MemImage image;
    void use(u32 format) { image.info.format = format; }
};

// With 5:6:5, the red value 0x80 >> 3 = 0x10 goes at shift 11, green 0x40 >> 2 = 0x10 at 5, and
// blue 0x20 >> 3 = 4 at 0. Unpacking 0xFFFF gives 248 and 252 because the dropped low bits come
// back as zero.
TEST_F(FormatFunctions, PackedFollowsTheLayout) {
    image.info.channels = layout(5, 11, 6, 5, 5, 0);
    EXPECT_EQ(packPacked(image, 0x00FFFFFF), 0xFFFFu);
    EXPECT_EQ(unpackPacked(image, 0xFFFF), makeColour(248, 252, 248));
    EXPECT_EQ(packPacked(image, makeColour(0x80, 0x40, 0x20)), (0x10u << 11) | (0x10u << 5) | 0x4u);
    // A layout with impossible shifts contributes nothing rather than misbehaving.
    image.info.channels = layout(8, 40, 8, 8, 8, 0);
    EXPECT_EQ(packPacked(image, 0x00FFFFFF), 0xFFFFu);
}

TEST_F(FormatFunctions, TwoLine) {
    const u32 black = packTwoLine(image, 0);
    EXPECT_EQ(black & 0xFF, 1u);
    EXPECT_EQ(black >> 8, 0u);
    const u32 white = packTwoLine(image, 0x00FFFFFF);
    EXPECT_EQ(white & 0xFF, 0xFFu);
    EXPECT_EQ(white >> 8, 0x6Eu);
    EXPECT_EQ(unpackTwoLine(image, white), makeColour(248, 248, 248));
    // Every byte A tells itself apart from every byte B.
    for (u32 c = 0; c < 0x1000000; c += 0x010307) {
        const u32 v = packTwoLine(image, c);
        // The low byte must have some bit of 0x91 set and the high byte none, which is what lets
        // decodeTwoLine put each byte in channel 0 or 1.
        EXPECT_NE(v & 0x91, 0u);
        EXPECT_EQ((v >> 8) & 0x91, 0u);
        EXPECT_EQ(decodeTwoLine(image, 0, v & 0xFF).channel, 0u);
        EXPECT_EQ(decodeTwoLine(image, 0, v >> 8).channel, 1u);
        // Red survives exactly in its top five bits.
        EXPECT_EQ(redOf(unpackTwoLine(image, v)), redOf(c) & 0xF8);
        EXPECT_EQ(decodeTwoLine(image, 0, v >> 8).colour, makeColour(redOf(c) & 0xF8, 0, 0));
    }
}

TEST_F(FormatFunctions, ThreeLine) {
    // Pure white packs to three bytes, 63, 127 and 191. In the round trip, blue 50 comes back as
    // 48 because its low two bits are lost, while 200 and 100 have none to lose.
    EXPECT_EQ(packThreeLine(image, 0x00FFFFFF), 63u | (127u << 8) | (191u << 16));
    EXPECT_EQ(unpackThreeLine(image, packThreeLine(image, makeColour(200, 100, 50))),
              makeColour(200, 100, 48));
    // A single byte decodes to a channel number plus whatever colour that byte alone carries: 64
    // gives channel 1 with no colour, and 130 gives red 8.
    const DecodedByte d = decodeThreeLine(image, 0, 64);
    EXPECT_EQ(d.channel, 1u);
    EXPECT_EQ(d.colour, 0u);
    EXPECT_EQ(decodeThreeLine(image, 0, 130).colour, makeColour(8, 0, 0));
    EXPECT_EQ(decodeThreeLine(image, 0, 255).channel, 2u);
}

TEST_F(FormatFunctions, IdentityGreyAndRgb) {
    EXPECT_EQ(packIdentity(image, 0x12345678), 0x12345678u);
    // decodeIdentity places the byte at the given channel, so channel 2 shifts 0xAB up by 16 bits.
    const DecodedByte d = decodeIdentity(image, 2, 0xAB);
    EXPECT_EQ(d.colour, 0xAB0000u);
    EXPECT_EQ(d.channel, 2u);
    // Grey keeps its level in the colour's top byte, and the inverse format stores 255 minus the
    // level: 255 - 0x7F = 0x80.
    EXPECT_EQ(packGrey(image, 0x7F000000), 0x7Fu);
    EXPECT_EQ(unpackGrey(image, 0x7F), 0x7F000000u);
    EXPECT_EQ(packInvGrey(image, 0x7F000000), 0x80u);
    EXPECT_EQ(unpackInvGrey(image, 0), 0xFF000000u);
    // Rgb24 reverses the byte order, so makeColour(1, 2, 3) packs as 0x030201.
    EXPECT_EQ(packRgb24(image, makeColour(1, 2, 3)), 0x030201u);
    for (u32 c : {0u, 0x00FFFFFFu, 0x00123456u, 0x00FF0001u})
        EXPECT_EQ(unpackRgb24(image, packRgb24(image, c)), c);
}

TEST_F(FormatFunctions, IndexedReadsOnlyThePalette) {
    // The top byte of a palette entry is masked off when the entry is read.
    image.paletteList.append(0xFF112233);  // level byte is cleared
    image.paletteList.append(0x000000FF);
    EXPECT_EQ(unpackIndexed(image, 0), 0x112233u);
    EXPECT_EQ(unpackIndexed(image, 1), 0xFFu);
    // Past the palette: black, never a read past its end.
    EXPECT_EQ(unpackIndexed(image, 2), 0u);
    EXPECT_EQ(unpackIndexed(image, 255), 0u);
    image.paletteList.clear();
    EXPECT_EQ(unpackIndexed(image, 0), 0u);
    EXPECT_EQ(decodeIndexed(image, 0, 0).channel, 1u);
}

TEST(FormatTables, FunctionsExistWhereTheFormatHasThem) {
    // The loop runs two past kFormatCount so that unknown format numbers must get null from all
    // three lookups.
    for (u32 f = 0; f < kFormatCount + 2; ++f) {
        const bool pack = f == Bgr24 || f == Bgrx32 || f == Rgb24 || f == Packed ||
                          f == TwoLine16 || f == ThreeLine24 || f == Grey8 || f == InvGrey8;
        const bool unpack = pack || f == Indexed8;
        const bool decode = f == Bgr24 || f == Bgrx32 || f == TwoLine16 || f == ThreeLine24 ||
                            f == Indexed8;
        EXPECT_EQ(packFunctionOf(f) != nullptr, pack) << f;
        EXPECT_EQ(unpackFunctionOf(f) != nullptr, unpack) << f;
        EXPECT_EQ(decodeFunctionOf(f) != nullptr, decode) << f;
    }
}

}  // namespace
}  // namespace vela
