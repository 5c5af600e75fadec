// The blend table and the compositing routines: the table's pages, the
// computed weights against the table for every pair of bytes, the fast
// routines against the reference ones on random images and placements, and
// the fixed points of each routine.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "effects/blend.h"

namespace vela {
namespace {

using ImagePtr = std::unique_ptr<MemImage>;

// Builds an image of the given size and format, then sets its origin; the origin is where the
// image sits when used as a source over a destination, as the placement tests below show. Callers
// that read the pixels fill them first.
ImagePtr makeImage(i32 w, i32 h, u32 format, Point origin = {0, 0}) {
    auto image = std::make_unique<MemImage>();
    image->create(Point(w, h), format, 0, nullptr, -1);
    image->info.origin = origin;
    return image;
}

void fillRandom(MemImage& image, std::mt19937& rng) {
    // Every byte up to pixelBytes gets the low byte of one generator draw, so each test's images
    // depend only on its seed and on the order of the draws; creating images in another order
    // changes every later image.
    for (u64 i = 0; i < image.pixelBytes(); ++i) image.pixels[i] = static_cast<u8>(rng());
}

ImagePtr randomImage(i32 w, i32 h, u32 format, std::mt19937& rng, Point origin = {0, 0}) {
    auto image = makeImage(w, h, format, origin);
    fillRandom(*image, rng);
    return image;
}

// The copy is made with the same size, format and origin, so it has the same line layout and the
// whole buffer can be copied in one memcpy; results of different runs then compare byte for byte.
ImagePtr copyOf(const MemImage& image) {
    auto copy = makeImage(image.info.size.x, image.info.size.y, image.info.format, image.info.origin);
    std::memcpy(copy->pixels, image.pixels, image.pixelBytes());
    return copy;
}

// Every byte of the buffer goes into the comparison, not just the pixels a routine is meant to
// touch.
std::vector<u8> bytesOf(const MemImage& image) { return {image.pixels, image.pixels + image.pixelBytes()}; }

// Reads the 32-bit pixel at (x, y) little-endian, so for Bgrx32 the value is 0xXXRRGGBB: blue in
// the low byte and the fourth byte on top, as the red/green/blue notes in the mask_add test show.
u32 pixelAt(const MemImage& image, i32 x, i32 y) { return getLE32(image.pixels + u64(y) * image.info.bytesPerLine + 4 * u64(x)); }
void setPixel(MemImage& image, i32 x, i32 y, u32 value) { putLE32(image.pixels + u64(y) * image.info.bytesPerLine + 4 * u64(x), value); }
// A reference to the single byte at (x, y) of an 8-bit image, so tests can write through it as
// well as read.
u8& greyAt(MemImage& image, i32 x, i32 y) { return image.pixels[u64(y) * image.info.bytesPerLine + u64(x)]; }

// Writes the same 32-bit value to every pixel, fourth byte included.
void fillPixels32(MemImage& image, u32 value) {
    for (i32 y = 0; y < image.info.size.y; ++y)
        for (i32 x = 0; x < image.info.size.x; ++x) setPixel(image, x, y, value);
}

// The list has count entries, colour(0) first; a count below 256 gives a gradient shorter than the
// 256 mask values.
std::unique_ptr<ARGB> gradientOf(const std::function<u32(u32)>& colour, u32 count = 256) {
    auto list = std::make_unique<ARGB>();
    for (u32 m = 0; m < count; ++m) list->append(colour(m));
    return list;
}

// M[level][b] straight from the table's row view.
u8 tableEntry(i64 level, u32 b) { return blend_table[std::clamp<i64>(level, -256, 767) * 256 + b]; }

// The instruction sets this machine can run, lowest first; each test runs
// the fast routines under every one of them.
std::vector<SimdLevel> simdLevels() {
    // Scalar is left out: under it the fast entry points run the reference, which expectSame
    // already runs.
    std::vector<SimdLevel> levels;
    // The comparison relies on the enum's order, Sse2 below Avx2; a machine whose best is Sse2
    // gets one level, and one whose best is Scalar gets none, so the comparison loops then run no
    // fast version.
    for (SimdLevel level : {SimdLevel::Sse2, SimdLevel::Avx2})
        if (static_cast<u32>(level) <= static_cast<u32>(best_simd_level())) levels.push_back(level);
    return levels;
}

// Fixture for every test here: the tables are built once for the suite, and each test may switch
// the instruction set freely because TearDown puts the best one back.
class Blend : public ::testing::Test {
protected:
    // build_blend_tables runs before any test in the suite, so the table pages and the tableEntry
    // view exist by the first test.
    static void SetUpTestSuite() { build_blend_tables(); }
    // Restoring the best level stops one test's use_simd_level choice from changing which routines
    // the next test runs.
    void TearDown() override { use_simd_level(best_simd_level()); }
};

// Four pages of 65536 bytes, each indexed a * 256 + b: page 0 all zero, page 1 (a * b) >> 8, page
// 2 b itself, page 3 ((255 - a) * b) >> 8. For a = 128, b = 255 these give 0, 127, 255 and 126.
TEST_F(Blend, TablePagesHoldTheirFormulas) {
    ASSERT_NE(blend_tables, nullptr);
    // blend_table starts at page 1, so tableEntry's level * 256 + b reaches page 0 for levels -256
    // to -1, page 1 for 0 to 255, page 2 for 256 to 511 and page 3 for 512 to 767; level 300 lands
    // on page 2, row 44, and returns b unchanged.
    EXPECT_EQ(blend_table, blend_tables + 65536);
    // The block must start on a 64 KiB boundary.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(blend_tables) % 65536, 0u);
    for (u32 a = 0; a < 256; ++a) {
        for (u32 b = 0; b < 256; ++b) {
            const u32 i = a * 256 + b;
            ASSERT_EQ(blend_tables[i], 0);
            ASSERT_EQ(blend_tables[65536 + i], (a * b) >> 8);
            ASSERT_EQ(blend_tables[2 * 65536 + i], b);
            ASSERT_EQ(blend_tables[3 * 65536 + i], ((255 - a) * b) >> 8);
        }
    }
    // Building again is allowed and must leave the tables at the same address.
    const u8* before = blend_tables;
    build_blend_tables();
    EXPECT_EQ(blend_tables, before);
}

// use_simd_level returns the level actually in force: Scalar is granted, and asking for Avx2 gives
// the best the machine has, which may be lower.
TEST_F(Blend, ScalarLevelRunsTheReferenceAndLevelsAreCapped) {
    EXPECT_EQ(use_simd_level(SimdLevel::Scalar), SimdLevel::Scalar);
    EXPECT_EQ(simd_level(), SimdLevel::Scalar);
    EXPECT_EQ(use_simd_level(SimdLevel::Avx2), best_simd_level());
    EXPECT_STREQ(simd_level_name(SimdLevel::Sse2), "sse2");
}

// The fast routines compute (w * b) >> 8 where the reference looks it up:
// both sides of blend_onto, the colour side of fade_to_colour and the mask
// weight of mask_shade against the table, for every level of the row view
// (and beyond it) and every byte.
TEST_F(Blend, ComputedWeightsEqualTheTableForEveryPair) {
    // 64 Bgrx32 pixels are 256 bytes, so setting byte b to b puts every byte value in the image
    // once, fourth bytes included.
    auto ramp = makeImage(64, 1, Bgrx32);
    for (u32 b = 0; b < 256; ++b) ramp->pixels[b] = static_cast<u8>(b);
    auto zero = makeImage(64, 1, Bgrx32);
    std::memset(zero->pixels, 0, 256);
    // Mask row y holds y and plane column x holds x in all four bytes, so pixel (x, y) of the
    // shaded result checks mask weight y against destination byte x, every pair once.
    auto mask = makeImage(256, 256, Grey8);
    auto plane = makeImage(256, 256, Bgrx32);
    for (i32 y = 0; y < 256; ++y)
        for (i32 x = 0; x < 256; ++x) {
            greyAt(*mask, x, y) = static_cast<u8>(y);
            setPixel(*plane, x, y, u32(x) * 0x01010101u);
        }
    // An all-black gradient adds nothing, leaving only mask_shade's weight on the destination.
    auto black = gradientOf([](u32) { return 0u; });
    for (SimdLevel simd : simdLevels()) {
        use_simd_level(simd);
        // Levels run past both ends of the row view (-256 to 767), so out-of-range levels must act
        // like the nearest end, as tableEntry's clamp does.
        for (i32 level = -300; level <= 800; ++level) {
            auto onZero = copyOf(*zero);
            // With a zero destination only the source term of blend_onto remains, weighted by
            // level; the next call swaps roles, leaving only the destination term, weighted by 255
            // - level. At level 100 and b = 200 these are (100 * 200) >> 8 = 78 and (155 * 200) >>
            // 8 = 121.
            blend_onto(*ramp, *onZero, level);
            auto fromZero = copyOf(*ramp);
            blend_onto(*zero, *fromZero, level);
            for (u32 b = 0; b < 256; ++b) {
                ASSERT_EQ(onZero->pixels[b], tableEntry(level, b)) << simd_level_name(simd) << " level " << level;
                ASSERT_EQ(fromZero->pixels[b], tableEntry(255 - i64{level}, b)) << simd_level_name(simd) << " level " << level;
            }
        }
        // The colour side of fade_to_colour, one colour byte value at a time.
        auto pixel = makeImage(1, 1, Bgrx32);
        // The 1 x 1 destination is overwritten each time; the zero source contributes nothing, so
        // the pixel is colour byte b weighted by 255 - level, in all four bytes.
        for (i32 level = 0; level <= 255; ++level)
            for (u32 b = 0; b < 256; ++b) {
                fade_to_colour(*zero, *pixel, level, b * 0x01010101u);
                ASSERT_EQ(pixelAt(*pixel, 0, 0), tableEntry(255 - level, b) * 0x01010101u) << level << " " << b;
            }
        // The block side of mosaic_fade: blocks of 2 whose average is b.
        auto blocks = makeImage(512, 2, Bgrx32);
        // Column x holds x / 2 in the three colour bytes and zero in the fourth, so each 2 x 2
        // block is flat with average b; it is faded toward colour 0 and its last pixel (2b + 1, 1)
        // is checked.
        for (i32 x = 0; x < 512; ++x)
            for (i32 y = 0; y < 2; ++y) setPixel(*blocks, x, y, u32(x / 2) * 0x00010101u);
        auto mosaicked = makeImage(512, 2, Bgrx32);
        for (i32 level = 0; level <= 255; ++level) {
            mosaic_fade(*blocks, *mosaicked, 2, level, 0);
            for (u32 b = 0; b < 256; ++b)
                ASSERT_EQ(pixelAt(*mosaicked, i32(2 * b + 1), 1), tableEntry(level, b) * 0x00010101u) << level << " " << b;
        }
        auto shaded = copyOf(*plane);
        mask_shade(*mask, *shaded, *black);
        for (i32 y = 0; y < 256; ++y)
            for (i32 x = 0; x < 256; ++x)
                ASSERT_EQ(pixelAt(*shaded, x, y), tableEntry(y, u32(x)) * 0x01010101u) << simd_level_name(simd);
    }
}

// Every sum the blur can meet (0 to 1530), through images whose middle row
// is flat c and whose outer rows add up to the rest.
TEST_F(Blend, BlurDividesEverySumLikeTheDefinition) {
    // 513 columns give 511 interior ones, x = 1 to 511, enough for the two outer rows to sum to
    // every value from 0 to 510.
    const i32 w = 513;
    // Interior column x adds r = x - 1 (0 to 510) over the two outer rows.
    auto upper = [](i32 x) { return std::clamp(x - 1, 0, 255); };
    // For x up to 256 the upper row gives x - 1 and the lower 0; from 257 the upper stays 255 and
    // the lower adds x - 256, so the two always sum to x - 1.
    auto lower = [](i32 x) { return std::max(0, x - 256); };
    for (SimdLevel simd : simdLevels()) {
        use_simd_level(simd);
        // Marks each sum met, so the count below proves the 256 values of c and 511 columns cover
        // all 1531 sums.
        std::vector<bool> seen(1531, false);
        for (u32 c = 0; c < 256; ++c) {
            auto source = makeImage(w, 3, Grey8);
            for (i32 x = 0; x < w; ++x) {
                greyAt(*source, x, 0) = static_cast<u8>(upper(x));
                greyAt(*source, x, 1) = static_cast<u8>(c);
                greyAt(*source, x, 2) = static_cast<u8>(lower(x));
            }
            auto out = makeImage(w, 3, Grey8);
            blur_grey(*source, *out);
            for (i32 x = 1; x < w - 1; ++x) {
                // The centre counted twice plus its equal left and right neighbours give 4c, the
                // outer rows add the rest; sums thus run from 0 to 4 * 255 + 510 = 1530.
                const u32 sum = 4 * c + u32(upper(x) + lower(x));
                seen[sum] = true;
                // 715827882 is 2^32 / 6 rounded down, so the blur divides by 6 slightly low: sum
                // 1530 gives 254, not 255, and sum 6 gives 0.
                ASSERT_EQ(greyAt(*out, x, 1), (u64{sum} * 715827882u) >> 32) << "sum " << sum;
            }
        }
        EXPECT_EQ(std::count(seen.begin(), seen.end(), false), 0);
    }
}

// --- fast against reference on random images ---------------------------------

struct Geometry {
    // Size of the source image.
    Point sourceSize;
    // Size of the destination image.
    Point destinationSize;
    // The source's top-left position in destination coordinates; negative or past the
    // destination's size to exercise clipping.
    Point origin;
};

// Odd and even widths; origins negative, inside, at and past the edges, and
// wholly outside.
const Geometry kGeometries[] = {
    {{1, 1}, {9, 7}, {0, 0}},      {{3, 2}, {9, 7}, {-1, -1}},    {{7, 5}, {9, 7}, {4, 3}},
    {{8, 3}, {8, 3}, {0, 0}},      {{17, 9}, {31, 13}, {-5, 2}},  {{17, 9}, {31, 13}, {20, 8}},
    {{33, 4}, {31, 13}, {-1, 11}}, {{64, 6}, {64, 6}, {0, 0}},    {{65, 7}, {70, 9}, {3, -3}},
    {{40, 8}, {33, 5}, {-7, -2}},  {{12, 4}, {20, 6}, {-12, 0}},  {{12, 4}, {20, 6}, {20, 0}},
    {{12, 4}, {20, 6}, {0, 6}},    {{12, 4}, {20, 6}, {5, -4}},   {{321, 3}, {320, 4}, {-1, 1}},
};

using ColourRoutine = std::function<void(const MemImage&, MemImage&)>;

// Runs the reference and every fast version on copies of one destination
// and compares all bytes of the results.
void expectSame(const char* what, const MemImage& source, const MemImage& destination, const ColourRoutine& fast,
                const ColourRoutine& slow) {
    // The reference runs once on its own copy; each fast level then starts from a fresh copy of
    // the same destination, so levels never see each other's writes.
    auto expected = copyOf(destination);
    slow(source, *expected);
    for (SimdLevel simd : simdLevels()) {
        use_simd_level(simd);
        auto actual = copyOf(destination);
        fast(source, *actual);
        // Stops at the first mismatching level, naming the routine, level, sizes and placement.
        ASSERT_EQ(bytesOf(*actual), bytesOf(*expected))
            << what << " " << simd_level_name(simd) << " source " << source.info.size.x << "x" << source.info.size.y
            << " at " << source.info.origin.x << "," << source.info.origin.y << " onto " << destination.info.size.x
            << "x" << destination.info.size.y;
    }
}

// One routine under test, the pixel formats its source and destination are made in, and its fast
// and reference forms taking the same arguments.
struct RoutinePair {
    const char* name;
    u32 sourceFormat;
    u32 destinationFormat;
    ColourRoutine fast;
    ColourRoutine slow;
};

TEST_F(Blend, FastRoutinesMatchTheReference) {
    // A fixed seed makes every random image and gradient the same on each run, so a failure
    // reproduces.
    std::mt19937 rng(7);
    // Warm colours darkening as m rises: m = 0 gives (254, 244, 189), m = 255 gives 0.
    auto warm = gradientOf([](u32 m) { return makeColour((255 * (255 - m)) >> 8, (245 * (255 - m)) >> 8, (190 * (255 - m)) >> 8); });
    // Random 32-bit entries, fourth byte included; the generator is captured by reference and
    // drawn from while the list is built.
    auto wild = gradientOf([&rng](u32) { return u32(rng()); });
    // Only 100 entries, each byte a multiple of m; fast and reference must still agree on a
    // gradient shorter than the mask range.
    auto shortList = gradientOf([](u32 m) { return 0x01020304u * m; }, 100);
    std::vector<RoutinePair> routines = {
        {"copy_clipped", Bgrx32, Bgrx32, [](auto& s, auto& d) { copy_clipped(s, d); }, [](auto& s, auto& d) { reference::copy_clipped(s, d); }},
        {"copy_direct", Bgrx32, Bgrx32, [](auto& s, auto& d) { copy_direct(s, d); }, [](auto& s, auto& d) { reference::copy_direct(s, d); }},
        {"copy_grey", Grey8, InvGrey8, [](auto& s, auto& d) { copy_grey(s, d); }, [](auto& s, auto& d) { reference::copy_grey(s, d); }},
        {"grey_sub", InvGrey8, Grey8, [](auto& s, auto& d) { grey_sub(s, d); }, [](auto& s, auto& d) { reference::grey_sub(s, d); }},
        {"grey_add", Grey8, Grey8, [](auto& s, auto& d) { grey_add(s, d); }, [](auto& s, auto& d) { reference::grey_add(s, d); }},
    };
    // mask_shade and mask_add are added once per gradient, six more pairs in all.
    for (const ARGB* gradient : {warm.get(), wild.get(), shortList.get()}) {
        routines.push_back({"mask_shade", Grey8, Bgrx32, [gradient](auto& s, auto& d) { mask_shade(s, d, *gradient); },
                            [gradient](auto& s, auto& d) { reference::mask_shade(s, d, *gradient); }});
        routines.push_back({"mask_add", InvGrey8, Bgrx32, [gradient](auto& s, auto& d) { mask_add(s, d, *gradient); },
                            [gradient](auto& s, auto& d) { reference::mask_add(s, d, *gradient); }});
    }
    // Every routine meets every geometry with fresh random images; because the generator is
    // shared, adding a routine or geometry changes the images of all that follow.
    for (const RoutinePair& routine : routines) {
        for (const Geometry& g : kGeometries) {
            auto source = randomImage(g.sourceSize.x, g.sourceSize.y, routine.sourceFormat, rng, g.origin);
            auto destination = randomImage(g.destinationSize.x, g.destinationSize.y, routine.destinationFormat, rng);
            expectSame(routine.name, *source, *destination, routine.fast, routine.slow);
        }
    }
}

// Each geometry's four images and colour are made once and reused for every level.
TEST_F(Blend, LevelledRoutinesMatchTheReferenceAtEveryLevel) {
    std::mt19937 rng(11);
    std::vector<i32> levels;
    for (i32 level = 0; level <= 255; ++level) levels.push_back(level);
    // Levels well outside 0 to 255, including the row view's ends -256 and 767 and one past each,
    // where clamping decides the result.
    for (i32 level : {-1000, -257, -256, -1, 256, 300, 511, 512, 700, 767, 768, 5000}) levels.push_back(level);
    for (const Geometry& g : kGeometries) {
        auto colourSource = randomImage(g.sourceSize.x, g.sourceSize.y, Bgrx32, rng, g.origin);
        auto greySource = randomImage(g.sourceSize.x, g.sourceSize.y, Grey8, rng, g.origin);
        auto colourDestination = randomImage(g.destinationSize.x, g.destinationSize.y, Bgrx32, rng);
        auto greyDestination = randomImage(g.destinationSize.x, g.destinationSize.y, Grey8, rng);
        // A random colour, fourth byte included.
        const u32 colour = u32(rng());
        for (i32 level : levels) {
            expectSame("blend_onto", *colourSource, *colourDestination,
                       [level](auto& s, auto& d) { blend_onto(s, d, level); },
                       [level](auto& s, auto& d) { reference::blend_onto(s, d, level); });
            expectSame("fade_to_colour", *colourSource, *colourDestination,
                       [level, colour](auto& s, auto& d) { fade_to_colour(s, d, level, colour); },
                       [level, colour](auto& s, auto& d) { reference::fade_to_colour(s, d, level, colour); });
            expectSame("grey_sub_above", *greySource, *greyDestination,
                       [level](auto& s, auto& d) { grey_sub_above(s, d, level); },
                       [level](auto& s, auto& d) { reference::grey_sub_above(s, d, level); });
        }
    }
}

// Same-layout routines on images of the same size, odd and even, and on
// mismatched sizes (only the shared part is touched).
TEST_F(Blend, SameLayoutRoutinesMatchTheReference) {
    // Pairs of source and destination sizes; the two mismatched pairs are each other's swap, so
    // each dimension is in turn larger in the source and in the destination.
    std::mt19937 rng(13);
    const Point sizes[][2] = {{{1, 1}, {1, 1}},   {{2, 2}, {2, 2}},   {{5, 3}, {5, 3}},    {{17, 11}, {17, 11}},
                              {{64, 9}, {64, 9}}, {{67, 13}, {67, 13}}, {{33, 20}, {40, 12}}, {{40, 12}, {33, 20}},
                              {{320, 31}, {320, 31}}};
    // Block sizes from negative and zero through sizes that leave partial blocks, up to ones
    // taller than every image here.
    const i32 blocks[] = {-5, 0, 1, 2, 3, 4, 5, 7, 8, 16, 17, 31, 61, 255, 256, 257, 300};
    for (const auto& size : sizes) {
        // A source origin that the n <= 1 paths (copies and fades) must honour.
        const Point origin(static_cast<i32>(rng() % 5) - 2, static_cast<i32>(rng() % 5) - 2);
        // Colour and grey sources share the random origin, between -2 and 2 on each axis.
        auto colourSource = randomImage(size[0].x, size[0].y, Bgrx32, rng, origin);
        auto greySource = randomImage(size[0].x, size[0].y, InvGrey8, rng, origin);
        auto colourDestination = randomImage(size[1].x, size[1].y, Bgrx32, rng);
        auto greyDestination = randomImage(size[1].x, size[1].y, Grey8, rng);
        expectSame("blur_grey", *greySource, *greyDestination, [](auto& s, auto& d) { blur_grey(s, d); },
                   [](auto& s, auto& d) { reference::blur_grey(s, d); });
        for (i32 n : blocks) {
            // A fresh level (0 to 255), bias (-300 to 300) and colour for each block size.
            const i32 level = static_cast<i32>(rng() % 256), bias = static_cast<i32>(rng() % 601) - 300;
            const u32 colour = u32(rng());
            expectSame("mosaic", *colourSource, *colourDestination, [n](auto& s, auto& d) { mosaic(s, d, n); },
                       [n](auto& s, auto& d) { reference::mosaic(s, d, n); });
            expectSame("mosaic_fade", *colourSource, *colourDestination,
                       [=](auto& s, auto& d) { mosaic_fade(s, d, n, level, colour); },
                       [=](auto& s, auto& d) { reference::mosaic_fade(s, d, n, level, colour); });
            expectSame("mosaic_grey", *greySource, *greyDestination,
                       [=](auto& s, auto& d) { mosaic_grey(s, d, n, bias); },
                       [=](auto& s, auto& d) { reference::mosaic_grey(s, d, n, bias); });
        }
    }
    // Every level of mosaic_fade on one image with blocks of 3.
    auto source = randomImage(31, 10, Bgrx32, rng);
    // 31 x 10 with blocks of 3 leaves a partial column and row; the colour's fourth byte is
    // non-zero.
    auto destination = randomImage(31, 10, Bgrx32, rng);
    for (i32 level = 0; level <= 255; ++level)
        expectSame("mosaic_fade", *source, *destination, [=](auto& s, auto& d) { mosaic_fade(s, d, 3, level, 0x80FF7F01u); },
                   [=](auto& s, auto& d) { reference::mosaic_fade(s, d, 3, level, 0x80FF7F01u); });
}

// --- placement -----------------------------------------------------------------

// Runs a routine under the reference and every fast version and returns the
// results (all equal).
template <typename Routine>
ImagePtr runAll(const MemImage& destination, Routine routine) {
    // Under Scalar the routine runs the reference, whose result is returned; each fast level is
    // then compared against it on a fresh copy.
    use_simd_level(SimdLevel::Scalar);
    auto expected = copyOf(destination);
    routine(*expected);
    for (SimdLevel simd : simdLevels()) {
        use_simd_level(simd);
        auto actual = copyOf(destination);
        routine(*actual);
        // EXPECT rather than ASSERT, so the caller still gets the reference result and goes on
        // with its own checks.
        EXPECT_EQ(bytesOf(*actual), bytesOf(*expected)) << simd_level_name(simd);
    }
    return expected;
}

// Pixel values encode their own coordinates as y << 8 | x, so each destination pixel shows which
// source pixel landed on it.
TEST_F(Blend, ClippedPlacementSkipsWhatFallsOutside) {
    const i32 w = 23, h = 11;
    // Origin (-10, 5): the left ten source columns fall off the destination, and the bottom five
    // rows fall below it.
    auto source = makeImage(w, h, Bgrx32, {-10, 5});
    for (i32 y = 0; y < h; ++y)
        for (i32 x = 0; x < w; ++x) setPixel(*source, x, y, u32(y << 8 | x));
    auto destination = makeImage(w, h, Bgrx32);
    fillPixels32(*destination, 0xDEADBEEFu);
    auto out = runAll(*destination, [&](MemImage& d) { copy_clipped(*source, d); });
    for (i32 y = 0; y < h; ++y)
        for (i32 x = 0; x < w; ++x) {
            // Destination (x, y) receives source (x + 10, y - 5); rows above 5 and columns past
            // 12, where x + 10 would pass the source's 23 columns, keep 0xDEADBEEF. For example
            // (0, 5) gets source (10, 0), value 0x000A.
            const bool written = y >= 5 && x <= w - 11;
            EXPECT_EQ(pixelAt(*out, x, y), written ? u32((y - 5) << 8 | (x + 10)) : 0xDEADBEEFu) << x << "," << y;
        }
}

// Origins exactly at the destination's edges and at the i32 extremes, where origin plus size
// overflows 32 bits; no routine may write anything.
TEST_F(Blend, SourcesWhollyOutsideWriteNothing) {
    std::mt19937 rng(3);
    auto destination = randomImage(20, 10, Bgrx32, rng);
    auto greyDestination = randomImage(20, 10, Grey8, rng);
    auto gradient = gradientOf([](u32) { return 0x00FFFFFFu; });
    for (Point origin : {Point(-20, 0), Point(20, 0), Point(0, -10), Point(0, 10), Point(-100000, 5), Point(2147483647, 0),
                         Point(-2147483647 - 1, -2147483647 - 1)}) {
        auto source = randomImage(20, 10, Bgrx32, rng, origin);
        auto mask = randomImage(20, 10, Grey8, rng, origin);
        const std::vector<u8> before = bytesOf(*destination), greyBefore = bytesOf(*greyDestination);
        // Each routine runs under Scalar and the best level on the same destinations, and the
        // snapshot taken before must still match after both.
        for (SimdLevel simd : {SimdLevel::Scalar, best_simd_level()}) {
            use_simd_level(simd);
            copy_clipped(*source, *destination);
            copy_direct(*source, *destination);
            blend_onto(*source, *destination, 100);
            fade_to_colour(*source, *destination, 100, 0xFFFFFF);
            mask_shade(*mask, *destination, *gradient);
            mask_add(*mask, *destination, *gradient);
            copy_grey(*mask, *greyDestination);
            grey_sub(*mask, *greyDestination);
            grey_sub_above(*mask, *greyDestination, 10);
            grey_add(*mask, *greyDestination);
        }
        EXPECT_EQ(bytesOf(*destination), before);
        EXPECT_EQ(bytesOf(*greyDestination), greyBefore);
    }
}

// copy_direct and copy_grey are meant for sources inside the destination;
// one that is not must still not write past it (the sanitizer build would
// catch any stray byte), and the part inside is copied.
TEST_F(Blend, UnclippedCopiesStayInsideTheDestination) {
    // The 8 x 6 source at (5, 4) reaches past the 10 x 7 destination on both axes; only the 5 x 3
    // overlap at the bottom right is written.
    auto source = makeImage(8, 6, Bgrx32, {5, 4});
    fillPixels32(*source, 0x11223344u);
    auto destination = makeImage(10, 7, Bgrx32);
    fillPixels32(*destination, 0);
    auto out = runAll(*destination, [&](MemImage& d) { copy_direct(*source, d); });
    for (i32 y = 0; y < 7; ++y)
        for (i32 x = 0; x < 10; ++x) EXPECT_EQ(pixelAt(*out, x, y), x >= 5 && y >= 4 ? 0x11223344u : 0u);
    // Origin (-3, 2): the 8 columns span the whole 4-column destination, and rows 2 and 3 take the
    // source's first two rows.
    auto grey = makeImage(8, 6, Grey8, {-3, 2});
    std::memset(grey->pixels, 9, grey->pixelBytes());
    auto greyDestination = makeImage(4, 4, Grey8);
    std::memset(greyDestination->pixels, 0, 16);
    auto greyOut = runAll(*greyDestination, [&](MemImage& d) { copy_grey(*grey, d); });
    for (i32 y = 0; y < 4; ++y)
        for (i32 x = 0; x < 4; ++x) EXPECT_EQ(greyAt(*greyOut, x, y), y >= 2 ? 9 : 0);
}

// A released image and a zero-width one as sources, and the released one as a destination, must
// all leave the value 7 everywhere.
TEST_F(Blend, EmptyAndReleasedImagesAreLeftAlone) {
    auto released = makeImage(4, 4, Bgrx32);
    released->release();
    auto empty = makeImage(0, 5, Grey8);
    auto destination = makeImage(4, 4, Bgrx32);
    fillPixels32(*destination, 7);
    auto greyDestination = makeImage(4, 4, Grey8);
    std::memset(greyDestination->pixels, 7, 16);
    auto gradient = gradientOf([](u32) { return 0xFFFFFFu; });
    for (SimdLevel simd : {SimdLevel::Scalar, best_simd_level()}) {
        use_simd_level(simd);
        blend_onto(*released, *destination, 10);
        mosaic(*released, *destination, 2);
        mask_add(*empty, *destination, *gradient);
        blur_grey(*empty, *greyDestination);
        mosaic_grey(*empty, *greyDestination, 3, 0);
        copy_clipped(*destination, *released);
    }
    for (i32 i = 0; i < 16; ++i) EXPECT_EQ(pixelAt(*destination, i % 4, i / 4), 7u);
    for (i32 i = 0; i < 16; ++i) EXPECT_EQ(greyDestination->pixels[i], 7);
}

using BlendDeathTest = Blend;

// Suites named with DeathTest run before the others in googletest; each call mixes 8-bit and
// 32-bit images and must exit with errInvalidFormat after printing "Invalid format!".
TEST_F(BlendDeathTest, WrongPixelSizeEndsTheProgram) {
    auto colour = makeImage(4, 4, Bgrx32);
    auto grey = makeImage(4, 4, Grey8);
    EXPECT_EXIT(blend_onto(*grey, *colour, 10), ::testing::ExitedWithCode(errInvalidFormat), "Invalid format!");
    EXPECT_EXIT(grey_add(*colour, *grey), ::testing::ExitedWithCode(errInvalidFormat), "Invalid format!");
    // The reference routines check formats as well.
    EXPECT_EXIT(reference::mosaic(*colour, *grey, 2), ::testing::ExitedWithCode(errInvalidFormat), "Invalid format!");
}

// --- fixed points --------------------------------------------------------------

TEST_F(Blend, BlendAndFadeEnds) {
    // Ends of the blend and fade ranges on one pixel: full weight still loses one step, since (255
    // * 255) >> 8 is 254.
    auto white = makeImage(5, 3, Bgrx32);
    fillPixels32(*white, 0x00FFFFFFu);
    auto black = makeImage(5, 3, Bgrx32);
    fillPixels32(*black, 0);
    auto colourBytes = [](const MemImage& image) { return pixelAt(image, 4, 2) & 0xFFFFFF; };
    // White onto black at 128: (128 * 255) >> 8 = 127 from the source, nothing from the black
    // destination.
    EXPECT_EQ(colourBytes(*runAll(*black, [&](MemImage& d) { blend_onto(*white, d, 128); })), 0x7F7F7Fu);
    EXPECT_EQ(colourBytes(*runAll(*black, [&](MemImage& d) { blend_onto(*white, d, 255); })), 0xFEFEFEu);
    // Level 0 gives the source no weight and the white destination full weight, again 254.
    EXPECT_EQ(colourBytes(*runAll(*white, [&](MemImage& d) { blend_onto(*black, d, 0); })), 0xFEFEFEu);
    // At level 0 fade_to_colour is pure colour, here black; the next two lines give pure white
    // colour and, at 255, pure white source, both 254.
    EXPECT_EQ(colourBytes(*runAll(*white, [&](MemImage& d) { fade_to_colour(*white, d, 0, 0); })), 0u);
    EXPECT_EQ(colourBytes(*runAll(*black, [&](MemImage& d) { fade_to_colour(*black, d, 0, 0xFFFFFF); })), 0xFEFEFEu);
    EXPECT_EQ(colourBytes(*runAll(*black, [&](MemImage& d) { fade_to_colour(*white, d, 255, 0); })), 0xFEFEFEu);
}

// grey_sub_above subtracts only the part of each source byte above the level: at 255 nothing is
// subtracted, and at 0 it equals grey_sub.
TEST_F(Blend, GreySubAboveEnds) {
    std::mt19937 rng(5);
    auto source = randomImage(37, 5, Grey8, rng, {2, -1});
    auto destination = randomImage(40, 6, Grey8, rng);
    EXPECT_EQ(bytesOf(*runAll(*destination, [&](MemImage& d) { grey_sub_above(*source, d, 255); })), bytesOf(*destination));
    EXPECT_EQ(bytesOf(*runAll(*destination, [&](MemImage& d) { grey_sub_above(*source, d, 0); })),
              bytesOf(*runAll(*destination, [&](MemImage& d) { grey_sub(*source, d); })));
}

// Each runAll starts from the same {100, 10, 0} destination, since it works on copies.
TEST_F(Blend, GreyArithmeticSaturates) {
    auto source = makeImage(3, 1, Grey8);
    auto destination = makeImage(3, 1, Grey8);
    const u8 s[3] = {200, 10, 255}, d[3] = {100, 10, 0};
    std::memcpy(source->pixels, s, 3);
    std::memcpy(destination->pixels, d, 3);
    // Sums clamp at 255: 200 + 100 gives 255, 10 + 10 gives 20.
    EXPECT_EQ(bytesOf(*runAll(*destination, [&](MemImage& t) { grey_add(*source, t); })), (std::vector<u8>{255, 20, 255}));
    EXPECT_EQ(bytesOf(*runAll(*destination, [&](MemImage& t) { grey_sub(*source, t); })), (std::vector<u8>{0, 0, 0}));
    // Level 150 subtracts max(0, s - 150): 200 leaves 100 - 50 = 50, 10 subtracts nothing, 255
    // takes 105 from 0 and clamps to 0.
    EXPECT_EQ(bytesOf(*runAll(*destination, [&](MemImage& t) { grey_sub_above(*source, t, 150); })),
              (std::vector<u8>{50, 10, 0}));
    // A negative level subtracts s + 5, more than the source byte, so every result here clamps to
    // 0.
    EXPECT_EQ(bytesOf(*runAll(*destination, [&](MemImage& t) { grey_sub_above(*source, t, -5); })),
              (std::vector<u8>{0, 0, 0}));
}

// Mask value 0 selects gradient entry 0, colour (254, 254, 149) with fourth byte 0x77.
TEST_F(Blend, MaskAddSaturatesAndKeepsTheFourthByte) {
    auto mask = makeImage(2, 1, Grey8);
    std::memset(mask->pixels, 0, 2);
    auto gradient = gradientOf([](u32 m) { return m == 0 ? makeColour(254, 254, 149, 0x77) : 0u; });
    auto destination = makeImage(2, 1, Bgrx32);
    setPixel(*destination, 0, 0, 0xAB000064u);  // red 0, green 0, blue 100
    setPixel(*destination, 1, 0, 0xCD0AC8C8u);  // red 10, green 200, blue 200
    auto out = runAll(*destination, [&](MemImage& d) { mask_add(*mask, d, *gradient); });
    // Red and green 0 + 254 give FE, blue 100 + 149 gives F9, and the fourth byte stays the
    // destination's 0xAB rather than taking the gradient's.
    EXPECT_EQ(pixelAt(*out, 0, 0), 0xABFEFEF9u);
    // Each colour sum passes 255 and clamps, while 0xCD is kept.
    EXPECT_EQ(pixelAt(*out, 1, 0), 0xCDFFFFFFu);
}

// With a black gradient each byte becomes (m * d) >> 8, m being the mask byte.
TEST_F(Blend, MaskShadeWithBlackMultiplies) {
    auto mask = makeImage(3, 1, Grey8);
    const u8 m[3] = {255, 0, 128};
    std::memcpy(mask->pixels, m, 3);
    auto black = gradientOf([](u32) { return 0u; });
    auto destination = makeImage(3, 1, Bgrx32);
    // Red 200, green 100, blue 1, fourth byte 0.
    fillPixels32(*destination, 0x00C86401u);
    auto out = runAll(*destination, [&](MemImage& d) { mask_shade(*mask, d, *black); });
    EXPECT_EQ(pixelAt(*out, 0, 0), 0x00C76300u);  // d - 1, and 1 -> 0
    EXPECT_EQ(pixelAt(*out, 1, 0), 0u);
    // Mask 128 halves: 100, 50 and 0.
    EXPECT_EQ(pixelAt(*out, 2, 0), 0x00643200u);
    // A gradient whose colour overflows a byte keeps the low eight bits there.
    auto bright = gradientOf([](u32) { return 0xFFFFFFFFu; });
    // mask_shade adds the gradient byte without clamping and on all four bytes, unlike mask_add.
    fillPixels32(*destination, 0xFFFFFFFFu);
    auto wrapped = runAll(*destination, [&](MemImage& d) { mask_shade(*mask, d, *bright); });
    EXPECT_EQ(pixelAt(*wrapped, 0, 0), 0xFDFDFDFDu);  // 254 + 255
    EXPECT_EQ(pixelAt(*wrapped, 1, 0), 0xFFFFFFFFu);  // 0 + 255
}

// Flat 255 has interior sum 1530, which the reciprocal brings to 254; 7 x 3 has a single inner
// row.
TEST_F(Blend, BlurOfFlatWhiteFadesOnlyTheInnerRows) {
    for (Point size : {Point(320, 240), Point(7, 3), Point(33, 5)}) {
        auto source = makeImage(size.x, size.y, Grey8);
        std::memset(source->pixels, 255, source->pixelBytes());
        // The destination is freshly made and every byte of it is checked, so blur_grey must write
        // each row, edge rows included.
        auto out = runAll(*makeImage(size.x, size.y, Grey8), [&](MemImage& d) { blur_grey(*source, d); });
        for (i32 y = 0; y < size.y; ++y)
            for (i32 x = 0; x < size.x; ++x)
                ASSERT_EQ(greyAt(*out, x, y), y == 0 || y == size.y - 1 ? 255 : 254) << x << "," << y;
    }
}

TEST_F(Blend, BlurNeighboursRunOnAcrossRows) {
    // Only row 0's last byte and the last row's first byte are lit: they
    // are the left neighbour of (0, 1) and the right one of (w - 1, h - 2).
    const i32 w = 9, h = 4;
    // Zeroed so only the two lit bytes contribute.
    auto source = makeImage(w, h, Grey8);
    std::memset(source->pixels, 0, source->pixelBytes());
    greyAt(*source, w - 1, 0) = 60;
    greyAt(*source, 0, h - 1) = 120;
    auto out = runAll(*makeImage(w, h, Grey8), [&](MemImage& d) { blur_grey(*source, d); });
    EXPECT_EQ(greyAt(*out, 0, 1), 9);       // (60 - 1) / 6
    EXPECT_EQ(greyAt(*out, w - 1, 1), 9);   // its upper neighbour
    EXPECT_EQ(greyAt(*out, w - 1, 2), 19);  // (120 - 1) / 6
    EXPECT_EQ(greyAt(*out, 0, 2), 19);      // its lower neighbour
    // Away from the lit bytes the result stays 0.
    EXPECT_EQ(greyAt(*out, 1, 1), 0);
    // Edge rows keep their source bytes.
    EXPECT_EQ(greyAt(*out, w - 1, 0), 60);
    EXPECT_EQ(greyAt(*out, 0, h - 1), 120);
    // One or two rows: copied as they are.
    for (i32 rows : {1, 2}) {
        // Seeded with the row count so each size gets its own fixed bytes.
        std::mt19937 rng(rows);
        auto small = randomImage(5, rows, Grey8, rng);
        EXPECT_EQ(bytesOf(*runAll(*makeImage(5, rows, Grey8), [&](MemImage& d) { blur_grey(*small, d); })), bytesOf(*small));
    }
}

// 320 / 61 leaves 5 whole blocks across (305 columns) and 512 / 61 leaves 8 down (488 rows); the
// remainder keeps the 0x5A fill.
TEST_F(Blend, MosaicLeavesThePartialBlocksUntouched) {
    std::mt19937 rng(17);
    auto source = randomImage(320, 512, Bgrx32, rng);
    auto destination = makeImage(320, 512, Bgrx32);
    fillPixels32(*destination, 0x5A5A5A5Au);
    auto out = runAll(*destination, [&](MemImage& d) { mosaic(*source, d, 61); });
    for (i32 y = 0; y < 512; ++y)
        for (i32 x = 0; x < 320; ++x) {
            if (x >= 305 || y >= 488) {
                ASSERT_EQ(pixelAt(*out, x, y), 0x5A5A5A5Au) << x << "," << y;
            } else {
                // Every pixel of a whole block equals the block's top-left one.
                ASSERT_EQ(pixelAt(*out, x, y), pixelAt(*out, x / 61 * 61, y / 61 * 61)) << x << "," << y;
                // The fourth byte is 0 whatever the source had there.
                ASSERT_EQ(pixelAt(*out, x, y) >> 24, 0u);
            }
        }
    // Block (0, 0) against a sum taken here.
    u64 sums[3] = {};
    // Sums each of the three colour bytes over the 61 x 61 block.
    for (i32 y = 0; y < 61; ++y)
        for (i32 x = 0; x < 61; ++x)
            for (i32 k = 0; k < 3; ++k) sums[k] += (pixelAt(*source, x, y) >> (8 * k)) & 0xFF;
    // q is 2^32 / 61 rounded down and reciprocal is q squared over 2^32, just below 2^32 / 3721;
    // the block average is sum * reciprocal >> 32.
    const u64 q = (u64{1} << 32) / 61, reciprocal = (q * q) >> 32;
    for (i32 k = 0; k < 3; ++k) EXPECT_EQ((pixelAt(*out, 0, 0) >> (8 * k)) & 0xFF, (sums[k] * reciprocal) >> 32);
}

TEST_F(Blend, MosaicOfWhiteBlocksAndTheSmallSizes) {
    auto white = makeImage(42, 42, Bgrx32);
    fillPixels32(*white, 0xFFFFFFFFu);
    auto destination = makeImage(42, 42, Bgrx32);
    fillPixels32(*destination, 0);
    // Sizes 2 and 4 give exactly 255; sizes 3, 5, 6 and 7 give 254 because their reciprocal rounds
    // down.
    const std::pair<i32, u32> expected[] = {{2, 255}, {4, 255}, {3, 254}, {5, 254}, {6, 254}, {7, 254}};
    for (auto [n, value] : expected) {
        auto out = runAll(*destination, [&](MemImage& d) { mosaic(*white, d, n); });
        // value * 0x010101 leaves the fourth byte 0 although the white source has 0xFF there.
        EXPECT_EQ(pixelAt(*out, 0, 0), value * 0x010101u) << "n " << n;
    }
    // Block sizes 0 and 1 copy (all four bytes, at the source's origin).
    std::mt19937 rng(19);
    // A random source at origin (1, 2), against which copy_direct and fade_to_colour are run on
    // the same inputs.
    auto source = randomImage(42, 42, Bgrx32, rng, {1, 2});
    for (i32 n : {0, 1}) {
        auto copied = runAll(*destination, [&](MemImage& d) { copy_direct(*source, d); });
        // Sizes 0 and 1 give exactly copy_direct's bytes, and mosaic_fade gives fade_to_colour's.
        EXPECT_EQ(bytesOf(*runAll(*destination, [&](MemImage& d) { mosaic(*source, d, n); })), bytesOf(*copied));
        auto faded = runAll(*destination, [&](MemImage& d) { fade_to_colour(*source, d, 99, 0x123456); });
        EXPECT_EQ(bytesOf(*runAll(*destination, [&](MemImage& d) { mosaic_fade(*source, d, n, 99, 0x123456); })),
                  bytesOf(*faded));
    }
    // A block larger than the image writes nothing.
    EXPECT_EQ(bytesOf(*runAll(*destination, [&](MemImage& d) { mosaic(*source, d, 43); })), bytesOf(*destination));
}

TEST_F(Blend, MosaicFadeAndGreyValues) {
    auto white = makeImage(8, 8, Bgrx32);
    fillPixels32(*white, 0x00FFFFFFu);
    auto destination = makeImage(8, 8, Bgrx32);
    fillPixels32(*destination, 0);
    // level 128 toward black: 127; the colour's fourth byte in the fourth.
    EXPECT_EQ(pixelAt(*runAll(*destination, [&](MemImage& d) { mosaic_fade(*white, d, 2, 128, 0xA5000000u); }), 7, 7),
              0xA57F7F7Fu);
    // An InvGrey8 random source into a Grey8 destination filled with 77, so unwritten bytes stay
    // recognisable.
    auto grey = makeImage(9, 6, InvGrey8);
    std::mt19937 rng(23);
    fillRandom(*grey, rng);
    auto greyDestination = makeImage(9, 6, Grey8);
    std::memset(greyDestination->pixels, 77, greyDestination->pixelBytes());
    // A bias of 300 or -300 outweighs any block average, so every pixel saturates to 255 or 0
    // whatever the source; 9 x 6 divides evenly into blocks of 3.
    for (auto [bias, value] : {std::pair<i32, u8>{300, 255}, {-300, 0}}) {
        auto out = runAll(*greyDestination, [&](MemImage& d) { mosaic_grey(*grey, d, 3, bias); });
        for (i32 y = 0; y < 6; ++y)
            for (i32 x = 0; x < 9; ++x) EXPECT_EQ(greyAt(*out, x, y), value);
    }
    // Blocks of 2 on 9 x 6: column 8 is not written; sizes 0 and 1 copy
    // without the bias.
    auto partial = runAll(*greyDestination, [&](MemImage& d) { mosaic_grey(*grey, d, 2, 300); });
    // 9 columns make four blocks of 2 and leave column 8 at 77.
    for (i32 y = 0; y < 6; ++y) EXPECT_EQ(greyAt(*partial, 8, y), 77);
    // Sizes 0 and 1 give the source bytes exactly, despite bias 300.
    for (i32 n : {0, 1})
        EXPECT_EQ(bytesOf(*runAll(*greyDestination, [&](MemImage& d) { mosaic_grey(*grey, d, n, 300); })), bytesOf(*grey));
}

}  // namespace
}  // namespace vela
