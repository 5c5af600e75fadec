// Conversion between pixel formats.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "image/convert.h"

namespace vela {
namespace {

TEST(ConvertLine, GreyLevelsAreTheChannelAverage) {
    MemImage source, grey, inverse;
    source.create(Point(3, 1), Bgrx32, 0, nullptr, 0);
    putLE32(source.pixels, 0x00FFFFFF);
    putLE32(source.pixels + 4, 0);
    putLE32(source.pixels + 8, makeColour(30, 60, 90));
    grey.create(Point(3, 1), Grey8, 0, nullptr, 0);
    inverse.create(Point(3, 1), InvGrey8, 0, nullptr, 0);
    convertLine(grey.pixels, source.pixels, grey, source);
    convertLine(inverse.pixels, source.pixels, inverse, source);
    EXPECT_EQ(grey.pixels[0], 254);
    EXPECT_EQ(grey.pixels[1], 0);
    EXPECT_EQ(grey.pixels[2], 59);  // 180 * 21845 >> 16
    EXPECT_EQ(inverse.pixels[0], 1);
    EXPECT_EQ(inverse.pixels[1], 255);
}

TEST(ConvertImage, IndexedToColour) {
    ARGB palette;
    for (u32 i = 0; i < 6; ++i) palette.append(i == 5 ? 0x000000FF : 0x00FFFFFF);
    MemImage source;
    source.create(Point(3, 1), Indexed8, 6, &palette, 0);
    source.pixels[0] = 5;
    source.pixels[1] = 0;
    source.pixels[2] = 200;  // past the palette: black
    std::unique_ptr<Image> out(convertImage(source, Bgrx32, 0));
    auto* mem = dynamic_cast<MemImage*>(out.get());
    ASSERT_NE(mem, nullptr);
    EXPECT_EQ(mem->info.size, Point(3, 1));
    EXPECT_EQ(mem->format(), Bgrx32);
    EXPECT_EQ(getLE32(mem->pixels), 0x000000FFu);
    EXPECT_EQ(getLE32(mem->pixels + 4), 0x00FFFFFFu);
    EXPECT_EQ(getLE32(mem->pixels + 8), 0u);
    EXPECT_EQ(mem->palette().count, 0u);
}

TEST(ConvertImage, ColourToBgr24) {
    MemImage source, out;
    source.create(Point(3, 1), Bgrx32, 0, nullptr, 0);
    for (u32 i = 0; i < 3; ++i) putLE32(source.pixels + 4 * i, makeColour(10 * i + 1, 10 * i + 2, 10 * i + 3));
    convertImage(source, Bgr24, 0, &out);
    const u8 expected[9] = {3, 2, 1, 13, 12, 11, 23, 22, 21};
    ASSERT_EQ(out.bytesPerLine(), 9u);
    EXPECT_EQ(std::memcmp(out.pixels, expected, 9), 0);
}

// Every format with both functions round-trips a colour as its bit rules
// say: through Bgrx32 and back, and the stored bytes decode to the colour.
TEST(ConvertImage, RoundTripsThroughEveryPackedFormat) {
    struct Case {
        u32 format;
        u32 keepMask;  // bits of each colour that survive the format exactly
        // (two-line pixels share the low bits of green and blue)
        u8 bits;       // for Packed
        ChannelLayout layout;
    } cases[] = {
        {Bgr24, 0x00FFFFFF, 0, {}},
        {Rgb24, 0x00FFFFFF, 0, {}},
        {Bgrx32, 0x00FFFFFF, 0, {}},
        {Packed, 0x00F8FCF8, 16, {5, 11, 6, 5, 5, 0}},  // 5:6:5
        {Packed, 0x00F8F8F8, 16, {5, 10, 5, 5, 5, 0}},  // 5:5:5
        {Packed, 0x00E0E0C0, 8, {3, 5, 3, 2, 2, 0}},    // 3:3:2
        {Packed, 0x00FFFFFF, 32, {8, 8, 8, 16, 8, 24}}, // 8:8:8 placed high
        {TwoLine16, 0x00F8E0E0, 0, {}},
        {ThreeLine24, 0x00FCFCFC, 0, {}},
    };
    MemImage source;
    const u32 w = 64, h = 3;
    source.create(Point(w, h), Bgrx32, 0, nullptr, 5);
    randomSeed() = 1;
    for (u32 i = 0; i < w * h; ++i) putLE32(source.pixels + 4 * i, random(0x1000000));
    for (const Case& c : cases) {
        MemImage middle, back;
        middle.info.bitsPerPixel = c.bits;
        middle.info.channels = c.layout;
        convertImage(source, c.format, 0, &middle);
        EXPECT_EQ(middle.info.tag, 5);
        convertImage(middle, Bgrx32, 0, &back);
        for (u32 i = 0; i < w * h; ++i) {
            const u32 colour = getLE32(source.pixels + 4 * i);
            const u32 got = getLE32(back.pixels + 4 * i);
            ASSERT_EQ(got & c.keepMask, colour & c.keepMask) << formatName(c.format) << " pixel " << i;
            // The bits the format cannot hold are what its own functions give.
            ASSERT_EQ(got, middle.unpackFunction()(middle, middle.packFunction()(middle, colour)));
        }
    }
}

TEST(ConvertImage, GreyFormatsRoundTrip) {
    MemImage grey, inverse, back;
    grey.create(Point(256, 1), Grey8, 0, nullptr, 0);
    for (u32 i = 0; i < 256; ++i) grey.pixels[i] = static_cast<u8>(i);
    // Grey8 into InvGrey8 goes through the level byte's colour (black) and
    // so gives 255: grey converts by the channel average, not the level.
    convertImage(grey, InvGrey8, 0, &inverse);
    EXPECT_EQ(inverse.pixels[200], 255);
    // Grey8 to Bgrx32 keeps the level in the top byte.
    convertImage(grey, Bgrx32, 0, &back);
    EXPECT_EQ(getLE32(back.pixels + 4 * 77), 77u << 24);
    // Bgrx32 grey colours into Grey8 and back into InvGrey8.
    MemImage colour;
    colour.create(Point(256, 1), Bgrx32, 0, nullptr, 0);
    for (u32 i = 0; i < 256; ++i) putLE32(colour.pixels + 4 * i, makeColour(i, i, i));
    convertImage(colour, Grey8, 0, &grey);
    convertImage(colour, InvGrey8, 0, &inverse);
    for (u32 i = 0; i < 256; ++i) {
        EXPECT_EQ(grey.pixels[i], (3 * i * 21845) >> 16);
        EXPECT_EQ(inverse.pixels[i], 255 - ((3 * i * 21845) >> 16));
    }
}

TEST(ConvertImage, IndexedDestinationIsNotConverted) {
    MemImage source, out;
    source.create(Point(2, 1), Bgrx32, 0, nullptr, 0);
    putLE32(source.pixels, 0x00FFFFFF);
    convertImage(source, Indexed8, 4, &out);
    EXPECT_EQ(out.format(), Indexed8);
    EXPECT_EQ(out.info.colours, 4u);
    EXPECT_EQ(out.pixels[0], 0);
}

}  // namespace
}  // namespace vela
