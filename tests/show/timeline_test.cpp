// Ramps and gradients: the numbers every scene's motion is built from.
#include <gtest/gtest.h>

#include "show/assets.h"
#include "show/timeline.h"

using namespace vela;

// Each row calls one ramp at a tick count. The bounds a and b work in units of four ticks: 1024 is
// 4 × 256 (a) and 1152 is 4 × 288 (b). Half way, at 1088, the result is 127, just under half of
// 255.
TEST(Ramps, Table) {
    const struct {
        const char* what;
        i32 (*ramp)(i32, i32, i32);
        i32 ticks;
        i32 a, b, expected;
    } cases[] = {
        {"up before a", ramp_up, 0, 256, 288, 0},
        {"up at a", ramp_up, 1024, 256, 288, 0},
        {"up half way", ramp_up, 1088, 256, 288, 127},
        {"up at b", ramp_up, 1152, 256, 288, 255},
        {"up past b", ramp_up, 5000, 256, 288, 255},
        {"down before b", ramp_down, 2896, 724, 744, 255},
        {"down one tick on", ramp_down, 2897, 724, 744, 252},
        {"down at b", ramp_down, 2976, 724, 744, 0},
        {"down past b", ramp_down, 9999, 724, 744, 0},
        // A tick count above 2^31 reads as negative, as a signed word.
        {"up, wrapped ticks", ramp_up, static_cast<i32>(0x80000000u), 0, 10, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.ramp(c.ticks, c.a, c.b), c.expected) << c.what;
    // ramp_to counts up from 0 to its last argument over the same span: 0 at 2976 (4 × 744), 20 at
    // 3136 (4 × 784) and after, and 10 half way at 3056.
    EXPECT_EQ(ramp_to(2976, 744, 784, 20) + 10, 10);
    EXPECT_EQ(ramp_to(3136, 744, 784, 20) + 10, 30);
    EXPECT_EQ(ramp_to(4000, 744, 784, 20) + 10, 30);
    EXPECT_EQ(ramp_to(3056, 744, 784, 20), 10);
}

TEST(Gradients, ScaleTheColourDownToBlack) {
    ARGB list;
    // Read from index 1 up to 256: entry 1 is each channel one step below the colour, and entry
    // 256 is black.
    list.append(0x12345678);  // emptied first
    build_gradient(list, 255, 245, 190);
    ASSERT_EQ(list.count, 256u);
    EXPECT_EQ(list[1], (254u << 16) | (244u << 8) | 189u);
    EXPECT_EQ(list[256], 0u);
    build_gradient(list, 255, 255, 255);
    EXPECT_EQ(list[1], 0x00FEFEFEu);
    EXPECT_EQ(list[129], 126u * 0x010101u);  // i = 128: 255 * 127 >> 8
}
