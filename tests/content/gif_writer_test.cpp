// GIF and RAW files of indexed pictures: what the show's loader and giflib
// read back, palettes of every size, and pictures that cannot be written.
#include <gtest/gtest.h>

#include "content/picture_support.h"

namespace vela {
namespace {

// Builds a picture whose indices all fall below the colour count: for example x = 1, y = 1 gives 7
// + 13 + 1 = 21, which is 1 with 5 colours. Odd palette slots get an extra 0x102030 so
// neighbouring colours differ, and the result is masked to 24 bits. With one colour every pixel is
// 0.
IndexedPicture pattern(u32 width, u32 height, u32 colours) {
    IndexedPicture p;
    p.width = width;
    p.height = height;
    for (u32 y = 0; y < height; ++y)
        for (u32 x = 0; x < width; ++x) p.pixels.push_back(static_cast<u8>((x * 7 + y * 13 + x * y) % colours));
    for (u32 i = 0; i < colours; ++i) p.palette.push_back((i * 0x010203u + 0x102030u * (i & 1)) & 0xFFFFFF);
    return p;
}

TEST(GifWriter, LoaderAndGiflibReadTheSamePicture) {
    // These counts cover one colour, two colours, sizes that are not powers of two, 129 (one past
    // 128) and the full 256.
    for (u32 colours : {1u, 2u, 5u, 16u, 129u, 256u}) {
        const IndexedPicture p = pattern(37, 11, colours);
        std::vector<u8> bytes;
        std::string error;
        ASSERT_TRUE(writeGif(p, bytes, error)) << error;
        // The same bytes go through the show's loader and through giflib, and both must return the
        // same picture.
        for (const IndexedPicture& back : {decodeWithLoader(bytes), decodeWithGiflib(bytes)}) {
            EXPECT_EQ(back.width, p.width);
            EXPECT_EQ(back.height, p.height);
            EXPECT_EQ(back.pixels, p.pixels) << colours << " colours";
            // The table is padded to a power of two; the colours used come first.
            ASSERT_GE(back.palette.size(), p.palette.size());
            // Only the leading entries are compared, because the padding that follows is not
            // specified.
            EXPECT_EQ(std::vector<u32>(back.palette.begin(), back.palette.begin() + p.palette.size()), p.palette);
        }
    }
}

TEST(GifWriter, RawPictureReadsBackWithItsPalette) {
    const IndexedPicture p = pattern(64, 64, 2);
    std::vector<u8> bytes;
    std::string error;
    ASSERT_TRUE(writeRawPicture(p, bytes, error)) << error;
    // The expected size is a 32-byte header, three bytes per palette colour and one byte per
    // pixel: 32 + 6 + 4096 = 4134.
    ASSERT_EQ(bytes.size(), 32u + 3 * 2 + 64 * 64);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "mhwanh");
    const IndexedPicture back = decodeWithLoader(bytes);
    EXPECT_EQ(back.width, 64u);
    EXPECT_EQ(back.pixels, p.pixels);
    EXPECT_EQ(back.palette, p.palette);
}

TEST(GifWriter, RefusesInconsistentPictures) {
    struct Case {
        const char* what;
        IndexedPicture picture;
        const char* message;
    };
    // Each case breaks exactly one rule. Here 15 pixels are given for a 4 x 4 picture; below,
    // index 3 is used with only indices 0..2 valid, the palette is empty, or the picture is 0 x 0
    // with a valid one-colour palette.
    IndexedPicture shortRows = pattern(4, 4, 3);
    shortRows.pixels.pop_back();
    IndexedPicture badIndex = pattern(4, 4, 3);
    badIndex.pixels[5] = 3;
    IndexedPicture noPalette = pattern(4, 4, 3);
    noPalette.palette.clear();
    IndexedPicture empty;
    empty.palette = {0};
    for (const Case& c : {Case{"short", shortRows, "pixels, not width x height"},
                          Case{"index", badIndex, "pixel index 3 beyond the palette of 3 colours"},
                          Case{"palette", noPalette, "palette of 0 colours"},
                          Case{"empty", empty, "picture size 0 x 0 cannot be stored"}}) {
        // The output starts non-empty, so a failed write is shown to clear it rather than leave
        // old bytes behind.
        std::vector<u8> bytes{1, 2, 3};
        std::string error;
        EXPECT_FALSE(writeGif(c.picture, bytes, error)) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
        EXPECT_TRUE(bytes.empty());
        // The raw writer must refuse the same pictures; its message and output are not checked.
        EXPECT_FALSE(writeRawPicture(c.picture, bytes, error)) << c.what;
    }
}

}  // namespace
}  // namespace vela
