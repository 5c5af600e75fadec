// The scenes driven at the ticks their definitions name, on pictures made
// in code: no display, no sound, no clock.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "show/scenes.h"
#include "show_fixtures.h"
#include "std/random.h"

using namespace vela;
using namespace vela::show_fixtures;

namespace {

u8 byteAt(const MemImage& image, i32 x, i32 y, u32 b = 2) {
    const u32 bpp = image.format() == Bgrx32 ? 4 : 1;
    return image.row(static_cast<u32>(y))[static_cast<u32>(x) * bpp + b];
}
u8 red(const MemImage& image, i32 x, i32 y) { return byteAt(image, x, y, 2); }
u8 M(i32 level, u32 value) { return blend_table[level * 256 + static_cast<i32>(value)]; }
u8 blendByte(i32 level, u32 s, u32 d) { return static_cast<u8>(M(level, s) + M(255 - level, d)); }

}  // namespace

TEST(Scene1, StatueOutOfBlackThenTitleFromTheFirstFrameAtTick768ToHalfStrength) {
    FixtureShow f;
    Show& s = f.show;
    start_scene1(s);
    const MemImage& statue = s.colour(1);
    const MemImage& title = s.colour(0);
    EXPECT_EQ(title.info.origin, Point(0, 200));

    MemImage* out = &compose_scene1(s, 0);
    EXPECT_EQ(out, s.frame_image.get());
    EXPECT_EQ(red(*out, 100, 100), 0);  // level 0 toward black
    compose_scene1(s, 128);
    EXPECT_EQ(red(*out, 100, 100), M(128, red(statue, 100, 100)));
    compose_scene1(s, 767);
    EXPECT_EQ(red(*out, 5, 220), red(statue, 5, 220));
    EXPECT_EQ(s.text_start, 0);

    // The first frame at or past 768 starts the title at level 0, whatever
    // its tick; it reaches 128 after 128 ticks and stays there.
    const struct {
        i32 T;
        i32 level;
    } frames[] = {{770, 0}, {800, 30}, {898, 128}, {5000, 128}};
    for (const auto& c : frames) {
        compose_scene1(s, c.T);
        EXPECT_EQ(s.text_start, 770);
        for (i32 x : {5, 200})
            EXPECT_EQ(red(*out, x, 220), blendByte(c.level, red(title, x, 20), red(statue, x, 220))) << c.T;
    }
}

TEST(Scene2, CreditStrengthsAndTheWhiteAtBothEnds) {
    const struct {
        i32 T, start, end, m;
    } strengths[] = {
        {1280, 1280, 1792, 255}, {1365, 1280, 1792, 128}, {1450, 1280, 1792, 0},
        {1622, 1280, 1792, 0},   {1623, 1280, 1792, 1},   {1791, 1280, 1792, 253},
    };
    for (const auto& c : strengths) EXPECT_EQ(window_strength(c.T, c.start, c.end), c.m) << c.T;

    FixtureShow f;
    Show& s = f.show;
    // The first credit: a white block.
    s.grey_pictures[0] = image(60, 20, Grey8, [](i32, i32) { return 255u; });
    start_scene2(s);
    auto litPixels = [&](const MemImage& img) {
        u32 n = 0;
        for (i32 y = 0; y < 240; ++y)
            for (i32 x = 0; x < 320; ++x) n += red(img, x, y) > 0;
        return n;
    };
    randomSeed() = 0;
    MemImage* out = &compose_scene2(s, 1280);  // m = 255: the credit is invisible
    EXPECT_EQ(out, s.frame_image.get());
    EXPECT_EQ(litPixels(*out), 0u);

    // At m = 0 it glows around its place; its origin took the draws in
    // order: x then y, then the two moves.
    randomSeed() = 0;
    const i32 x1 = static_cast<i32>(random(10)), y1 = static_cast<i32>(random(10));
    const i32 x2 = static_cast<i32>(random(11)) - 5, y2 = static_cast<i32>(random(11)) - 5;
    randomSeed() = 0;
    out = &compose_scene2(s, 1450);
    EXPECT_EQ(s.grey(0).info.origin, Point(10 + x1 + x2, 150 + y1 + y2));
    EXPECT_GT(litPixels(*out), 100u);
    // Only around the credit's place.
    for (i32 y = 0; y < 240; ++y)
        for (i32 x = 0; x < 320; ++x)
            if (red(*out, x, y) > 0) {
                EXPECT_GE(x, 10 - 6);
                EXPECT_LE(x, 10 + 9 + 5 + 60 + 1);
                EXPECT_GE(y, 150 - 6);
                EXPECT_LE(y, 150 + 9 + 5 + 20 + 1);
            }

    // Out of white up to 1152, into white only after 2896.
    const struct {
        i32 T;
        bool work;
        u8 value;  // red at a dark spot
    } ends[] = {{1024, true, 254}, {1151, true, 0}, {1152, false, 0}, {2896, false, 0}, {2897, true, 2}};
    for (const auto& c : ends) {
        out = &compose_scene2(s, c.T);
        EXPECT_EQ(out == s.work_frame.get(), c.work) << c.T;
        if (c.T != 1151) {
            EXPECT_EQ(red(*out, 300, 20), c.value) << c.T;
        }
    }
}

TEST(Scene3, BlockSizeFrom61To0AndBack) {
    const struct {
        i32 T, level, block;
    } steps[] = {
        {2976, 0, 61}, {3056, 212, 15}, {3136, 255, 0}, {3328, 255, 0}, {3424, 255, 0}, {3488, 255, 11}, {3584, 0, 61},
    };
    for (const auto& c : steps) {
        const MosaicStep step = scene3_mosaic(c.T);
        EXPECT_EQ(step.level, c.level) << c.T;
        EXPECT_EQ(step.block, c.block) << c.T;
    }

    FixtureShow f;
    Show& s = f.show;
    start_scene3(s);
    const MemImage& logo = s.colour(3);
    MemImage* out = &compose_scene3(s, 2976);
    EXPECT_EQ(out, s.work_frame.get());
    // Level 0: white in the 5 x 8 blocks of 61, the 15 columns right of
    // them keep the canvas's white.
    EXPECT_EQ(red(*out, 0, 0), 254);
    EXPECT_EQ(red(*out, 304, 239), 254);
    EXPECT_EQ(red(*out, 305, 0), 255);

    compose_scene3(s, 3056);  // blocks of 15
    EXPECT_EQ(red(*out, 0, 0), red(*out, 14, 14));
    EXPECT_NE(red(*out, 14, 0), red(*out, 15, 0));

    compose_scene3(s, 3136);  // full detail: the logo itself
    for (i32 y : {0, 120, 239})
        for (i32 x : {0, 160, 319}) EXPECT_EQ(red(*out, x, y), red(logo, x, y));
}

TEST(Scene4, FrameCountLoweredByFiftyWithoutWrapping) {
    const struct {
        u32 frames, lowered;
    } cases[] = {{200, 150}, {51, 1}, {50, 1}, {7, 1}, {0, 0}};
    for (const auto& c : cases) {
        FixtureShow f;
        Show& s = f.show;
        std::vector<std::unique_ptr<Animation>> animations;
        for (u32 k = 1; k <= 6; ++k) {
            animations.push_back(std::make_unique<Animation>());
            animations.back()->frameCount = c.frames;
            s.animation_table.push_back(animations.back().get());
        }
        start_scene4(s);
        EXPECT_EQ(s.animation(3)->frameCount, c.lowered) << c.frames;
        EXPECT_EQ(s.animation(2)->frameCount, c.frames);
        EXPECT_EQ(s.frame_image->clearColour, kClearWhite);
        // Frames past the end of the scene stay within 32-bit arithmetic.
        EXPECT_LE(anim_frame(s, 4 * 1280, 896, 1280, 3), c.lowered);
    }

    // The mesh drawing's flicker is drawn before its place.
    FixtureShow f;
    Show& s = f.show;
    start_scene4(s);
    randomSeed() = 0;
    random(32);
    const i32 x = static_cast<i32>(random(10)), y = static_cast<i32>(random(10));
    random(4);
    const u32 after = randomSeed();
    randomSeed() = 0;
    compose_scene4(s, 3800);
    EXPECT_EQ(s.grey(23).info.origin, Point(x, y));
    EXPECT_EQ(randomSeed(), after);
}

TEST(Scene5, BandsFadeInTurnAndStayBlack) {
    FixtureShow f;
    Show& s = f.show;
    start_scene5(s);
    MemImage* out = nullptr;
    for (i32 T = 5120; T <= 5200; ++T) out = &compose_scene5(s, T);
    EXPECT_EQ(out, s.work_frame.get());
    EXPECT_EQ(red(*out, 10, 5), M(ramp_down(5200, 1280, 1344), 255));  // the top band fades
    EXPECT_GT(red(*out, 10, 5), 0);
    EXPECT_EQ(red(*out, 10, 230), 255);  // the bottom one is still white
    EXPECT_EQ(red(*out, 10, 100), 254);  // the window: white until 1408
    for (i32 T = 5201; T <= 5632; ++T) compose_scene5(s, T);
    EXPECT_EQ(red(*out, 10, 5), 0);
    EXPECT_EQ(red(*out, 10, 230), 0);
    // The window never writes below row 219, and the image keeps its height.
    EXPECT_EQ(out->info.size.y, 240);
    for (i32 T = 5633; T < 6144; T += 7) compose_scene5(s, T);
    EXPECT_EQ(red(*out, 10, 230), 0);
}

TEST(Scene6, GreetingsSlideInAndBreakIntoBlocks) {
    const struct {
        i32 T;
        u32 k;
        i32 w;
    } slides[] = {{6400, 0, -320}, {6656, 0, 0}, {6657, 0, 1}, {6736, 0, 100}, {6737, 0, 101},
                  {6859, 0, 253},  {6860, 0, 255}, {7080, 17, -320}, {7081, 17, -319}};
    for (const auto& c : slides) EXPECT_EQ(greeting_slide(c.T, c.k), c.w) << c.T << " " << c.k;

    FixtureShow f;
    Show& s = f.show;
    // Greeting 0: stripes of text (0 in the inverted picture) one pixel
    // wide over its left half; every other greeting blank.
    s.grey_pictures[5] = image(320, 20, InvGrey8, [](i32 x, i32) { return x < 160 && x % 2 == 0 ? 0u : 255u; });
    start_scene6(s);
    EXPECT_EQ(s.frame_image->clearColour, kClearBlack);
    EXPECT_EQ(s.grey(5).info.origin, Point(-320, 20));
    EXPECT_EQ(s.grey(6).info.origin, Point(320, 45));
    EXPECT_EQ(s.grey(13).info.origin, Point(-320, 20));  // k = 8: back at the top

    MemImage* out = &compose_scene6(s, 6400);
    EXPECT_EQ(out, s.frame_image.get());
    EXPECT_EQ(red(*out, 0, 25), 0);
    out = &compose_scene6(s, 6656);  // whole, at x = 0
    EXPECT_EQ(s.grey(5).info.origin.x, 0);
    EXPECT_EQ(red(*out, 0, 25), 254);
    EXPECT_EQ(red(*out, 1, 25), 0);
    // Blocks of 2: every 2 x 2 block averages to 127, plus the bias 1.
    out = &compose_scene6(s, 6657);
    const u8 g128 = static_cast<u8>(s.gradient_warm[129] >> 16);
    for (i32 x = 1; x < 150; x += 7) EXPECT_EQ(red(*out, x, 25), g128) << x;
    // Blocks of 3 from w = 101: columns alternate every 3 pixels.
    out = &compose_scene6(s, 6737);
    const u8 g185 = static_cast<u8>(s.gradient_warm[186] >> 16);
    for (i32 i = 0; i < 150; ++i) EXPECT_EQ(red(*out, 101 + i, 30), (i / 3) % 2 == 0 ? g185 : 0) << i;

    // Into the far sky at the end.
    out = &compose_scene6(s, 4 * 1960);
    EXPECT_EQ(red(*out, 100, 100), M(255, red(s.colour(2), 100, 100)));
}

TEST(Scene7And8, ReliefSlidesInFromTheRightThenFadesToBlack) {
    FixtureShow f;
    Show& s = f.show;
    start_scene7(s);
    compose_scene7(s, 4 * 2000);
    EXPECT_EQ(s.colour(5).info.origin.x, 320);
    compose_scene7(s, 4 * 2547);
    EXPECT_EQ(s.colour(5).info.origin.x, 160);
    MemImage* out = &compose_scene7(s, 4 * 2558);
    EXPECT_EQ(s.colour(5).info.origin.x, 0);
    EXPECT_EQ(red(*out, 100, 100), M(255, red(s.colour(5), 100, 100)));
    finish_scene7(s);
    EXPECT_EQ(s.colour(5).info.origin, Point(0, 0));
    out = &compose_scene8(s, 4 * 2752);
    EXPECT_EQ(red(*out, 100, 100), M(255, red(s.colour(5), 100, 100)));
    compose_scene8(s, 4 * 2816);
    EXPECT_EQ(red(*out, 100, 100), 0);
}

TEST(EndPart, TextPositionsAndTheFadeIn) {
    FixtureShow f;
    Show& s = f.show;
    start_end_part(s);
    const struct {
        i32 T, y;
    } cases[] = {{0, -1100}, {100, -1068}, {4686, -1100 + 1499}, {4688, -1100}};
    for (const auto& c : cases) {
        compose_end_part(s, c.T);
        EXPECT_EQ(s.grey(26).info.origin, Point(0, c.y)) << c.T;
        EXPECT_EQ(s.grey(27).info.origin, Point(-160, 2 * c.y - 120)) << c.T;
    }
    EXPECT_EQ(&compose_end_part(s, 364), s.work_frame.get());
    EXPECT_EQ(&compose_end_part(s, 365), s.frame_image.get());
    // Any tick count, and an animation of no frames, are defined.
    Animation empty;
    s.animation_table.assign(7, &empty);
    for (i32 T : {INT_MAX, INT_MIN, -1, 2000000000}) {
        compose_end_part(s, T);
        EXPECT_GE(s.grey(26).info.origin.y, -2599);
        EXPECT_LE(s.grey(26).info.origin.y, 399);
    }
}

TEST(Ramps, DefinedForAnyTickCount) {
    EXPECT_EQ(ramp_up(INT_MAX, 0, 10), 255);
    EXPECT_EQ(ramp_up(INT_MIN, 0, 10), 0);
    EXPECT_EQ(ramp_down(INT_MIN, 2752, 2816), 255);
    EXPECT_EQ(ramp_to(INT_MAX, 2536, 2558, 320), 320);
    EXPECT_EQ(ramp_to(INT_MIN, 1600, 1728, 640), 0);
    Show s;
    Animation a;
    a.frameCount = 0xFFFFFFFFu;
    s.animation_table = {nullptr, &a};
    (void)anim_frame(s, INT_MAX, 0, 256, 1);
    (void)anim_frame(s, INT_MIN, 96, 256, 1);
    EXPECT_EQ(anim_frame(s, 0, 0, 256, 2), 0u);  // no such animation
}

// Pictures of other sizes than the show expects (a changed archive) draw
// clipped: driven through every scene under the sanitizers, nothing is
// written outside an image.
TEST(Scenes, PicturesOfOtherSizesDrawClipped) {
    const struct {
        i32 width, height;
    } sizes[] = {{3, 2}, {700, 900}, {320, 1}};
    for (const auto& size : sizes) {
        FixtureShow f(size.width, size.height);
        Show& s = f.show;
        for (const Scene& scene : kSchedule) {
            if (scene.start) scene.start(s);
            const i32 from = scene.number == 1 ? 0 : 4 * (&scene)[-1].end;
            for (i32 T = from; T <= 4 * scene.end; T += 37) {
                MemImage& out = scene.compose(s, T);
                EXPECT_EQ(out.info.size, Point(320, 240));
            }
            if (scene.finish) scene.finish(s);
        }
        kEndPart.start(s);
        for (i32 T = 0; T < 4000; T += 97) kEndPart.compose(s, T);
    }
}

// A composition depends on the tick it is given, never on the counter the
// timer advances: two shows driven at the same ticks with the counter far
// apart present the same bytes.
TEST(Scenes, CompositionsReadOnlyTheTickTheyAreGiven) {
    FixtureShow a, b;
    auto drive = [](Show& s, u32 counter, const Scene& scene, i32 T) -> const MemImage& {
        tick_count = counter;
        randomSeed() = 0;
        return scene.compose(s, T);
    };
    for (const Scene& scene : kSchedule) {
        if (scene.start) {
            scene.start(a.show);
            scene.start(b.show);
        }
        const i32 from = scene.number == 1 ? 0 : 4 * (&scene)[-1].end;
        for (i32 T = from; T < 4 * scene.end; T += 4 * (scene.end - (from / 4)) / 5) {
            const MemImage& x = drive(a.show, 0, scene, T);
            const MemImage& y = drive(b.show, 0x7FFFFFF0u, scene, T);
            ASSERT_EQ(x.pixelBytes(), y.pixelBytes());
            EXPECT_EQ(0, std::memcmp(x.pixels, y.pixels, x.pixelBytes())) << "scene " << scene.number << " T " << T;
        }
    }
    tick_count = 0;
}
