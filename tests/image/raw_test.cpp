// RAW pictures: header rules, palette and rows, writing, and files whose
// sizes do not fit what they hold.
#include <gtest/gtest.h>

#include <memory>

#include "gif_fixtures.h"
#include "image/convert.h"
#include "image/raw.h"

namespace vela {
namespace {

using fixtures::ByteStream;
using fixtures::Bytes;

// Builds a 32-byte RAW header: the six magic bytes, two version bytes, then width, height and
// colour count each as a big-endian 16-bit value (only the low 16 bits are kept), zero-padded. For
// example, width 16384 becomes the bytes 0x40, 0x00.
Bytes rawHeader(u32 width, u32 height, u32 colours, u8 version0 = 0, u8 version1 = 4) {
    Bytes h = {'m', 'h', 'w', 'a', 'n', 'h', version0, version1,
               u8(width >> 8), u8(width), u8(height >> 8), u8(height), u8(colours >> 8), u8(colours)};
    // The padding matters: the "short header" case below has only its first 8 bytes and is
    // refused.
    h.resize(32, 0);
    return h;
}

// A whole file: the header, then 3 bytes per palette entry with values i * 7, then the rows.
// rawFile(2, 3, 0) is 32 + 0 + 3 * 6 = 50 bytes.
Bytes rawFile(u32 width, u32 height, u32 colours) {
    Bytes f = rawHeader(width, height, colours);
    for (u32 i = 0; i < 3 * colours; ++i) f.push_back(static_cast<u8>(i * 7));
    // With a palette each pixel is one index byte; without one it is three RGB bytes.
    const u32 row = colours ? width : 3 * width;
    // The i * 13 + 1 pattern makes the row bytes vary, so a read from the wrong offset shows up.
    for (u32 i = 0; i < row * height; ++i) f.push_back(static_cast<u8>(i * 13 + 1));
    return f;
}

TEST(RawCodec, HeaderRules) {
    struct Case {
        const char* what;
        Bytes bytes;
        // The value readHeader must return: 0 for accepted, otherwise the error code.
        i32 code;
    } cases[] = {
        {"version 4", rawHeader(2, 3, 0), 0},
        {"any version below 256", rawHeader(2, 3, 0, 0, 0xFF), 0},
        {"version 256", rawHeader(2, 3, 0, 1, 0), errInvalidFormat},
        {"short header", Bytes{'m', 'h', 'w', 'a', 'n', 'h', 0, 4}, errInvalidFormat},
        {"wrong magic", Bytes(32, 'm'), errInvalidFormat},
        {"width 16384", rawHeader(16384, 1, 0), 0},
        {"width 16385", rawHeader(16385, 1, 0), errInvalidFormat},
        {"height 65535", rawHeader(1, 65535, 0), errInvalidFormat},
        {"256 colours", rawHeader(1, 1, 256), 0},
        {"257 colours", rawHeader(1, 1, 257), errInvalidFormat},
    };
    // Each case gets a fresh stream, codec and info, so no state carries over; the `what` text
    // labels a failing case.
    for (const Case& c : cases) {
        ByteStream stream(c.bytes);
        RawCodec codec;
        ImageInfo info;
        // The limits traced here: width up to 16384, height 65535 refused, up to 256 colours, and
        // any version whose first byte is 0.
        EXPECT_EQ(codec.readHeader(stream, info), c.code) << c.what;
    }
}

TEST(RawCodec, DescribesTrueColourAndIndexedPictures) {
    ByteStream stream(rawHeader(2, 3, 0));
    RawCodec codec;
    ImageInfo info;
    // No palette means 24-bit RGB, so two pixels take 6 bytes per line.
    ASSERT_EQ(codec.readHeader(stream, info), 0);
    EXPECT_EQ(info.format, Rgb24);
    EXPECT_EQ(info.bitsPerPixel, 24);
    EXPECT_EQ(info.bytesPerLine, 6u);
    EXPECT_EQ(info.size, Point(2, 3));
    EXPECT_EQ(info.tag, -1);

    // The same codec and info are reused; a nonzero colour count switches to one index byte per
    // pixel, so a width of 5 gives 5 bytes per line.
    ByteStream indexed(rawHeader(5, 1, 16));
    ASSERT_EQ(codec.readHeader(indexed, info), 0);
    EXPECT_EQ(info.format, Indexed8);
    EXPECT_EQ(info.colours, 16u);
    EXPECT_EQ(info.bytesPerLine, 5u);
}

TEST(SImageRaw, RowsAndPaletteLieWhereTheHeaderSays) {
    const Bytes file = rawFile(2, 3, 0);
    ByteStream stream(file);
    SImage_RAW image(&stream);
    image.open();
    ASSERT_FALSE(image.failed());
    EXPECT_EQ(image.kind(), 7u);
    EXPECT_EQ(image.rowsAvailable, 3);
    image.seekLine(2);
    // The 32-byte header plus two 6-byte rows gives offset 44.
    EXPECT_EQ(stream.tell(), 44);
    u8 row[6];
    image.readLine(row);
    // The row is compared with the file's bytes 44 to 50, the third row.
    EXPECT_EQ(Bytes(row, row + 6), Bytes(file.begin() + 44, file.begin() + 50));
    // Past the rows: the buffer stays as it was and the line does not move.
    Bytes untouched(6, 0xAA);
    image.readLine(untouched.data());
    EXPECT_EQ(untouched, Bytes(6, 0xAA));
    EXPECT_EQ(image.currentLine(), 3);
    // size.y is the end position; one more is a seek error.
    image.seekLine(3);
    EXPECT_FALSE(image.failed());
    image.seekLine(4);
    EXPECT_TRUE(image.failed());
    EXPECT_EQ(image.errorCode, errSeek);

    const Bytes paletted = rawFile(4, 2, 16);
    ByteStream s16(paletted);
    SImage_RAW indexed(&s16);
    indexed.open();
    // 32 header bytes plus 16 * 3 palette bytes.
    EXPECT_EQ(s16.tell(), 80);  // row 0 right after the palette
    ASSERT_EQ(indexed.palette().count, 16u);
    // Entry [1] is the file's first triple (0, 7, 14), so [2] is the second triple (21, 28, 35).
    EXPECT_EQ(indexed.palette()[2], makeColour(21, 28, 35));
    // The palette is read again only when it has been emptied.
    indexed.palette()[1] = 0x99;
    // The write sticks, so palette() returns the held copy and does not read the file again on
    // each call.
    EXPECT_EQ(indexed.palette()[1], 0x99u);
    indexed.setPalette(nullptr);
    EXPECT_EQ(indexed.palette()[1], makeColour(0, 7, 14));
}

TEST(SImageRaw, EmptyPictureAndFailedHeader) {
    ByteStream empty(rawHeader(0, 0, 0));
    SImage_RAW image(&empty);
    image.open();
    EXPECT_FALSE(image.failed());
    EXPECT_TRUE(image.atEnd());
    EXPECT_EQ(image.info.size, Point(0, 0));

    // Width 20000 is over the 16384 limit that HeaderRules checks.
    ByteStream wide(rawHeader(20000, 1, 0));
    SImage_RAW refused(&wide);
    refused.open();
    EXPECT_TRUE(refused.failed());
    EXPECT_EQ(refused.errorCode, errInvalidFormat);
    EXPECT_TRUE(refused.headerFailed);
    EXPECT_TRUE(refused.atEnd());  // no rows to read
}

TEST(SImageRaw, ShortFilesReadWhatIsThereAndRecordErrors) {
    // Rows cut short: the missing bytes are 0 and a read error is recorded.
    Bytes file = rawFile(3, 4, 0);
    // A row is 3 * 3 = 9 bytes, so this keeps two full rows and 4 bytes of the third, 54 bytes in
    // all.
    file.resize(32 + 9 * 2 + 4);
    ByteStream stream(file);
    MemImage out;
    // The load still succeeds despite the cut; Bgrx32 gives 4 bytes per output pixel.
    ASSERT_TRUE(loadPicture(stream, out, Bgrx32, 0));
    EXPECT_EQ(out.info.size, Point(3, 4));
    EXPECT_EQ(getLE32(out.pixels), makeColour(file[32], file[33], file[34]));
    // Pixel 7 is row 2, column 1, starting at byte 32 + 18 + 3 = 53. Only byte 53 is left, so
    // green and blue are 0.
    EXPECT_EQ(getLE32(out.pixels + 4 * 7), makeColour(file[53], 0, 0));
    // Pixel 11, the last one in row 3, lies wholly past the end of the file.
    EXPECT_EQ(getLE32(out.pixels + 4 * 11), 0u);

    ByteStream again(file);
    SImage_RAW image(&again);
    image.open();
    Bytes row(9);
    // All four rows are read even though the file ends inside row 2, and the error is left in
    // errorCode.
    for (int i = 0; i < 4; ++i) image.readLine(row.data());
    EXPECT_EQ(image.errorCode, errRead);

    // A palette cut short: its entries are still filled, the missing ones black.
    Bytes shortPalette = rawHeader(1, 1, 4);
    // Four colours need 12 palette bytes; only 4 follow the header, and there are no rows.
    shortPalette.insert(shortPalette.end(), {10, 20, 30, 40});
    ByteStream ps(shortPalette);
    SImage_RAW paletted(&ps);
    paletted.open();
    EXPECT_TRUE(paletted.failed());
    ASSERT_EQ(paletted.palette().count, 4u);
    EXPECT_EQ(paletted.palette()[1], makeColour(10, 20, 30));
    // The second entry gets only one real byte, 40.
    EXPECT_EQ(paletted.palette()[2], makeColour(40, 0, 0));
    EXPECT_EQ(paletted.palette()[4], 0u);
}

class WrittenRaw : public ::testing::Test {
protected:
    // A memory stream that collects what the writer puts out.
    MemStream stream{16384};
    // Opened for both reading and writing, so a test can load back what it has just written.
    void SetUp() override { stream.open("", Stream::modeRead | Stream::modeWrite); }
    // Copies everything written so far.
    Bytes bytes() { return Bytes(stream.data(), stream.data() + stream.size()); }
};

TEST_F(WrittenRaw, TrueColourFromAnyFormat) {
    MemImage source;
    source.create(Point(2, 1), Bgrx32, 0, nullptr, 0);
    putLE32(source.pixels, makeColour(1, 2, 3));
    putLE32(source.pixels + 4, makeColour(4, 5, 6));
    SImage_RAW raw(&stream);
    // Copying a Bgrx32 picture gives a true-colour RAW with no palette.
    source.copyTo(raw);
    EXPECT_EQ(raw.format(), Rgb24);
    EXPECT_EQ(raw.info.colours, 0u);
    raw.release();
    Bytes expected = rawHeader(2, 1, 0);
    expected.insert(expected.end(), {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(bytes(), expected);
    // And back through the loader.
    stream.seek(0, 0);
    MemImage back;
    ASSERT_TRUE(loadPicture(stream, back, Bgrx32, 0));
    // The 8 bytes of the two Bgrx32 pixels survive the trip through RAW unchanged.
    EXPECT_EQ(Bytes(back.pixels, back.pixels + 8), Bytes(source.pixels, source.pixels + 8));
}

TEST_F(WrittenRaw, IndexedWithPaletteFinishedOnce) {
    ARGB palette;
    palette.append(makeColour(9, 8, 7));
    palette.append(makeColour(6, 5, 4));
    SImage_RAW raw(&stream);
    // Three colours are declared but only two are supplied.
    raw.create(Point(3, 1), Indexed8, 3, &palette, -1);  // one entry more than the list
    const u8 row[3] = {1, 0, 2};
    raw.writeLine(row);
    EXPECT_EQ(raw.rowsAvailable, 1);
    raw.writeLine(row);  // past the last row: nothing
    raw.release();
    Bytes expected = rawHeader(3, 1, 3);
    // The layout is the header, then three palette triples with the missing third as zeros, then
    // the single row 1, 0, 2.
    expected.insert(expected.end(), {9, 8, 7, 6, 5, 4, 0, 0, 0, 1, 0, 2});
    EXPECT_EQ(bytes(), expected);
    // A second release does not write the (now empty) palette again.
    raw.release();
    EXPECT_EQ(bytes(), expected);
}

TEST_F(WrittenRaw, SizesTheHeaderCannotHoldAreRefused) {
    MemImage wide;
    // 70000 does not fit the 16-bit width field and is also over the 16384 limit.
    wide.create(Point(70000, 1), Grey8, 0, nullptr, 0);
    wide.clear(0x7F000000);
    SImage_RAW raw(&stream);
    wide.copyTo(raw);
    // copyTo reports the refusal in errorCode.
    EXPECT_EQ(raw.errorCode, errInvalidFormat);
    raw.release();
    EXPECT_EQ(stream.size(), 0);  // neither header, rows nor palette
}

}  // namespace
}  // namespace vela
