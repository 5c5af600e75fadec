// Differential test: a generated corpus of GIF pictures decodes to exactly
// the pixels and palette that giflib gives.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "gif_fixtures.h"
#include "image/gif.h"

namespace vela {
namespace {

using namespace fixtures;

struct Sample {
    std::string name;
    Bytes file;
};

void expectSameAsGiflib(const Sample& s) {
    const GiflibPicture reference = decodeWithGiflib(s.file);
    ASSERT_TRUE(reference.ok) << s.name << ": giflib refused the file";
    ByteStream stream(s.file);
    std::unique_ptr<MemImage> ours(decodeGif(stream));
    ASSERT_TRUE(ours->isOpen()) << s.name;
    ASSERT_EQ(ours->info.size, Point(reference.width, reference.height)) << s.name;
    ASSERT_EQ(ours->palette().count, reference.palette.size()) << s.name;
    for (u32 i = 0; i < ours->palette().count; ++i)
        ASSERT_EQ(ours->palette()[i + 1], reference.palette[i]) << s.name << " colour " << i;
    const u64 n = ours->pixelBytes();
    ASSERT_EQ(n, reference.pixels.size()) << s.name;
    for (u64 i = 0; i < n; ++i)
        ASSERT_EQ(ours->pixels[i], reference.pixels[i]) << s.name << " pixel " << i;
}

// Pictures written by giflib's encoder: root sizes 2 to 8, 1 to 256 colours,
// global and local tables, interlaced or not, every extension kind, several
// images, sizes from 1 x 1 to 1024 x 768.
std::vector<Sample> giflibCorpus() {
    std::vector<Sample> corpus;
    const std::vector<GiflibExtension> everyKind = {
        {0xF9, {{0, 10, 0, 0}}},
        {0xFE, {Bytes(255, 'a'), Bytes(3, 'b')}},
        {0x01, {{0, 0, 0, 0, 8, 0, 8, 0, 8, 8, 1, 0}, Bytes(20, 't')}},
        {0xFF, {{'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'}, {1, 0, 0}}},
    };
    struct Shape {
        int w, h;
    };
    const Shape shapes[] = {{1, 1}, {2, 1}, {1, 7}, {3, 3}, {16, 5}, {97, 61}, {255, 2}, {320, 240}};
    u32 seed = 1;
    for (u32 root = 1; root <= 8; ++root) {
        const u32 entries = 1u << root;
        for (const Shape& shape : shapes) {
            for (int variant = 0; variant < 4; ++variant, ++seed) {
                const bool local = variant & 1, interlaced = variant & 2;
                const u32 used = 1 + seed % entries;  // colours actually used
                GiflibFrame frame;
                frame.width = shape.w;
                frame.height = shape.h;
                frame.pixels = makePixels(shape.w, shape.h, used, seed);
                frame.interlaced = interlaced;
                const std::vector<u32> global = makePalette(local ? 256 : entries, seed);
                if (local) frame.localPalette = makePalette(entries, seed + 100);
                std::vector<GiflibFrame> frames = {frame};
                if (seed % 3 == 0) {
                    GiflibFrame second = frame;
                    second.pixels.assign(second.pixels.size(), 0);
                    frames.push_back(second);
                }
                corpus.push_back({"root " + std::to_string(root) + " " + std::to_string(shape.w) + "x" +
                                      std::to_string(shape.h) + " variant " + std::to_string(variant),
                                  encodeWithGiflib(shape.w, shape.h, global,
                                                   seed % 2 ? everyKind : std::vector<GiflibExtension>{},
                                                   frames)});
            }
        }
    }
    for (bool interlaced : {false, true}) {
        GiflibFrame big;
        big.width = 1024;
        big.height = 768;
        big.pixels = makePixels(1024, 768, 256, 77);
        big.interlaced = interlaced;
        corpus.push_back({std::string("1024x768") + (interlaced ? " interlaced" : ""),
                          encodeWithGiflib(1024, 768, makePalette(256, 5), everyKind, {big})});
    }
    return corpus;
}

TEST(GifAgainstGiflib, GiflibEncodedCorpus) {
    for (const Sample& s : giflibCorpus()) expectSameAsGiflib(s);
}

// Pictures of our own writer for what giflib's encoder never writes: code
// streams that fill the table and go on without a clear code, tiny
// sub-blocks, no leading clear code.
TEST(GifAgainstGiflib, TablesFilledWithoutClear) {
    u32 seed = 300;
    for (u32 root = 2; root <= 8; ++root) {
        for (bool interlaced : {false, true}) {
            const u32 entries = 1u << root, w = 257, h = 120;
            LzwOptions options;
            options.clearWhenFull = false;
            options.clearAtStart = (seed & 1) != 0;
            // The same band five times: once the table is full its strings,
            // the last entry's too, come back as codes.
            const Bytes band = makePixels(w, h / 5, entries, seed++);
            Bytes pixels;
            for (int i = 0; i < 5; ++i) pixels.insert(pixels.end(), band.begin(), band.end());
            const Bytes file = GifBuilder()
                                   .header()
                                   .screen(w, h, makePalette(entries, seed))
                                   .image(w, h, pixels, root, {}, interlaced, options, 1 + seed % 255)
                                   .trailer()
                                   .bytes;
            expectSameAsGiflib({"no clear, root " + std::to_string(root), file});
        }
    }
}

}  // namespace
}  // namespace vela
