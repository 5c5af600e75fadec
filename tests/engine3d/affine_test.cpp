// Affine34 and Box: composition order, pivots and scaling, box arithmetic.
#include <gtest/gtest.h>

#include <cmath>

#include "engine3d/affine.h"

namespace vela {
namespace {

Affine34 rows(std::initializer_list<float> v) {
    Affine34 m;
    auto it = v.begin();
    for (auto& row : m.m)
        for (float& x : row) x = *it++;
    return m;
}

void expectRows(const Affine34& m, std::initializer_list<float> v) {
    auto it = v.begin();
    for (int r = 0; r < 3; ++r)
        for (int j = 0; j < 4; ++j) EXPECT_FLOAT_EQ(m.m[r][j], *it++) << "entry " << r << "," << j;
}

TEST(Affine34, ProductAppliesRightOperandFirst) {
    // a: translate by (1, 2, 3); b: scale x by 2.
    const Affine34 a = rows({1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3});
    const Affine34 b = rows({2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0});
    Affine34 p;
    multiply(p, a, b);
    const Vec3 q = transformPoint(p, {1, 1, 1});
    EXPECT_FLOAT_EQ(q.x, 3);  // scaled to 2, then moved by 1
    EXPECT_FLOAT_EQ(q.y, 3);
    EXPECT_FLOAT_EQ(q.z, 4);
    multiply(p, b, a);  // translate first, then scale: x = (1 + 1) * 2
    EXPECT_FLOAT_EQ(transformPoint(p, {1, 1, 1}).x, 4);
    // Aliasing the output with an operand gives the same result.
    Affine34 c = a;
    multiply(c, c, b);
    multiply(p, a, b);
    for (int r = 0; r < 3; ++r)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(c.m[r][j], p.m[r][j]);
}

TEST(Affine34, PostTranslateAndScales) {
    Affine34 m = rows({0, -1, 0, 5, 1, 0, 0, 0, 0, 0, 1, 0});  // quarter turn about z, at x = 5
    postTranslate(m, {10, 0, 0});                                // pivot in the unit's own axes
    expectRows(m, {0, -1, 0, 5, 1, 0, 0, 10, 0, 0, 1, 0});
    scaleColumns(m, {2, 3, 4});
    expectRows(m, {0, -3, 0, 5, 2, 0, 0, 10, 0, 0, 4, 0});
    scaleRows(m, {2, 1, 0.5f}, {1, 1, 1});
    expectRows(m, {0, -6, 0, 11, 2, 0, 0, 11, 0, 0, 2, 1});
}

TEST(Affine34, FiniteFlagsNaNAndInfinity) {
    Affine34 m;
    EXPECT_TRUE(m.finite());
    m.m[1][3] = NAN;
    EXPECT_FALSE(m.finite());
    m.m[1][3] = INFINITY;
    EXPECT_FALSE(m.finite());
}

TEST(Box, EmptyExtendMergeAndMoves) {
    Box b;
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(b.min.x, 1.0e30f);
    EXPECT_EQ(b.max.z, -1.0e30f);
    extendBox(b, {1, 2, 3});
    extendBox(b, {-4, 0, 1});
    extendBox(b, {NAN, NAN, NAN});  // ignored
    EXPECT_FALSE(b.empty());
    EXPECT_FLOAT_EQ(b.min.x, -4);
    EXPECT_FLOAT_EQ(b.max.x, 1);
    EXPECT_FLOAT_EQ(b.min.z, 1);
    Box d;
    extendBox(d, {0, 10, 0});
    mergeBox(b, d);
    EXPECT_FLOAT_EQ(b.max.y, 10);
    scaleBox(b, {2, 1, 1});
    EXPECT_FLOAT_EQ(b.min.x, -8);
    offsetBox(b, {1, 1, 1});
    EXPECT_FLOAT_EQ(b.min.x, -7);
    Affine34 m;
    m.m[2][3] = 5;
    translateBox(b, m);
    EXPECT_FLOAT_EQ(b.max.z, 9);
}

}  // namespace
}  // namespace vela
