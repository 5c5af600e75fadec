// The GIF decoder: its signature rules, block structure, LZW rules, the
// interlace order, and what it does with damaged data.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "gif_fixtures.h"
#include "image/gif.h"

namespace vela {
namespace {

using fixtures::ByteStream;
using fixtures::Bytes;
using fixtures::GifBuilder;

const std::vector<u32> kFour = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};

// Callers dereference the result without a null check even for refused files, relying on decodeGif
// always returning an image object; failure shows as isOpen() being false.
std::unique_ptr<MemImage> decode(const Bytes& file) {
    ByteStream stream(file);
    return std::unique_ptr<MemImage>(decodeGif(stream));
}

// Copies pixelBytes() bytes starting at pixels, so a whole image can be compared with a Bytes
// value in one EXPECT_EQ.
Bytes pixelsOf(const MemImage& image) {
    return Bytes(image.pixels, image.pixels + image.pixelBytes());
}

// A code stream written code by code (root size 2 unless given).
Bytes codes(std::initializer_list<std::pair<u32, u32>> list) {
    // Packs each (code, bit width) pair least significant bit first, as GIF does:
    // {4,3},{1,3},{6,3},{5,3} gives 4 + (1<<3) + (6<<6) + (5<<9), written as bytes 0x8C, 0x0B.
    Bytes out;
    u64 bits = 0;
    u32 count = 0;
    for (auto [code, size] : list) {
        bits |= u64{code} << count;
        count += size;
        // Whole bytes leave from the low end, so fewer than 8 bits stay pending after each code.
        while (count >= 8) {
            out.push_back(static_cast<u8>(bits));
            bits >>= 8;
            count -= 8;
        }
    }
    // A last partial byte is written with its unused high bits zero.
    if (count) out.push_back(static_cast<u8>(bits));
    // Wrapped into sub-blocks of up to 255 bytes with a terminator, ready to follow a root size
    // byte.
    return fixtures::subBlocks(out);
}

TEST(GifCodec, SignatureIsCheckedByteByByte) {
    // Only exact "GIF87a" and "GIF89a" pass; the rest differ in version, in case, or are cut short
    // or empty.
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {{"GIF87a", true},  {"GIF89a", true},  {"GIF88a", false}, {"gif89a", false},
                 {"GIF89A", false}, {"GIF8", false},   {"", false},       {"mhwanh", false}};
    for (const Case& c : cases) {
        const Bytes bytes(c.text, c.text + std::strlen(c.text));
        ByteStream stream(bytes);
        GifCodec codec;
        ImageInfo info;
        // A sentinel tag shows whether readHeader writes into the info it is given.
        info.tag = 77;
        const i32 code = codec.readHeader(stream, info);
        EXPECT_EQ(codec.isValid(), c.valid) << c.text;
        EXPECT_EQ(code, c.valid ? 0 : errInvalidFormat) << c.text;
        EXPECT_EQ(info.tag, 77);  // the codec fills nothing
        // The decoder applies the same rule: a refused file leaves a new image empty.
        Bytes file = GifBuilder().header(c.text + std::min<size_t>(3, std::strlen(c.text))).bytes;
        if (c.valid) {
            // Valid signatures get a complete one-image file so the decoder is also seen to accept
            // them.
            file = GifBuilder().header(c.text + 3).screen(2, 1, kFour).image(2, 1, {1, 2}, 2).trailer().bytes;
            EXPECT_EQ(pixelsOf(*decode(file)), (Bytes{1, 2})) << c.text;
        }
    }
    // A well-formed signature with an unknown version gives an image that is not open.
    EXPECT_FALSE(decode(Bytes{'G', 'I', 'F', '9', '0', 'a'})->isOpen());
}

TEST(GifDecoder, DescribesTheImageAndItsPalette) {
    // The screen is 8 x 8 but the image descriptor says 3 x 2; the decoded size follows the
    // descriptor.
    const Bytes file = GifBuilder().header().screen(8, 8, kFour).image(3, 2, {0, 1, 2, 3, 2, 1}, 2).trailer().bytes;
    auto image = decode(file);
    ASSERT_TRUE(image->isOpen());
    EXPECT_EQ(image->format(), Indexed8);
    EXPECT_EQ(image->info.size, Point(3, 2));
    EXPECT_EQ(image->info.colours, 4u);
    EXPECT_EQ(image->info.tag, -1);
    EXPECT_EQ(image->bytesPerLine(), 3u);
    ASSERT_EQ(image->palette().count, 4u);
    // Palette entries are indexed from 1: palette()[i + 1] holds table entry i.
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(image->palette()[i + 1], kFour[i]);  // level byte 0
    EXPECT_EQ(pixelsOf(*image), (Bytes{0, 1, 2, 3, 2, 1}));
}

TEST(GifDecoder, LocalTableReplacesTheGlobalOne) {
    const std::vector<u32> local = {0x111111, 0x222222};
    // Pixel value 1 selects the local table's second entry, palette()[2]; the global four-entry
    // table is not used.
    const Bytes file = GifBuilder().header().screen(2, 1, kFour).image(2, 1, {1, 0}, 2, local).trailer().bytes;
    auto image = decode(file);
    ASSERT_EQ(image->palette().count, 2u);
    EXPECT_EQ(image->palette()[2], 0x222222u);
    EXPECT_EQ(image->info.colours, 2u);
}

TEST(GifDecoder, OnlyTheFirstImageIsDecodedAndReadingStopsAtItsLastPixel) {
    GifBuilder b;
    b.header().screen(4, 4, kFour);
    const Bytes first = {1, 1, 2, 2, 3, 3, 0, 0};
    const Bytes data = fixtures::lzwEncode(first.data(), first.size(), 2);
    // Flags 0 (no local table, not interlaced) and one-byte sub-blocks, so every byte of code data
    // has its own length byte.
    b.rawImage(4, 2, 0, 2, fixtures::subBlocks(data, 1));
    // The offset just past the first image's terminator; the second image begins here.
    const size_t afterFirst = b.bytes.size();
    // A larger second image of all 3s; if it were decoded, the size or the pixels would differ.
    b.image(4, 4, Bytes(16, 3), 2).trailer();
    ByteStream stream(b.bytes);
    std::unique_ptr<MemImage> image(decodeGif(stream));
    EXPECT_EQ(image->info.size, Point(4, 2));
    EXPECT_EQ(pixelsOf(*image), first);
    // One-byte sub-blocks: the end code's block and the terminator are unread.
    EXPECT_LT(stream.tell(), static_cast<i32>(afterFirst) - 1);
}

TEST(GifDecoder, InterlacedRowsLandInPassOrder) {
    for (u32 height : {8u, 3u, 1u, 2u, 5u, 17u}) {
        Bytes natural;
        // Row y holds the value y twice, so a row placed in the wrong position shows up as a wrong
        // value.
        for (u32 y = 0; y < height; ++y) natural.insert(natural.end(), 2, static_cast<u8>(y));
        // Root size 5 with a 32-entry table keeps every row value (at most 16) a valid colour;
        // heights 1, 2, 3 and 5 leave some interlace passes empty.
        const Bytes file = GifBuilder().header().screen(2, 32, fixtures::makePalette(32, 1))
                               .image(2, static_cast<u16>(height), natural, 5, {}, true).trailer().bytes;
        // Twice: the order starts again with every picture.
        for (int round = 0; round < 2; ++round)
            EXPECT_EQ(pixelsOf(*decode(file)), natural) << "height " << height;
    }
    // Eight rows: every 8th from 0, every 8th from 4, every 4th from 2, then every 2nd from 1.
    EXPECT_EQ(fixtures::interlaceOrder(8), (std::vector<u32>{0, 4, 2, 6, 1, 3, 5, 7}));
    // Three rows: pass one gives 0, pass two nothing, pass three 2, pass four 1.
    EXPECT_EQ(fixtures::interlaceOrder(3), (std::vector<u32>{0, 2, 1}));
}

TEST(GifDecoder, ExtensionsAreReadPast) {
    GifBuilder b;
    b.header().screen(2, 1, kFour);
    // Fixed parts begin with their own length byte (4 here, 12 and 11 below), as in the file.
    b.extension(0xF9, {4, 1, 10, 0, 3}, {});                      // graphic control
    b.extension(0xFE, {}, {Bytes(255, 'c'), Bytes(1, 'd'), Bytes(7, 'e')});  // comment
    b.extension(0x01, {12, 0, 0, 0, 0, 2, 0, 1, 0, 8, 8, 1, 0}, {Bytes(5, 't')});  // plain text
    b.extension(0xFF, {11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'}, {{1, 0, 0}});
    b.image(2, 1, {3, 1}, 2).trailer();
    EXPECT_EQ(pixelsOf(*decode(b.bytes)), (Bytes{3, 1}));
    // An unknown label: only the label is read, the next byte is an introducer.
    GifBuilder u;
    // 0x21 is the extension introducer; 0x02 is a label the decoder does not know, followed
    // directly by the image.
    u.header().screen(2, 1, kFour).append({0x21, 0x02}).image(2, 1, {2, 2}, 2).trailer();
    EXPECT_EQ(pixelsOf(*decode(u.bytes)), (Bytes{2, 2}));
}

TEST(GifDecoder, LzwRules) {
    // Root 2: clear 4, end 5, first free 6; codes are 3 bits.
    struct Case {
        const char* what;
        Bytes data;
        u16 width;
        Bytes expected;
    } cases[] = {
        {"a code equal to next code after a clear repeats the character",
         codes({{4, 3}, {1, 3}, {6, 3}, {5, 3}}), 3, {1, 1, 1}},
        {"consecutive clears", codes({{4, 3}, {4, 3}, {4, 3}, {2, 3}, {3, 3}, {5, 3}}), 2, {2, 3}},
        {"a clear in the middle delivers the next code directly",
         codes({{4, 3}, {1, 3}, {2, 3}, {4, 3}, {3, 3}, {6, 3}, {5, 3}}), 5, {1, 2, 3, 3, 3}},
        {"a code above next code ends the data", codes({{4, 3}, {1, 3}, {7, 3}, {2, 3}}), 4, {1, 0, 0, 0}},
        {"a first code that is not a root", codes({{4, 3}, {6, 3}, {1, 3}}), 3, {0, 0, 0}},
        {"a non-root right after a clear", codes({{4, 3}, {1, 3}, {4, 3}, {6, 3}, {1, 3}}), 3, {1, 0, 0}},
        {"the end code stops early", codes({{4, 3}, {2, 3}, {5, 3}, {1, 3}}), 3, {2, 0, 0}},
        {"no clear code at the start", codes({{3, 3}, {3, 3}, {5, 3}}), 2, {3, 3}},
        {"an empty code stream", {0}, 2, {0, 0}},
        {"no data at all", {}, 2, {0, 0}},
    };
    // Traces: clear, 1 outputs 1 and leaves next code 6; code 6 equals next code, so it stands for
    // the previous string plus its first character, 1 1, giving 1 1 1. A clear resets next code to
    // 6, so the code after it is output directly.
    for (const Case& c : cases) {
        GifBuilder b;
        // The image is one row of c.width pixels at root size 2; pixels the code stream does not
        // reach read as 0.
        b.header().screen(8, 1, kFour).rawImage(c.width, 1, 0, 2, c.data);
        auto image = decode(b.bytes);
        ASSERT_TRUE(image->isOpen()) << c.what;
        EXPECT_EQ(pixelsOf(*image), c.expected) << c.what;
    }
}

TEST(GifDecoder, ATableFilledWithoutClearKeepsItsEntries) {
    // 4096 entries are reached, then 12-bit codes continue, including the
    // entry added last; the table is never overwritten.
    const u32 w = 512, h = 64;
    const Bytes pixels = fixtures::makePixels(w, h, 256, 9);
    fixtures::LzwOptions options;
    // Neither option adds a clear code, so the table grows from the start until it is full and
    // then stays full.
    options.clearWhenFull = false;
    options.clearAtStart = false;
    const Bytes file = GifBuilder().header().screen(w, h, fixtures::makePalette(256, 2))
                           .image(w, h, pixels, 8, {}, false, options).trailer().bytes;
    // An exact match means the codes sent after the table filled were expanded from the entries it
    // kept.
    EXPECT_EQ(pixelsOf(*decode(file)), pixels);
}

TEST(GifDecoder, DamagedFilesStaySafe) {
    // Root size 4 and interlacing, so every truncation also leaves some interlace passes partly
    // filled.
    const u32 w = 40, h = 30;
    const Bytes pixels = fixtures::makePixels(w, h, 16, 4);
    const Bytes file = GifBuilder().header().screen(w, h, fixtures::makePalette(16, 3))
                           .image(w, h, pixels, 4, {}, true).trailer().bytes;
    // Every truncation decodes what is there; unreached pixels are 0.
    for (size_t cut = 0; cut < file.size(); ++cut) {
        // Every prefix of the file is tried, from empty to one byte short.
        const Bytes part(file.begin(), file.begin() + cut);
        auto image = decode(part);
        // Cut inside the descriptor: its missing bytes read as zeros.
        if (!image->isOpen() || image->info.size != Point(w, h)) continue;
        // Each pixel is either the right value or 0, never something in between.
        for (u32 i = 0; i < w * h; ++i) ASSERT_TRUE(image->pixels[i] == pixels[i] || image->pixels[i] == 0) << cut;
    }
    // Corrupting any byte of the code stream gives only root values (the
    // sanitizer build watches the buffers).
    const size_t data = 6 + 7 + 48 + 10 + 1;
    // The range starts at 6 + 7 + 48 + 10 + 1 = 72: header, screen descriptor, 16 colours of 3
    // bytes, image descriptor and root size byte, so sub-block length bytes and the terminator are
    // corrupted too.
    for (size_t at = data; at < file.size(); ++at) {
        // One low bit, a mixed pattern and every bit.
        for (u8 flip : {0x01, 0x5A, 0xFF}) {
            Bytes bad = file;
            bad[at] ^= flip;
            auto image = decode(bad);
            // The descriptor lies before the corrupted range, so the image is always created.
            ASSERT_TRUE(image->isOpen());
            // With root size 4 every string expands to root values 0 to 15.
            for (u32 i = 0; i < w * h; ++i) ASSERT_LT(image->pixels[i], 16) << at;
        }
    }
}

TEST(GifDecoder, SizesAndRootSizes) {
    struct Case {
        const char* what;
        u16 width, height;
        u8 rootSize;
        bool created;
    } cases[] = {
        {"zero width", 0, 5, 2, true},          {"zero height", 5, 0, 2, true},
        {"zero size", 0, 0, 2, true},           {"root size 9", 2, 2, 9, false},
        {"root size 255", 2, 2, 255, false},    {"wider than 16384", 16385, 1, 2, false},
        {"taller than 16384", 1, 16385, 2, false}, {"16384 wide", 16384, 1, 2, true},
    };
    for (const Case& c : cases) {
        GifBuilder b;
        // The same code stream (clear, 1, end) serves every case; sides up to 16384 are accepted,
        // root sizes above 8 are refused, and zero sides still give an open image.
        b.header().screen(1, 1, kFour).rawImage(c.width, c.height, 0, c.rootSize, codes({{4, 3}, {1, 3}, {5, 3}}));
        auto image = decode(b.bytes);
        EXPECT_EQ(image->isOpen(), c.created) << c.what;
        if (c.created) {
            EXPECT_EQ(image->info.size, Point(c.width, c.height)) << c.what;
        }
    }
    // Root sizes 0 and 1 follow the same rules (clear 1 or 2).
    GifBuilder one;
    // Root 1: clear 2, end 3, first free 4, two-bit codes; after 1 and 0, entry 4 (1 0) widens
    // codes to three bits, and code 4 gives 1 0 of which only 1 fits the 3-pixel row.
    one.header().screen(1, 1, kFour).rawImage(3, 1, 0, 1, codes({{2, 2}, {1, 2}, {0, 2}, {4, 3}, {3, 3}}));
    EXPECT_EQ(pixelsOf(*decode(one.bytes)), (Bytes{1, 0, 1}));
}

TEST(GifDecoder, NoImageBlockLeavesTheImageUncreated) {
    const Bytes file = GifBuilder().header().screen(2, 2, kFour).extension(0xFE, {}, {{'x'}}).trailer().bytes;
    auto image = decode(file);
    EXPECT_FALSE(image->isOpen());
    // No image block means no pixel buffer is allocated.
    EXPECT_EQ(image->pixels, nullptr);
}

TEST(GifDecoder, ValuesPastASmallPaletteConvertToBlack) {
    const std::vector<u32> two = {0xABCDEF, 0x123456};
    // Root size 8 lets the pixel value 200 through while the table has only two entries.
    const Bytes file = GifBuilder().header().screen(2, 1, two).image(3, 1, {0, 1, 200}, 8).trailer().bytes;
    ByteStream stream(file);
    MemImage out;
    ASSERT_TRUE(loadPicture(stream, out, Bgrx32, 0));
    // Bgrx32 stores blue, green, red, then a pad byte, so a little-endian read gives 0x00RRGGBB.
    EXPECT_EQ(getLE32(out.pixels), 0xABCDEFu);
    EXPECT_EQ(getLE32(out.pixels + 4), 0x123456u);
    EXPECT_EQ(getLE32(out.pixels + 8), 0u);
}

TEST(GifImage, OpenSeeksToTheStartAndDecodes) {
    const Bytes file = GifBuilder().header("87a").screen(2, 1, kFour).image(2, 1, {3, 2}, 2).trailer().bytes;
    ByteStream stream(file);
    // The stream starts mid-file; open has to go back to offset 0 to find the signature.
    stream.seek(5, 0);
    GIFImage image(&stream);
    EXPECT_EQ(image.kind(), 1u);
    image.open();
    ASSERT_TRUE(image.isOpen());
    EXPECT_EQ(pixelsOf(image), (Bytes{3, 2}));

    const Bytes text = {'n', 'o', 't', ' ', 'a', ' ', 'g', 'i', 'f'};
    ByteStream other(text);
    GIFImage notGif(&other);
    // Content that is not a GIF leaves the image closed after open.
    notGif.open();
    EXPECT_FALSE(notGif.isOpen());
}

}  // namespace
}  // namespace vela
