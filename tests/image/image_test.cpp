// Memory images and the whole-image operations of the image interface.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "image/convert.h"
#include "image/image.h"

namespace vela {
namespace {

// An image whose rows live in a vector and reach it only through the line
// interface, standing for the display and stream images; it can be told to
// fail after a number of rows, or to accept only one format.
class LineImage : public Image {
public:
    // All rows, bytesPerLine apart; create fills them with 0xEE so rows never written stay
    // visible.
    std::vector<u8> rows;
    i32 line = 0;
    // -1 never fails; otherwise the error is raised once the row counter reaches this count.
    i32 failAfter = -1;
    // -1 keeps the requested format; otherwise create uses this one whatever is asked.
    i32 forcedFormat = -1;

    u32 kind() override { return 5; }
    // The row is stored as given, without the clamping MemImage applies.
    void seekLine(i32 row, bool) override { line = row; }
    bool atEnd() override { return line >= info.size.y; }
    i32 currentLine() override { return line; }
    // Past the end nothing is copied and the row counter stays put.
    void readLine(void* buffer) override {
        if (line >= info.size.y) return;
        std::memcpy(buffer, rows.data() + u64(line) * info.bytesPerLine, info.bytesPerLine);
        tick();
    }
    void writeLine(const void* buffer) override {
        if (line >= info.size.y) return;
        std::memcpy(rows.data() + u64(line) * info.bytesPerLine, buffer, info.bytesPerLine);
        tick();
    }
    void create(Point size, u32 format, u32 colours, const ARGB* palette, i32 tag) override {
        // Image::create fills info with the replaced format, so imageBytes(info) below sizes the
        // rows for that format.
        Image::create(size, forcedFormat >= 0 ? u32(forcedFormat) : format, colours, palette, tag);
        rows.assign(imageBytes(info), 0xEE);
        line = 0;
    }
    // Only sets flagError; the copy and clear loops stop when they see it.
    void error(i32) override { setFlags(flagError, true); }

private:
    // The counter advances first: with failAfter 2, two rows are moved and the error comes after
    // the second.
    void tick() {
        ++line;
        if (failAfter >= 0 && line >= failAfter) error(errRead);
    }
};

TEST(MemImage, CreateDescribesAndAllocates) {
    MemImage image;
    EXPECT_EQ(image.kind(), 1u);
    EXPECT_FALSE(image.isOpen());
    // 320 pixels of 4 bytes give 1280 bytes per line; the cursor starts at the first pixel.
    image.create(Point(320, 240), Bgrx32, 0, nullptr, -1);
    EXPECT_TRUE(image.isOpen());
    EXPECT_EQ(image.bytesPerLine(), 1280u);
    ASSERT_NE(image.pixels, nullptr);
    EXPECT_EQ(image.cursor, image.pixels);
    EXPECT_EQ(image.info.tag, -1);

    image.info.origin = Point(5, 6);
    image.info.aspect = 2.0f;
    // Re-creating resets origin to 0,0 and aspect to 1 while the size, format and tag change.
    image.create(Point(2, 2), Grey8, 0, nullptr, 3);
    EXPECT_EQ(image.info.origin, Point(0, 0));
    EXPECT_EQ(image.info.aspect, 1.0f);
    EXPECT_EQ(image.bytesPerLine(), 2u);
    image.release();
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_TRUE(image.isOpen());  // release keeps the image marked open
}

TEST(MemImage, CreateLikeKeepsPaletteOriginAndAspect) {
    ARGB palette;
    palette.append(0x10);
    palette.append(0x20);
    MemImage a, b;
    // A two-entry palette, so palette()[2] is the second entry, 0x20.
    a.create(Point(4, 3), Indexed8, 2, &palette, 7);
    a.info.origin = Point(9, 8);
    a.info.aspect = 1.5f;
    b.createLike(a);
    EXPECT_EQ(b.info.size, Point(4, 3));
    EXPECT_EQ(b.format(), Indexed8);
    EXPECT_EQ(b.info.colours, 2u);
    EXPECT_EQ(b.info.tag, 7);
    EXPECT_EQ(b.info.origin, Point(9, 8));
    EXPECT_EQ(b.info.aspect, 1.5f);
    ASSERT_EQ(b.palette().count, 2u);
    EXPECT_EQ(b.palette()[2], 0x20u);
    // Like itself: the palette survives the re-creation.
    a.createLike(a);
    EXPECT_EQ(a.palette().count, 2u);
}

TEST(MemImage, LineInterface) {
    MemImage image;
    image.create(Point(3, 10), Grey8, 0, nullptr, 0);
    image.seekLine(7);
    EXPECT_EQ(image.currentLine(), 7);
    image.seekLine(9);
    EXPECT_FALSE(image.atEnd());
    u8 row[3] = {1, 2, 3};
    // Writing row 9 of 10 moves the counter to 10, the end.
    image.writeLine(row);
    EXPECT_TRUE(image.atEnd());
    EXPECT_EQ(std::memcmp(image.row(9), row, 3), 0);
    // Past the end nothing moves and nothing is touched.
    u8 untouched[3] = {9, 9, 9};
    image.readLine(untouched);
    EXPECT_EQ(untouched[0], 9);
    image.writeLine(row);
    EXPECT_EQ(image.currentLine(), 10);
    // Rows outside the image are clamped to it.
    image.seekLine(-4);
    EXPECT_EQ(image.currentLine(), 0);
    image.seekLine(1000);
    EXPECT_TRUE(image.atEnd());
}

TEST(MemImage, ClearPacksTheColour) {
    MemImage image;
    image.create(Point(2, 2), Bgrx32, 0, nullptr, 0);
    // Bgrx32 stores 0x00RRGGBB as blue, green, red, pad: 0, 0, 255, 0.
    image.clear(0x00FF0000);
    const u8 expected[16] = {0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0};
    EXPECT_EQ(std::memcmp(image.pixels, expected, 16), 0);

    image.create(Point(3, 1), Bgr24, 0, nullptr, 0);
    // Bgr24 drops the pad byte: 0x010203 becomes 3, 2, 1.
    image.clear(0x00010203);
    const u8 bgr[9] = {3, 2, 1, 3, 2, 1, 3, 2, 1};
    EXPECT_EQ(std::memcmp(image.pixels, bgr, 9), 0);

    image.create(Point(2, 1), InvGrey8, 0, nullptr, 0);
    // Grey images take the top byte as the level (see the 0x40 case below); InvGrey8 stores 255
    // minus it, 255 - 0x10 = 0xEF.
    image.clear(0x10000000);
    EXPECT_EQ(image.pixels[1], 0xEF);
}

TEST(MemImage, CopiesLeaveTheReceiverWithoutPalette) {
    ARGB palette;
    palette.append(0x123456);
    MemImage a, b;
    a.create(Point(3, 2), Indexed8, 1, &palette, 4);
    for (u32 i = 0; i < 6; ++i) a.pixels[i] = static_cast<u8>(i);
    // The receiver starts with a palette so its loss on copy can be seen.
    b.create(Point(1, 1), Grey8, 0, &palette, 0);
    b.copyFrom(a);
    EXPECT_EQ(b.info.size, Point(3, 2));
    EXPECT_EQ(b.format(), Indexed8);
    // The colour count is copied even though the palette entries are not.
    EXPECT_EQ(b.info.colours, 1u);
    EXPECT_EQ(b.info.tag, 4);
    EXPECT_EQ(b.palette().count, 0u);
    EXPECT_EQ(std::memcmp(a.pixels, b.pixels, 6), 0);

    MemImage c;
    c.create(Point(1, 1), Grey8, 0, &palette, 0);
    a.copyTo(c);
    EXPECT_EQ(c.palette().count, 0u);
    EXPECT_EQ(std::memcmp(a.pixels, c.pixels, 6), 0);
}

TEST(ImageCopies, ThroughTheLineInterface) {
    MemImage source;
    source.create(Point(2, 4), Bgrx32, 0, nullptr, 0);
    // Bytes 1 to 32 are distinct, so a misplaced row or byte fails the comparison.
    for (u32 i = 0; i < 32; ++i) source.pixels[i] = static_cast<u8>(i + 1);

    LineImage lines;
    // copyTo calls the receiver's create, so the rows vector is sized before the rows arrive.
    source.copyTo(lines);
    EXPECT_EQ(lines.info.size, Point(2, 4));
    EXPECT_EQ(std::memcmp(lines.rows.data(), source.pixels, 32), 0);

    MemImage back;
    back.copyFrom(lines);
    EXPECT_EQ(std::memcmp(back.pixels, source.pixels, 32), 0);

    // A failing side stops the copy after its first failing row; the rows
    // already moved stay.
    LineImage failing;
    failing.failAfter = 2;
    source.copyTo(failing);
    // Two rows of 2 pixels x 4 bytes are 16 bytes; the third row still holds the 0xEE fill.
    EXPECT_EQ(std::memcmp(failing.rows.data(), source.pixels, 16), 0);
    EXPECT_EQ(failing.rows[16], 0xEE);
}

TEST(ImageCopies, ADestinationThatRefusesTheFormatGetsConvertedRows) {
    MemImage source;
    source.create(Point(2, 1), Bgrx32, 0, nullptr, 0);
    putLE32(source.pixels, makeColour(1, 2, 3));
    putLE32(source.pixels + 4, makeColour(4, 5, 6));
    LineImage rgb;
    // The line image accepts only Rgb24, so the copy has to convert each Bgrx32 row on its way.
    rgb.forcedFormat = Rgb24;
    source.copyTo(rgb);
    EXPECT_EQ(rgb.format(), Rgb24);
    // Red, green, blue per pixel; the pad byte is gone.
    const std::vector<u8> expected = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(rgb.rows, expected);
}

TEST(ImageClear, LineImageWritesEveryRowUntilFailure) {
    LineImage lines;
    lines.create(Point(2, 3), Grey8, 0, nullptr, 0);
    lines.clear(0x40000000);
    EXPECT_EQ(lines.rows, std::vector<u8>(6, 0x40));
    LineImage failing;
    failing.create(Point(2, 3), Grey8, 0, nullptr, 0);
    failing.failAfter = 1;
    failing.clear(0x40000000);
    // failAfter 1 lets exactly the first row (bytes 0 and 1) through; the second row keeps the
    // 0xEE fill.
    EXPECT_EQ(failing.rows[1], 0x40);
    EXPECT_EQ(failing.rows[2], 0xEE);
}

}  // namespace
}  // namespace vela
