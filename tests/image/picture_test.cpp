// Picture loading by content: which streams load, into which formats, and
// what a failure leaves behind.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "gif_fixtures.h"
#include "image/gif.h"
#include "image/raw.h"
#include "stream/buffer.h"

namespace vela {
namespace {

using fixtures::ByteStream;
using fixtures::Bytes;
using fixtures::GifBuilder;

const std::vector<u32> kGreys = {0x000000, 0x555555, 0xAAAAAA, 0xFFFFFF};

// A 2 x 2 image using each of the four greys once; the version follows "GIF" in the header.
Bytes smallGif(const char* version = "89a") {
    return GifBuilder().header(version).screen(2, 2, kGreys).image(2, 2, {0, 1, 2, 3}, 2).trailer().bytes;
}

TEST(OpenPicture, RecognisesByContent) {
    // The RAW signature padded to 32 bytes with zeros, which openPicture recognises as kind 7.
    Bytes raw = {'m', 'h', 'w', 'a', 'n', 'h', 0, 4};
    raw.resize(32, 0);
    struct Case {
        const char* what;
        Bytes bytes;
        u32 kind;  // 0: none
    } cases[] = {
        {"RAW", raw, 7},
        {"GIF89a", smallGif(), 1},
        {"GIF87a", smallGif("87a"), 1},
        {"GIF other version", smallGif("90a"), 0},
        {"text", Bytes{'h', 'e', 'l', 'l', 'o'}, 0},
        {"empty", Bytes{}, 0},
    };
    for (const Case& c : cases) {
        ByteStream stream(c.bytes);
        std::unique_ptr<Image> picture(openPicture(stream));
        // A refused stream gives a null picture, counted as kind 0.
        EXPECT_EQ(picture ? picture->kind() : 0u, c.kind) << c.what;
        if (picture) {
            // openPicture only picks the type; decoding waits for open.
            EXPECT_FALSE(picture->isOpen()) << c.what;
        }
    }
}

TEST(LoadPicture, IntoTheRequestedFormat) {
    struct Case {
        u32 format;
        Bytes expected;
    } cases[] = {
        {Grey8, {0, 84, 169, 254}},  // truncating: 3 × 85 × 21845 >> 16 = 84
        {InvGrey8, {255, 171, 86, 1}},
        {Bgrx32, {0, 0, 0, 0, 0x55, 0x55, 0x55, 0, 0xAA, 0xAA, 0xAA, 0, 0xFF, 0xFF, 0xFF, 0}},
    };
    for (const Case& c : cases) {
        ByteStream stream(smallGif());
        MemImage out;
        ASSERT_TRUE(loadPicture(stream, out, c.format, 0));
        EXPECT_EQ(out.format(), c.format);
        EXPECT_EQ(out.info.size, Point(2, 2));
        EXPECT_EQ(out.info.tag, -1);
        // Converted images carry no palette, and the tag is -1 as the GIF decoder sets it.
        EXPECT_EQ(out.palette().count, 0u);
        EXPECT_EQ(Bytes(out.pixels, out.pixels + out.pixelBytes()), c.expected) << formatName(c.format);
    }
}

TEST(LoadPicture, FailureLeavesTheDestinationAlone) {
    Bytes bigRaw = {'m', 'h', 'w', 'a', 'n', 'h', 0, 4, 0x50, 0, 0, 1};
    bigRaw.resize(32, 0);
    Bytes shortRaw = {'m', 'h', 'w', 'a', 'n', 'h', 0, 4, 0, 1};
    const Bytes noImage = GifBuilder().header().screen(2, 2, kGreys).trailer().bytes;
    const Bytes badRoot = GifBuilder().header().screen(2, 2, kGreys).rawImage(2, 2, 0, 11, {1, 0, 0}).trailer().bytes;
    struct Case {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"unknown content", Bytes(10, 'x')},
        {"shorter than 32 bytes and not a GIF", Bytes{'G', 'I', 'F'}},
        {"GIF with another version", smallGif("89b")},
        {"GIF without an image block", noImage},
        {"GIF with a root size above 8", badRoot},
        {"RAW wider than 16384", bigRaw},
        {"RAW header cut short", shortRaw},
    };
    for (const Case& c : cases) {
        MemImage out;
        // A 1 x 1 Grey8 image holding 42, so any change by a failed load shows.
        out.create(Point(1, 1), Grey8, 0, nullptr, 5);
        out.pixels[0] = 42;
        ByteStream stream(c.bytes);
        EXPECT_FALSE(loadPicture(stream, out, Bgrx32, 0)) << c.what;
        EXPECT_EQ(out.format(), Grey8) << c.what;
        EXPECT_EQ(out.info.size, Point(1, 1)) << c.what;
        EXPECT_EQ(out.pixels[0], 42) << c.what;
    }
}

// The show reads pictures through a block buffer over an archive entry:
// blocks smaller than the picture's sub-blocks and palette.
TEST(LoadPicture, ThroughABlockBuffer) {
    const u32 w = 61, h = 47;
    const Bytes pixels = fixtures::makePixels(w, h, 256, 12);
    const std::vector<u32> palette = fixtures::makePalette(256, 12);
    GifBuilder b;
    b.header().screen(w, h, palette).extension(0xFE, {}, {Bytes(200, 'c'), Bytes(90, 'd')});
    b.image(w, h, pixels, 8, {}, true, {}, 100).trailer();
    // Block sizes of 7 and 64 are far below the 100-byte sub-blocks and the 768-byte palette, so
    // those reads span several blocks.
    for (u32 block : {7u, 64u, 4096u}) {
        ByteStream inner(b.bytes);
        BufferStream buffered(&inner, block);
        MemImage out;
        ASSERT_TRUE(loadPicture(buffered, out, Bgrx32, 0)) << block;
        for (u32 i = 0; i < w * h; ++i)
            ASSERT_EQ(getLE32(out.pixels + 4 * i), palette[pixels[i]]) << block << " pixel " << i;
    }
}

TEST(LoadPicture, EmptyPicturesLoadAsEmptyImages) {
    Bytes raw = {'m', 'h', 'w', 'a', 'n', 'h', 0, 4};
    raw.resize(32, 0);
    // An image descriptor of 0 x 0 with no pixels.
    const Bytes gif = GifBuilder().header().screen(1, 1, kGreys).image(0, 0, {}, 2).trailer().bytes;
    for (const Bytes& bytes : {raw, gif}) {
        ByteStream stream(bytes);
        MemImage out;
        ASSERT_TRUE(loadPicture(stream, out, Bgrx32, 0));
        EXPECT_EQ(out.info.size, Point(0, 0));
        // An empty load gives no pixel buffer, whichever type the picture is.
        EXPECT_EQ(out.pixels, nullptr);
    }
}

TEST(LoadPicture, IndexedRawThroughThePalette) {
    Bytes raw = {'m', 'h', 'w', 'a', 'n', 'h', 0, 4, 0, 3, 0, 1, 0, 2};
    raw.resize(32, 0);
    // After the 32-byte header: two palette entries, then the pixel indices 1, 0 and 7.
    raw.insert(raw.end(), {1, 2, 3, 250, 251, 252, 1, 0, 7});  // 7: past the palette
    ByteStream stream(raw);
    MemImage out;
    ASSERT_TRUE(loadPicture(stream, out, Bgrx32, 0));
    // Index 1 picks the second entry and index 0 the first; index 7 lies past both and converts to
    // 0.
    EXPECT_EQ(getLE32(out.pixels), makeColour(250, 251, 252));
    EXPECT_EQ(getLE32(out.pixels + 4), makeColour(1, 2, 3));
    EXPECT_EQ(getLE32(out.pixels + 8), 0u);
}

}  // namespace
}  // namespace vela
