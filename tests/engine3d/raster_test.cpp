// The rasteriser and its render target: the defined examples, the hardened
// cases, fill modes against hand-computed pixels, and the fast routines
// against the reference on many random triangles and sprites.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "effects/blend.h"
#include "engine3d/poly_image.h"
#include "engine3d/poly_raster_internal.h"
#include "engine3d/system.h"

namespace vela {
namespace {

// A corner at pixel position (x, y) with depth reciprocal invZ and texture
// coordinates (u, v) in 16.16 texture units.
RenderVertex corner(double x, double y, float invZ = 1000.0f, float u = 0, float v = 0) {
    RenderVertex r;
    // Positions become 16.16 fixed point by rounding, so x = 10.2 becomes 668467 (10.2 × 65536 =
    // 668467.2).
    r.screenX = static_cast<i32>(std::lround(x * 65536.0));
    r.screenY = static_cast<i32>(std::lround(y * 65536.0));
    // The pixel row is the fixed-point y shifted down 16 bits, which floors: y = 10.2 gives row
    // 10, and y = -0.5 (-32768) gives row -1.
    r.row = r.screenY >> 16;
    r.invZ = invZ;
    // Texture coordinates are stored premultiplied by invZ, the form the rasteriser interpolates
    // across the triangle; with invZ = 1, as most cases here use, uOverZ equals u.
    r.uOverZ = u * invZ;
    r.vOverZ = v * invZ;
    return r;
}

// A Bgrx32 texture whose texels are given by a function of (column, row).
template <typename F>
MemImage* makeTexture(u32 w, u32 h, F texel) {
    // Allocated with new; the caller takes ownership, which TestMaterial does through its
    // unique_ptr.
    auto* t = new MemImage;
    t->create(Point(static_cast<i32>(w), static_cast<i32>(h)), Bgrx32, 0, nullptr, 0);
    for (u32 y = 0; y < h; ++y)
        for (u32 x = 0; x < w; ++x) reinterpret_cast<u32*>(t->row(y))[x] = texel(x, y);
    return t;
}

// A material that reads a given texture and needs no preparing.
struct TestMaterial {
    // material.texture points into the texture owned below, so the material is only usable while
    // this object lives.
    Poly_Material material;
    std::unique_ptr<MemImage> texture;
    // extraFlags and alpha are how the fill-mode cases pick translucent or filtered drawing; alpha
    // is the background's weight when blending.
    TestMaterial(MemImage* t, u32 extraFlags = 0, u8 alpha = 0) : texture(t) {
        material.flags |= Poly_Material::flagPrepared | extraFlags;
        material.texture = t;
        material.alpha = alpha;
    }
};

// A 32-bit frame with a depth buffer that becomes the current raster target on construction. The
// draw calls take no target argument, so the newest Target receives every draw, and a case that
// keeps two Targets must call useAsTarget before drawing into either. The clear colour is set
// before beginFrame, which fills pixels with it and depth with 0.
struct Target {
    PolyImage image;
    Target(u32 w, u32 h, u32 colour = 0) {
        image.create(Point(static_cast<i32>(w), static_cast<i32>(h)), Bgrx32, 0, nullptr, 0);
        image.clearColour = colour;
        image.useAsTarget();
        image.beginFrame();
    }
    u32 pixel(u32 x, u32 y) { return image.pixelRow(y)[x]; }
    u32 depthAt(u32 x, u32 y) { return image.depthRow(y)[x]; }
    // Rows that hold a pixel other than the clear colour.
    std::vector<u32> drawnRows() {
        std::vector<u32> rows;
        for (u32 y = 0; y < image.height(); ++y)
            for (u32 x = 0; x < image.width(); ++x)
                if (depthAt(x, y) != 0) {
                    rows.push_back(y);
                    break;
                }
        return rows;
    }
    // Compares colours with the clear colour rather than depth, which sprites need because they
    // test depth but leave it at 0.
    std::vector<u32> drawnColumns(u32 y) {
        std::vector<u32> columns;
        for (u32 x = 0; x < image.width(); ++x)
            if (pixel(x, y) != image.clearColour) columns.push_back(x);
        return columns;
    }
};

// A one-texel texture of this colour draws every pixel as 0x00336699, whatever the coordinates.
u32 solid(u32, u32) { return 0x00336699; }

// Pixel row n is sampled at y = n + 1: in the first triangle row 9 samples y = 10, above the top
// at 10.2, and row 11 samples y = 12, below the bottom at 11.6, leaving only row 10.
TEST(Triangle, RowsAreSampledOneBelowTheirTop) {
    Target target(32, 24);
    TestMaterial m(makeTexture(1, 1, solid));
    target.image.setMaterial(&m.material);
    // A one-texel opaque material must select the plain fill; the assert stops the case otherwise.
    ASSERT_EQ(fillMode(), FillMode::Plain);
    // Rows 10.2 to 11.6: only row 10 has its sample (y = 11) inside.
    drawTriangle(corner(2, 10.2), corner(1, 11.6), corner(20, 11.6));
    EXPECT_EQ(target.drawnRows(), std::vector<u32>{10});
    // Three corners in one pixel row draw nothing.
    Target flat(32, 24);
    flat.image.setMaterial(&m.material);
    // Row 4 samples y = 5 and row 5 samples y = 6, both outside 5.1 to 5.9, so no row holds a
    // sample.
    drawTriangle(corner(2, 5.1), corner(1, 5.9), corner(20, 5.5));
    EXPECT_TRUE(flat.drawnRows().empty());
}

TEST(Triangle, OnlyCounterClockwiseFacesAreDrawn) {
    TestMaterial m(makeTexture(1, 1, solid));
    const RenderVertex a = corner(10, 2), b = corner(2, 10), c = corner(12, 18);
    // With y pointing down, (b − a) × (c − a) = (-8)(16) − (8)(2) = -144; each rotation keeps that
    // sign and each swap flips it, so exactly the three rotations are drawn.
    struct Case {
        const RenderVertex *p, *q, *r;
        bool drawn;
    } cases[] = {{&a, &b, &c, true},  {&b, &c, &a, true},  {&c, &a, &b, true},
                 {&a, &c, &b, false}, {&c, &b, &a, false}, {&b, &a, &c, false}};
    for (const auto& k : cases) {
        Target target(32, 24);
        target.image.setMaterial(&m.material);
        drawTriangle(*k.p, *k.q, *k.r);
        EXPECT_EQ(!target.drawnRows().empty(), k.drawn);
    }
    // Corners in one line (w = 0) draw nothing in either order.
    for (int order = 0; order < 2; ++order) {
        Target target(32, 24);
        target.image.setMaterial(&m.material);
        // Each corner is (4, 8) from the last, so all three lie on the line y = 2x − 1.
        const RenderVertex p = corner(1, 1), q = corner(5, 9), r = corner(9, 17);
        // Both the given and the reversed order, since a degenerate triangle must be dropped
        // whichever winding it would count as.
        order ? drawTriangle(p, q, r) : drawTriangle(r, q, p);
        EXPECT_TRUE(target.drawnRows().empty());
    }
}

// The depth buffer holds invZ, larger meaning nearer, and an equal value passes the depth test, so
// redrawing the same triangle replaces its colour while one lower is rejected.
TEST(Triangle, LaterTriangleAtEqualDepthWins) {
    Target target(32, 24);
    TestMaterial first(makeTexture(1, 1, [](u32, u32) { return 0x00111111u; }));
    TestMaterial second(makeTexture(1, 1, [](u32, u32) { return 0x00222222u; }));
    const RenderVertex a = corner(10, 2, 5000), b = corner(2, 10, 5000), c = corner(12, 18, 5000);
    target.image.setMaterial(&first.material);
    drawTriangle(a, b, c);
    target.image.setMaterial(&second.material);
    drawTriangle(a, b, c);
    EXPECT_EQ(target.pixel(9, 9), 0x00222222u);
    // With invZ constant at 5000 the stored depth is that value itself.
    EXPECT_EQ(target.depthAt(9, 9), 5000u);
    // A farther one does not.
    target.image.setMaterial(&first.material);
    drawTriangle(corner(10, 2, 4999), corner(2, 10, 4999), corner(12, 18, 4999));
    EXPECT_EQ(target.pixel(9, 9), 0x00222222u);
}

TEST(Triangle, TextureCoordinatesWrapModulo65536) {
    // A texture 65536 texels wide makes one coordinate unit one texel and gives each texel its
    // column as colour, so the pixel shows the sampled column directly.
    TestMaterial wide(makeTexture(65536, 1, [](u32 x, u32) { return x; }));
    const float coordinates[] = {100.0f, 65536.0f + 100.0f, -65536.0f + 100.0f, 1e30f,
                                 std::numeric_limits<float>::quiet_NaN()};
    // 65636 and -65436 both reduce to 100 modulo 65536; 1e30 and NaN cannot be rounded and map to
    // 0, as roundToI64 and wrapCoordinate do in the rounding case below.
    const u32 expected[] = {100, 100, 100, 0, 0};
    for (int i = 0; i < 5; ++i) {
        Target target(32, 24);
        target.image.setMaterial(&wide.material);
        const float u = coordinates[i];
        drawTriangle(corner(10, 2, 1, u), corner(2, 10, 1, u), corner(12, 18, 1, u));
        EXPECT_EQ(target.pixel(9, 9), expected[i]) << u;
    }
}

TEST(Triangle, PolygonIsAFanAroundItsFirstCorner) {
    TestMaterial m(makeTexture(4, 4, [](u32 x, u32 y) { return x * 0x40 + y * 0x4000; }));
    // Five corners with differing depths and texture coordinates, so any difference in how the fan
    // is split would change pixels or depth.
    const RenderVertex v[5] = {corner(16, 1, 900, 0, 0), corner(4, 6, 1000, 65536, 0), corner(6, 20, 800, 0, 65536),
                               corner(24, 21, 1200, 30000, 30000), corner(29, 8, 700, 65536, 65536)};
    const RenderVertex* corners[5] = {&v[0], &v[1], &v[2], &v[3], &v[4]};
    Target fan(32, 24), separate(32, 24);
    // Constructing separate made it the target, so fan is selected again before drawing.
    fan.image.useAsTarget();
    fan.image.setMaterial(&m.material);
    drawPolygon(corners, 5);
    separate.image.useAsTarget();
    separate.image.setMaterial(&m.material);
    drawTriangle(v[0], v[1], v[2]);
    drawTriangle(v[0], v[2], v[3]);
    drawTriangle(v[0], v[3], v[4]);
    // 32 × 24 pixels of 4 bytes each; the depth buffer likewise holds one 32-bit value per pixel.
    EXPECT_EQ(std::memcmp(fan.image.pixels, separate.image.pixels, 32 * 24 * 4), 0);
    EXPECT_EQ(std::memcmp(fan.image.depth, separate.image.depth, 32 * 24 * 4), 0);
    EXPECT_FALSE(fan.drawnRows().empty());
    Target two(32, 24);
    two.image.setMaterial(&m.material);
    // With only two corners the fan holds no triangle.
    drawPolygon(corners, 2);
    EXPECT_TRUE(two.drawnRows().empty());
}

// Fill modes against pixels worked out by hand, mul(a, b) = (a * b) >> 8.
TEST(Triangle, FillModesGiveTheDefinedPixels) {
    // Coordinates span the whole texture over 65536 units, so on a 256-wide texture one texel is
    // 256 units and the low 8 bits are the filter fraction: u = 64, v = 128 give fu = 64, fv = 128
    // inside texel (0, 0).
    struct Case {
        const char* name;
        u32 flags;
        u8 alpha;
        float u, v;
        u32 expected;
    } cases[] = {
        // texel (1, 0) of the 256 x 256 texture, taken as it is
        {"plain", 0, 0, 256.0f, 0.0f, 0x0000FF00},
        // alpha 64 over 0x204080: b 32 + 47, g 16 + 95, r 8 + 143
        {"translucent", Poly_Material::flagTranslucent, 64, 0.0f, 0.0f, 0x00976F4F},
        // fu = 64, fv = 128 between red, green / blue, white
        {"filtered", Poly_Material::flagFiltered, 0, 64.0f, 128.0f, 0x007D3E7E},
        // the last texel (blue) and its right neighbour, the first (red);
        // fu = 128, fv = 0: mul(255, mul(127, t00) + mul(128, t10))
        {"filtered at the last texel", Poly_Material::flagFiltered, 0, 65408.0f, 65280.0f, 0x007E007D},
    };
    for (const auto& k : cases) {
        auto* texture = makeTexture(256, 256, [](u32 x, u32 y) -> u32 {
            // 0x00C08040 | 0xFF0000 is 0x00FF8040; the translucent and filtered cases overwrite
            // texel 0 below, and the plain case samples texel (1, 0) instead.
            if (x == 0 && y == 0) return 0x00C08040 | 0xFF0000;  // red for the filter
            if (x == 1 && y == 0) return 0x0000FF00;
            if (x == 0 && y == 1) return 0x000000FF;
            if (x == 1 && y == 1) return 0x00FFFFFF;
            return 0;
        });
        // Translucent reads texel (0, 0) = 0x00C08040 with alpha 64, the background weighted 64
        // and the texel 191: blue is mul(64, 0x80) + mul(191, 0x40) = 32 + 47 = 79 = 0x4F, as in
        // 0x00976F4F.
        if (k.flags == Poly_Material::flagTranslucent) reinterpret_cast<u32*>(texture->pixels)[0] = 0x00C08040;
        // Filtering mixes along u, then along v: red on the top row is mul(191, 255) + mul(64, 0)
        // = 190, on the bottom mul(64, 255) = 63 from white, and mul(127, 190) + mul(128, 63) = 94
        // + 31 = 125 = 0x7D, the expected red.
        if (k.flags == Poly_Material::flagFiltered) reinterpret_cast<u32*>(texture->pixels)[0] = 0x00FF0000;
        // Index 65535 is texel (255, 255); u = 65408 puts the last case in column 255 with fu =
        // 128, v = 65280 in row 255 with fv = 0, and its expected 0x007E007D matches the neighbour
        // being index 0, red.
        reinterpret_cast<u32*>(texture->pixels)[65535] = 0x000000FF;
        TestMaterial m(texture, k.flags, k.alpha);
        Target target(32, 24, 0x00204080);
        target.image.setMaterial(&m.material);
        drawTriangle(corner(10, 2, 1, k.u, k.v), corner(2, 10, 1, k.u, k.v), corner(12, 18, 1, k.u, k.v));
        EXPECT_EQ(target.pixel(9, 9), k.expected) << k.name;
        // The reference rasteriser must give the same hand-computed pixel.
        Target plainReference(32, 24, 0x00204080);
        plainReference.image.setMaterial(&m.material);
        reference::drawTriangle(corner(10, 2, 1, k.u, k.v), corner(2, 10, 1, k.u, k.v), corner(12, 18, 1, k.u, k.v));
        EXPECT_EQ(plainReference.pixel(9, 9), k.expected) << k.name;
    }
    // Filtering needs 256 x 256: a 128 x 128 texture is drawn plain.
    TestMaterial small(makeTexture(128, 128, solid), Poly_Material::flagFiltered);
    Target target(32, 24);
    target.image.setMaterial(&small.material);
    EXPECT_EQ(fillMode(), FillMode::Plain);
}

TEST(Triangle, MaterialWithoutTextureIsFilledWithItsDiffuseColour) {
    // A Material registered with a System and given no texture is drawn with its diffuse colour,
    // top byte dropped: 0xAB123456 gives 0x00123456.
    Target target(32, 24, 0x00204080);
    System system;
    system.setTarget(&target.image);
    auto* m = new Material;
    system.addMaterial(m, "bare");
    m->diffuse = 0xAB123456;
    target.image.setMaterial(m);
    EXPECT_EQ(fillMode(), FillMode::Plain);
    drawTriangle(corner(10, 2), corner(2, 10), corner(12, 18));
    EXPECT_EQ(target.pixel(9, 9), 0x00123456u);
    // Translucent too: alpha 255 keeps the background (less one per channel).
    m->flags = Poly_Material::flagTranslucent;
    // Full transparency becomes alpha 255 once setMaterial runs, as the next check shows.
    m->transparency = 1.0f;
    target.image.setMaterial(m);
    EXPECT_EQ(m->alpha, 255);
    // invZ 2000 is nearer than the 1000 already drawn, so the pixel under it is 0x00123456; with
    // background weight 255 and colour weight 0 each channel loses one, such as mul(255, 0x34) =
    // 51 = 0x33.
    drawTriangle(corner(10, 2, 2000), corner(2, 10, 2000), corner(12, 18, 2000));
    EXPECT_EQ(target.pixel(9, 9), 0x00113355u);
    // A sprite material draws no triangles.
    m->flags = Poly_Material::flagSprite | Poly_Material::flagPrepared;
    target.image.setMaterial(m);
    EXPECT_EQ(fillMode(), FillMode::None);
}

TEST(Triangle, StaysInsideTheTargetWhateverTheCorners) {
    TestMaterial m(makeTexture(8, 8, [](u32 x, u32 y) { return 0x00010101u * (x + 8 * y); }));
    const i32 big = std::numeric_limits<i32>::max(), small = std::numeric_limits<i32>::min();
    // Builds a vertex from raw 16.16 values, so positions at the i32 limits can be given directly;
    // the row is still the floored shift of y.
    auto raw = [](i32 x, i32 y, float invZ) {
        RenderVertex r;
        r.screenX = x;
        r.screenY = y;
        r.row = y >> 16;
        r.invZ = invZ;
        r.uOverZ = 12345.0f * invZ;
        r.vOverZ = -777.0f * invZ;
        return r;
    };
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        RenderVertex a, b, c;
    } cases[] = {
        {raw(16 << 16, small, 100), raw(small, big, 100), raw(big, big, 100)},
        {raw(small, small, 1e9f), raw(small, big, 1), raw(big, 0, 3e9f)},
        {raw(big, small, inf), raw(small, 5 << 16, nan), raw(big, big, -inf)},
        {corner(-1000, -1000, 1e38f), corner(-1000, 5000), corner(5000, 0)},
        {corner(31.9, 0), corner(0, 23.99), corner(40, 30)},
    };
    for (const auto& k : cases) {
        Target fast(32, 24), plain(32, 24);
        // Both windings are drawn, so whatever orientation the extreme corners give, one order is
        // front-facing and fills.
        for (int order = 0; order < 2; ++order) {
            // Each draw goes to the current target, so fast and plain are selected in turn.
            fast.image.useAsTarget();
            fast.image.setMaterial(&m.material);
            order ? drawTriangle(k.a, k.b, k.c) : drawTriangle(k.c, k.b, k.a);
            plain.image.useAsTarget();
            plain.image.setMaterial(&m.material);
            order ? reference::drawTriangle(k.a, k.b, k.c) : reference::drawTriangle(k.c, k.b, k.a);
        }
        EXPECT_EQ(std::memcmp(fast.image.pixels, plain.image.pixels, 32 * 24 * 4), 0);
        EXPECT_EQ(std::memcmp(fast.image.depth, plain.image.depth, 32 * 24 * 4), 0);
    }
}

// Float to integer conversions are defined for every value.
TEST(Triangle, RoundingOfHugeAndUndefinedValues) {
    using raster_detail::roundToI64;
    using raster_detail::wrapCoordinate;
    // roundToI64 rounds halves to even (2.5 to 2, 3.5 to 4, -2.5 to -2) and gives 0 for NaN,
    // infinities and values out of range; -2^63 counts as out of range while 2^62 is kept.
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        i64 rounded;
    } cases[] = {{2.5, 2}, {3.5, 4}, {-2.5, -2}, {-0.4, 0}, {nan, 0}, {inf, 0}, {-inf, 0}, {1e300, 0},
                 {-9223372036854775808.0, 0}, {4611686018427387904.0, i64{1} << 62}};
    for (const auto& k : cases) EXPECT_EQ(roundToI64(k.value), k.rounded) << k.value;
    // wrapCoordinate keeps the value modulo 2^32: 65536 × 70000 + 100 = 4587520100, which the u32
    // expression wraps to 292552804, and -1 becomes 0xFFFFFFFF.
    EXPECT_EQ(wrapCoordinate(65536.0 * 70000 + 100), 65536u * 70000 + 100);
    EXPECT_EQ(wrapCoordinate(-1.0), 0xFFFFFFFFu);
    EXPECT_EQ(wrapCoordinate(nan), 0u);
}

TEST(Triangle, DistantDepthSaturatesAtZeroInsteadOfWrapping) {
    // invZ falls from 200 to 1 over 300 pixels: the rounded step (-1) runs
    // the stepped depth below 0 before the span ends.
    Target target(320, 24);
    TestMaterial m(makeTexture(1, 1, solid));
    TestMaterial later(makeTexture(1, 1, [](u32, u32) { return 0x00FFFFFFu; }));
    target.image.setMaterial(&m.material);
    drawTriangle(corner(1, 2, 200), corner(1, 20, 200), corner(301, 11, 1));
    // The exact fall is 199 / 300, about 0.66 per pixel, so true invZ at column 250 is still about
    // 35; the rounded step has brought the stored depth to 0 there, and it is held at 0 rather
    // than wrapping to a huge unsigned value that would count as nearest.
    EXPECT_EQ(target.depthAt(250, 11), 0u);
    // Depth 0 still passes against the cleared 0, so the pixel is written.
    EXPECT_EQ(target.pixel(250, 11), 0x00336699u);
    EXPECT_EQ(target.depthAt(10, 11), 190u);
    // Anything nearer still covers it.
    target.image.setMaterial(&later.material);
    // invZ 5 exceeds the saturated 0 at column 250.
    drawTriangle(corner(200, 2, 5), corner(200, 20, 5), corner(300, 11, 5));
    EXPECT_EQ(target.pixel(250, 11), 0x00FFFFFFu);
}

// ------------------------------------------------------------ sprites

struct SpriteFixture {
    std::unique_ptr<MemImage> texture;
    Poly_Material material;
    ARGB ramp;
    // Sprites read one byte per texel; the texture starts all zero, and the Bgrx32 case below
    // shows a 32-bit texture is not drawn.
    SpriteFixture(u32 w, u32 h, u32 format = InvGrey8) : texture(new MemImage) {
        texture->create(Point(static_cast<i32>(w), static_cast<i32>(h)), format, 0, nullptr, 0);
        std::memset(texture->pixels, 0, texture->pixelBytes());
        material.flags |= Poly_Material::flagSprite | Poly_Material::flagPrepared;
        material.texture = texture.get();
        // The ramp runs from (255, 128, 0) at k = 0 to (0, 1, 255) at k = 255 (128 − 255 / 2 = 1
        // in integers), so neighbouring entries differ and a wrong index shows in the pixel.
        for (u32 k = 0; k < 256; ++k) ramp.append(makeColour(255 - k, 128 - k / 2, k));
    }
};

TEST(Sprite, CoversColumnsFromXToXPlusWMinusTwo) {
    Target target(32, 24, 0x00102030);
    SpriteFixture sprite(4, 4);
    setSpriteTexture(&sprite.material, sprite.ramp);
    // Position and size are 16.16 with level 255 and depth 100; the ramp colour is added to
    // 0x00102030 with each channel capped: red 0x10 + 255 stops at 0xFF, green 0x20 + 128 = 0xA0.
    drawSprite(10 << 16, 5 << 16, 4 << 16, 4 << 16, 255, 100);
    EXPECT_EQ(target.drawnColumns(5), (std::vector<u32>{10, 11, 12}));
    // Rows stop one short as well: height 4 from row 5 leaves row 8 untouched.
    EXPECT_EQ(target.drawnColumns(8), std::vector<u32>{});
    // Texel 0 at level 255 picks ramp 0 (255, 128, 0), added with saturation.
    EXPECT_EQ(target.pixel(10, 5), 0x00FFA030u);
    // The depth buffer is tested, never written.
    EXPECT_EQ(target.depthAt(10, 5), 0u);
}

TEST(Sprite, UnusableTexturesAndOddLevels) {
    SpriteFixture wrongFormat(4, 4, Bgrx32);
    Target target(32, 24);
    // A Bgrx32 texture is not taken as a sprite texture, so nothing is drawn.
    setSpriteTexture(&wrongFormat.material, wrongFormat.ramp);
    drawSprite(10 << 16, 5 << 16, 4 << 16, 4 << 16, 255, 100);
    EXPECT_TRUE(target.drawnColumns(5).empty());
    // With no material nothing is drawn either.
    setSpriteTexture(nullptr, wrongFormat.ramp);
    drawSprite(10 << 16, 5 << 16, 4 << 16, 4 << 16, 255, 100);
    EXPECT_TRUE(target.drawnColumns(5).empty());
    // Levels outside 0..255 count as the nearest end.
    SpriteFixture sprite(4, 4);
    // 16 bytes is the whole 4 × 4 texture at one byte per texel, so every texel is 10.
    std::memset(sprite.texture->pixels, 10, 16);
    setSpriteTexture(&sprite.material, sprite.ramp);
    // With every texel 10, levels of 255 and above keep the ramp position at 10, level 250 moves
    // it 5 further to 15, and levels of 0 or below would move it past the end, where it stops at
    // 255.
    struct Case {
        i32 level;
        u32 rampIndex;
    } cases[] = {{300, 10}, {255, 10}, {250, 15}, {0, 255}, {-40, 255}};
    for (const auto& k : cases) {
        // The new Target becomes the raster target, while the sprite texture set above stays in
        // effect.
        Target t(32, 24);
        drawSprite(10 << 16, 5 << 16, 4 << 16, 4 << 16, k.level, 100);
        EXPECT_EQ(t.pixel(11, 6), sprite.ramp[k.rampIndex + 1] & 0x00FFFFFF) << k.level;
    }
}

TEST(Sprite, LargeSpriteSeenCloseUpIsClippedIn64Bits) {
    // A glow of radius 50 at distance 1 on a 320 x 240 target: x and w near
    // the 32-bit limit.
    Target fast(320, 240, 0x00010203), plain(320, 240, 0x00010203);
    SpriteFixture sprite(64, 64);
    // Texel i holds (i × 7) mod 256, so neighbouring texels differ and a wrong texture step
    // changes pixels.
    for (u32 i = 0; i < 64 * 64; ++i) sprite.texture->pixels[i] = static_cast<u8>(i * 7);
    setSpriteTexture(&sprite.material, sprite.ramp);
    // x is -7840 pixels in 16.16 and x + w is about 24920 pixels, so the sprite spans the whole
    // target while its 16.16 values sit near the i32 limit.
    const i32 x = -(50 * 160 << 16) + (160 << 16), w = 2147000000;
    fast.image.useAsTarget();
    drawSprite(x, x, w, w, 200, 5);
    plain.image.useAsTarget();
    reference::drawSprite(x, x, w, w, 200, 5);
    EXPECT_EQ(std::memcmp(fast.image.pixels, plain.image.pixels, 320 * 240 * 4), 0);
    // Opposite corners of the frame both change, showing the sprite covers all of it.
    EXPECT_NE(fast.pixel(0, 0), 0x00010203u);
    EXPECT_NE(fast.pixel(319, 239), 0x00010203u);
}

// ------------------------------------------------------------ fog

TEST(Fog, PassesOverDepthsAsDefined) {
    // setFog takes colour, start, shift and trail; the cases below fog depths under the start and
    // leave those at or above it alone.
    Target target(4, 1, 0x00FFFFFF);
    target.image.setFog(0x00FFFFFF, 10000000, 7, false);
    // Without a trail the ramp has 256 entries; the assert keeps the index reads below in range.
    ASSERT_EQ(target.image.fogRamp.count, 256u);
    EXPECT_EQ(target.image.fogRamp[1], 0x00FFFFFFu);
    // Index 129 holds half the fog colour, 0x7F per channel.
    EXPECT_EQ(target.image.fogRamp[129], 0x007F7F7Fu);
    u32* px = target.image.pixelRow(0);
    u32* depth = target.image.depthRow(0);
    const u32 values[4][2] = {
        {20000000, 0x00336699}, {0, 0x00336699}, {10000000 - 1024, 0x00336699}, {10000000, 0x00112233}};
    for (u32 i = 0; i < 4; ++i) {
        depth[i] = values[i][0];
        px[i] = values[i][1];
    }
    // finishFrame runs the fog pass over the whole frame.
    target.image.finishFrame();
    EXPECT_EQ(px[0], 0x00336699u);  // twice the start: unchanged
    EXPECT_EQ(px[1], 0x00FFFFFFu);  // nothing drawn: the fog colour
    // -1024 >> 7 = -8: e = 65528, a = 255: mul(255, c) + ramp 255 (= c * 1 / 256 = 0)
    EXPECT_EQ(px[2], 0x00326598u);
    EXPECT_EQ(px[3], 0x00112233u);  // at the start itself: unchanged
    // A shift of 31 or more acts as 31: any depth before the start gives
    // e = -1 + 65536, a = 255.
    target.image.setFog(0x00FFFFFF, 10000000, 40, false);
    // Pixel 1 gets a drawn colour at depth 0 again so the new shift shows in it.
    px[1] = 0x00336699;
    depth[1] = 0;
    target.image.finishFrame();
    EXPECT_EQ(px[1], 0x00326598u);
}

TEST(Fog, TrailKeepsHalfOfThePreviousFrame) {
    Target target(2, 1);
    // With a trail the ramp halves to 128 entries and the clear colour becomes the fog colour.
    target.image.setFog(0x00FFFFFF, 10000000, 7, true);
    EXPECT_EQ(target.image.fogRamp.count, 128u);
    EXPECT_EQ(target.image.clearColour, 0x00FFFFFFu);
    u32* px = target.image.pixelRow(0);
    px[0] = px[1] = 0x00204060;
    target.image.beginFrame();  // trail := 0x204060, pixels := white, depth := 0
    px[0] = 0x00808080;
    // A pixel past the fog start is averaged with the trail: (0x80 + 0x20) / 2 = 0x50, (0x80 +
    // 0x40) / 2 = 0x60, (0x80 + 0x60) / 2 = 0x70.
    target.image.depthRow(0)[0] = 20000000;
    target.image.finishFrame();
    EXPECT_EQ(px[0], 0x00506070u);  // half of each
    EXPECT_EQ(px[1], 0x008F9FAFu);  // ramp 0 (127) plus half the trail
    // clearFog drops the trail buffer and resets the fog start.
    target.image.clearFog();
    EXPECT_EQ(target.image.trail, nullptr);
    EXPECT_EQ(target.image.fogStart, 0u);
}

// ------------------------------------------------------------ fast against reference

struct Random {
    // A fixed seed makes every run draw the same shapes, so a reported index can be reproduced.
    std::mt19937 engine{20261213};
    double real(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(engine); }
    i32 integer(i32 lo, i32 hi) { return std::uniform_int_distribution<i32>(lo, hi)(engine); }
    // True with probability p.
    bool chance(double p) { return real(0, 1) < p; }
};

RenderVertex randomCorner(Random& r, double x, double y) {
    // Nine corners in ten get invZ between 2^10 and 2^31; the rest get small values from 0.5 to
    // 400.
    const float invZ = static_cast<float>(r.chance(0.1) ? r.real(0.5, 400) : std::exp2(r.real(10, 31)));
    // Now and then coordinates far past 32 bits, which wrap.
    const double range = r.chance(0.05) ? 100000 : 8;
    const float u = static_cast<float>(r.real(-range, range) * 65536),
                v = static_cast<float>(r.real(-range, range) * 65536);
    return corner(x, y, invZ, u, v);
}

// One of the kinds of triangle that stress the rasteriser.
void randomTriangle(Random& r, u32 w, u32 h, RenderVertex out[3]) {
    // Kinds 4 and 5 both take the default positions; kind 5 then moves its third corner onto the
    // line.
    const int kind = r.integer(0, 5);
    double x[3], y[3];
    // The centre may lie up to 10 pixels outside the target, so small and thin triangles are also
    // clipped.
    const double cx = r.real(-10, w + 10), cy = r.real(-10, h + 10);
    for (int i = 0; i < 3; ++i) {
        switch (kind) {
            case 0:  // small
                x[i] = cx + r.real(-12, 12);
                y[i] = cy + r.real(-12, 12);
                break;
            case 1:  // huge, past every edge
                x[i] = r.real(-30000, 30000);
                y[i] = r.real(-30000, 30000);
                break;
            case 2:  // thin: two corners close together
                x[i] = i < 2 ? cx + r.real(-0.3, 0.3) : r.real(-20, w + 20);
                y[i] = i < 2 ? cy + r.real(-40, 40) : r.real(-20, h + 20);
                break;
            case 3:  // within the target
                x[i] = r.real(0, w);
                y[i] = r.real(0, h);
                break;
            default:  // reaching past the edges by a little
                x[i] = r.real(-w * 0.5, w * 1.5);
                y[i] = r.real(-h * 0.5, h * 1.5);
                break;
        }
    }
    if (kind == 5) {  // near-degenerate: the third corner almost on the line
        const double t = r.real(-0.5, 1.5);
        // t outside 0..1 puts the third corner beyond either end of the first two, and the ±0.01
        // jitter leaves it just off the line.
        x[2] = x[0] + (x[1] - x[0]) * t + r.real(-0.01, 0.01);
        y[2] = y[0] + (y[1] - y[0]) * t + r.real(-0.01, 0.01);
    }
    for (int i = 0; i < 3; ++i) out[i] = randomCorner(r, x[i], y[i]);
}

// Every instruction set the machine offers, then back to the best.
class FastAgainstReferenceAt : public ::testing::TestWithParam<SimdLevel> {
protected:
    // Levels are compared by enum value, so a level above what the machine supports is skipped
    // rather than forced.
    void SetUp() override {
        if (static_cast<u32>(GetParam()) > static_cast<u32>(best_simd_level())) GTEST_SKIP() << "not on this machine";
        use_simd_level(GetParam());
    }
    // Restores the best level so the cases that follow run with the default choice.
    void TearDown() override { use_simd_level(best_simd_level()); }
};

TEST_P(FastAgainstReferenceAt, RandomTrianglesInEveryFillMode) {
    Random r;
    const u32 w = 97, h = 61;  // odd sizes, so that spans end anywhere
    // Flags and texture size decide the mode: filtering needs 256 × 256 and wins over
    // translucency, and the 1 × 1 texture is the smallest plain case.
    struct Mode {
        u32 flags;
        u32 textureWidth, textureHeight;
        FillMode expected;
    } modes[] = {
        {0, 16, 8, FillMode::Plain},
        {0, 256, 256, FillMode::Plain},
        {Poly_Material::flagTranslucent, 32, 64, FillMode::Translucent},
        {Poly_Material::flagTranslucent, 256, 256, FillMode::Translucent},
        {Poly_Material::flagFiltered, 256, 256, FillMode::Filtered},
        {Poly_Material::flagFiltered | Poly_Material::flagTranslucent, 256, 256, FillMode::Filtered},
        {0, 1, 1, FillMode::Plain},
    };
    for (const auto& mode : modes) {
        // Texels and alpha come from the same seeded engine, so each mode gets a different but
        // repeatable texture.
        TestMaterial m(
            makeTexture(mode.textureWidth, mode.textureHeight, [&](u32, u32) { return static_cast<u32>(r.engine()); }),
            mode.flags, static_cast<u8>(r.integer(0, 255)));
        Target fast(w, h, 0x00405060), plain(w, h, 0x00405060);
        // Triangles pile up in the same two frames, so later ones are depth-tested against earlier
        // ones; the frames are compared every hundred triangles and the assert stops at the first
        // batch that differs, reporting its index.
        for (int i = 0; i < 1500; ++i) {
            RenderVertex v[3];
            randomTriangle(r, w, h, v);
            fast.image.useAsTarget();
            fast.image.setMaterial(&m.material);
            ASSERT_EQ(fillMode(), mode.expected);
            drawTriangle(v[0], v[1], v[2]);
            plain.image.useAsTarget();
            plain.image.setMaterial(&m.material);
            reference::drawTriangle(v[0], v[1], v[2]);
            if (i % 100 == 99 || i == 1499) {
                ASSERT_EQ(std::memcmp(fast.image.pixels, plain.image.pixels, w * h * 4), 0) << i;
                ASSERT_EQ(std::memcmp(fast.image.depth, plain.image.depth, w * h * 4), 0) << i;
            }
        }
        // Rules out a match that holds only because neither rasteriser drew anything.
        EXPECT_FALSE(fast.drawnRows().empty());
    }
}

// Runs the suite once for Sse2 and once for Avx2, naming each instance with simd_level_name.
INSTANTIATE_TEST_SUITE_P(Levels, FastAgainstReferenceAt, ::testing::Values(SimdLevel::Sse2, SimdLevel::Avx2),
                         [](const auto& info) { return std::string(simd_level_name(info.param)); });

TEST(FastAgainstReference, RandomSprites) {
    Random r;
    const u32 w = 83, h = 57;
    for (u32 size : {1u, 16u, 64u}) {
        // Textures 1, 16 and 64 columns wide, each twice as tall as wide, so the two texture steps
        // differ.
        SpriteFixture sprite(size, size * 2);
        for (u64 i = 0; i < sprite.texture->pixelBytes(); ++i) sprite.texture->pixels[i] = static_cast<u8>(r.engine());
        Target fast(w, h), plain(w, h);
        // Both depth buffers get the same random 24-bit values, the range the sprite depths below
        // use, so sprites pass the depth test in some pixels and fail in others.
        for (u32 i = 0; i < w * h; ++i) fast.image.depth[i] = plain.image.depth[i] = static_cast<u32>(r.engine()) >> 8;
        setSpriteTexture(&sprite.material, sprite.ramp);
        for (int i = 0; i < 400; ++i) {
            const i32 x = static_cast<i32>(r.real(-40, w + 10) * 65536),
                      y = static_cast<i32>(r.real(-40, h + 10) * 65536);
            // One sprite in twenty gets a width near the i32 maximum, as in the close-up case.
            const i32 sw = r.chance(0.05) ? r.integer(0x7FFF0000, 0x7FFFFFFF) : static_cast<i32>(r.real(0, 60) * 65536);
            const i32 sh = static_cast<i32>(r.real(0, 60) * 65536);
            // Levels reach 20 past each end of 0..255, so both ends of the clamp are used.
            const i32 level = r.integer(-20, 280);
            const u32 depth = static_cast<u32>(r.engine()) >> 8;
            fast.image.useAsTarget();
            drawSprite(x, y, sw, sh, level, depth);
            plain.image.useAsTarget();
            reference::drawSprite(x, y, sw, sh, level, depth);
        }
        EXPECT_EQ(std::memcmp(fast.image.pixels, plain.image.pixels, w * h * 4), 0) << size;
    }
}

TEST(FastAgainstReference, FogWithAndWithoutTrail) {
    Random r;
    const u32 w = 37, h = 11;
    // The cases include a zero shift, a shift of 31, one of 40 that acts as 31, and a start and
    // shift of 0xFFFFFFFF.
    struct Case {
        u32 colour, start, shift;
        bool trail;
    } cases[] = {{0x00FFFFFF, 10000000, 7, false},  {0x00FFFFFF, 10000000, 7, true},
                 {0x00204080, 3000, 0, false},      {0x00A0B0C0, 123456789, 31, false},
                 {0x00A0B0C0, 123456789, 40, true}, {0x00FFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, true}};
    for (const auto& k : cases) {
        Target fast(w, h), plain(w, h);
        fast.image.setFog(k.colour, k.start, k.shift, k.trail);
        plain.image.setFog(k.colour, k.start, k.shift, k.trail);
        for (u32 i = 0; i < w * h; ++i) {
            // Shifting the depth right by a random 0..31 bits spreads values over every magnitude,
            // so many fall on each side of the fog start.
            const u32 p = static_cast<u32>(r.engine()), d = static_cast<u32>(r.engine()) >> r.integer(0, 31);
            // Pixels, depth and trail are filled as one run of w × h words from row 0, the same
            // layout the memcmp below compares.
            fast.image.pixelRow(0)[i] = plain.image.pixelRow(0)[i] = p;
            fast.image.depth[i] = plain.image.depth[i] = d;
            if (k.trail) fast.image.trail[i] = plain.image.trail[i] = static_cast<u32>(r.engine());
        }
        fast.image.finishFrame();
        // The reference pass runs directly on plain, while fast goes through finishFrame.
        reference::fogPass(plain.image);
        EXPECT_EQ(std::memcmp(fast.image.pixels, plain.image.pixels, w * h * 4), 0) << k.start << " " << k.shift;
    }
}

TEST(PolyImage, CreateAndReleaseCarryTheDepthBuffer) {
    PolyImage image;
    // create allocates a depth buffer alongside the 32-bit pixels.
    image.create(Point(8, 4), Bgrx32, 0, nullptr, 0);
    ASSERT_NE(image.depth, nullptr);
    image.useAsTarget();
    EXPECT_EQ(rasterTarget(), &image);
    // Fog with a trail allocates the trail buffer.
    image.setFog(0x00FFFFFF, 5, 1, true);
    ASSERT_NE(image.trail, nullptr);
    // Re-created: fog start, trail and clear colour start again.
    image.create(Point(16, 8), Bgrx32, 0, nullptr, 0);
    EXPECT_EQ(image.trail, nullptr);
    EXPECT_EQ(image.fogStart, 0u);
    EXPECT_EQ(image.clearColour, 0u);
    // Re-creating detaches the image from the raster target.
    EXPECT_EQ(rasterTarget(), nullptr);  // until useAsTarget again
    image.useAsTarget();
    EXPECT_EQ(rasterTarget(), &image);
    image.release();
    EXPECT_EQ(image.depth, nullptr);
    // release frees the depth buffer and leaves no raster target.
    EXPECT_EQ(rasterTarget(), nullptr);
    // An 8-bit image cannot be drawn into.
    PolyImage grey;
    // An 8-bit image gets no depth buffer, and useAsTarget then sets no target.
    grey.create(Point(8, 4), Grey8, 0, nullptr, 0);
    EXPECT_EQ(grey.depth, nullptr);
    grey.useAsTarget();
    EXPECT_EQ(rasterTarget(), nullptr);
}

}  // namespace
}  // namespace vela
