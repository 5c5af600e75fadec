// The render pipeline's frame set-up, projection and clipper.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine3d/camera.h"
#include "engine3d/render_pipeline.h"
#include "engine3d/system.h"
#include "std/random.h"

namespace vela {
namespace {

// Quiet NaN, used to check that setUpFrame and projectVertex refuse non-finite input and that
// Clipper::crossing still returns a t within 0..1.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A camera at the origin looking along +z (no target).
struct Eye {
    Animation anim;
    Camera* cam;
    Eye() {
        // addUnit returns the unit through a base pointer, hence the cast; cam is used only while
        // this Eye and its animation exist.
        cam = static_cast<Camera*>(anim.addUnit(new Camera));
        cam->id = 1;
        // The camera is given no target, so after linking its view rows are the identity that the
        // projection checks below depend on.
        anim.linkUnits();
    }
};

// Builds a 320 x 240 frame with near plane 1. A failed set-up counts as a test failure, but the
// frame is still returned.
RenderFrame frame320(float fov = 1.5707964f) {
    Eye e;
    e.cam->fov = fov;  // tan(fov/2) = 1
    RenderFrame f;
    EXPECT_TRUE(setUpFrame(f, *e.cam, 320, 240, 1.0f, 1.0f));
    return f;
}

// Moves a world point into view space and finds its outcode against the planes in mask. Only a
// vertex inside every plane is projected; one outside keeps its screen fields unset.
RenderVertex at(const RenderFrame& f, float x, float y, float z, u32 mask = clipAll) {
    RenderVertex v;
    const Vec3 p = transformPoint(f.view, {x, y, z});
    v.x = p.x, v.y = p.y, v.z = p.z;
    v.outcode = outcodeOf(v.x, v.y, v.z, mask);
    if (v.outcode == 0) {
        EXPECT_TRUE(projectVertex(v, f));
    }
    return v;
}

TEST(RenderFrame, TheAxisProjectsToTheCentreOfTheMiddlePixel) {
    const RenderFrame f = frame320();
    // The centre is half a pixel in, in 16.16 fixed point: 160.5 x 65536 = 10485760 + 32768.
    EXPECT_EQ(f.centreX, 160 * 65536 + 32768);
    EXPECT_EQ(f.centreY, 120 * 65536 + 32768);
    // The ratio 4/3 is the target's width over its height, 320 / 240.
    EXPECT_FLOAT_EQ(f.rowScale[1] / f.rowScale[0], 4.0f / 3.0f);
    const RenderVertex v = at(f, 0, 0, 7);
    EXPECT_EQ(v.outcode, 0u);
    EXPECT_EQ(v.screenX, 160 * 65536 + 32768);  // 160.5 pixels
    EXPECT_EQ(v.screenY, 120 * 65536 + 32768);  // 120.5 pixels
    EXPECT_EQ(v.row, 120);
    // At the near plane 1/z is 2^31; depth halves with distance.
    EXPECT_FLOAT_EQ(at(f, 0, 0, 1).invZ, 2147483648.0f);
    EXPECT_FLOAT_EQ(at(f, 0, 0, 2).invZ, 1073741824.0f);
    // Without a target the camera's rows are the identity: world y runs
    // down the screen. The edge of a 90 degree view is the target's edge.
    EXPECT_GT(at(f, 0, 1, 4).screenY, f.centreY);
    // At depth 4, x = 4 lies on the tan(fov/2) = 1 edge, 160 pixels right of the centre: 320.5
    // pixels.
    EXPECT_EQ(at(f, 4, 0, 4).screenX, 320 * 65536 + 32768);
}

TEST(RenderFrame, UnusableCamerasGiveNoFrame) {
    struct Case {
        const char* what;
        float fov, nearPlane;
    };
    // Each case changes one input of frame320's working set-up. The fov must lie strictly between
    // 0 and pi and be a number. The near plane must be non-zero, a number, and small enough for
    // the row scale to stay representable.
    const Case cases[] = {
        {"fov 0", 0.0f, 1.0f},
        {"fov pi", 3.14159265f, 1.0f},
        {"fov beyond pi", 4.0f, 1.0f},
        {"negative fov", -0.5f, 1.0f},
        {"NaN fov", kNaN, 1.0f},
        {"near 0", 0.8f, 0.0f},
        {"NaN near", 0.8f, kNaN},
        {"near underflows the row scale", 0.8f, 1e38f},
    };
    for (const Case& c : cases) {
        Eye e;
        e.cam->fov = c.fov;
        RenderFrame f;
        EXPECT_FALSE(setUpFrame(f, *e.cam, 320, 240, 1.0f, c.nearPlane)) << c.what;
    }
    // A zero-width target is refused as well, with the camera's fov left as constructed.
    Eye e;
    RenderFrame f;
    EXPECT_FALSE(setUpFrame(f, *e.cam, 0, 240, 1.0f, 1.0f)) << "empty target";
}

TEST(Projection, UnrepresentablePointsAreRefused) {
    const RenderFrame f = frame320();
    struct Case {
        const char* what;
        float x, y, z, u;
    };
    // These vertices go straight to projectVertex without outcodes. A NaN or huge position has no
    // 16.16 screen value, zero depth has no 1/z, and a NaN texture coordinate is refused even at a
    // valid depth.
    const Case cases[] = {
        {"NaN position", kNaN, 0, kNearZ, 0},
        {"far outside 16.16", 1e20f, 0, kNearZ, 0},
        {"zero depth", 0, 0, 0, 0},
        {"NaN texture", 0, 0, 1, kNaN},
    };
    for (const Case& c : cases) {
        RenderVertex v;
        v.x = c.x, v.y = c.y, v.z = c.z, v.u = c.u;
        EXPECT_FALSE(projectVertex(v, f)) << c.what;
    }
}

TEST(Clipper, OneCornerBehindTheCameraGivesAQuadrilateral) {
    const RenderFrame f = frame320();
    // a and b lie inside the view at depth 4, and c lies behind the camera at z = -2, so only the
    // near plane cuts the triangle.
    const RenderVertex a = at(f, -1, -1, 4), b = at(f, 1, -1, 4), c = at(f, 0, 1, -2);
    ASSERT_NE(c.outcode & clipNear, 0u);
    Clipper clip;
    clip.begin(f, clipAll);
    const u32 n = clip.clipTriangle(&a, &b, &c);
    ASSERT_EQ(n, 4u);
    // Order follows the feed: a, b, then the crossings b-c and c-a.
    EXPECT_EQ(clip.output()[0], &a);
    EXPECT_EQ(clip.output()[1], &b);
    // The two new corners are made by the clipper, placed on the near plane and projected there.
    for (u32 i = 2; i < 4; ++i) {
        const RenderVertex& v = *clip.output()[i];
        EXPECT_EQ(v.outcode, 0u);
        EXPECT_FLOAT_EQ(v.z, kNearZ);
        EXPECT_FLOAT_EQ(v.invZ, 2147483648.0f);
    }
}

TEST(Clipper, TriangleOutsideOnePlaneGivesNothing) {
    const RenderFrame f = frame320();
    // All three corners have x > z and so lie right of the 90 degree view. They share the
    // clipRight bit, and the triangle is rejected whole.
    const RenderVertex a = at(f, 5, 0, 4), b = at(f, 9, 1, 4), c = at(f, 6, -1, 3);
    EXPECT_NE(a.outcode & b.outcode & c.outcode & clipRight, 0u);
    Clipper clip;
    clip.begin(f, clipAll);
    EXPECT_EQ(clip.clipTriangle(&a, &b, &c), 0u);
}

TEST(Clipper, ATriangleAroundTheWholeViewIsCutToTheScreen) {
    const RenderFrame f = frame320();
    // The corners lie far outside the view at depth 4 and the view lies inside the triangle, so
    // clipping leaves the screen rectangle: four corners.
    const RenderVertex a = at(f, -100, -100, 4), b = at(f, 100, -100, 4), c = at(f, 0, 300, 4);
    Clipper clip;
    clip.begin(f, clipAll);
    const u32 n = clip.clipTriangle(&a, &b, &c);
    ASSERT_EQ(n, 4u);
    for (u32 i = 0; i < n; ++i) {
        const RenderVertex& v = *clip.output()[i];
        EXPECT_GE(v.screenX, 0);
        // The limits allow one pixel past the target's size, room for the half-pixel centre
        // offset.
        EXPECT_LE(v.screenX, 321 * 65536);
        EXPECT_GE(v.screenY, 0);
        EXPECT_LE(v.screenY, 241 * 65536);
    }
}

TEST(Clipper, CrossingsStayOnTheEdge) {
    RenderVertex a, b;
    a.z = b.z = 1.0f;  // both on one side: zero denominator for the near plane
    // The first argument picks the plane. Even with a zero denominator, t must come back within
    // 0..1.
    float t = Clipper::crossing(0, a, b);
    EXPECT_TRUE(t >= 0.0f && t <= 1.0f);
    a.x = kNaN;
    // A NaN coordinate must also give a t within range.
    t = Clipper::crossing(1, a, b);
    EXPECT_TRUE(t >= 0.0f && t <= 1.0f);
    a = {};
    b = {};
    a.z = kNearZ * 1.0000001f;  // rounding pushes t past 1
    b.z = -1.0f;
    t = Clipper::crossing(0, a, b);
    EXPECT_TRUE(t >= 0.0f && t <= 1.0f);
}

// Whatever the geometry (huge, tiny, NaN), what leaves the clipper is
// bounded, inside the volume and projected onto the target.
TEST(Clipper, RandomTrianglesStayBounded) {
    // A narrower view than frame320's default, with a fixed seed so any failure repeats.
    const RenderFrame f = frame320(1.2f);
    randomSeed() = 12345;
    auto coord = [](u32 kind) -> float {
        // random(20001) scaled by 1/1000 and shifted by -10: a draw of 0 gives -10 and a draw of
        // 20000 gives 10.
        const float r = static_cast<float>(random(20001)) / 1000.0f - 10.0f;
        // kind sets the scale for all positions in one triangle: ordinary, times 1e6, times 1e-9,
        // ordinary with about one draw in 50 a NaN, or times 1e30.
        switch (kind) {
            case 0: return r;
            case 1: return r * 1e6f;
            case 2: return r * 1e-9f;
            case 3: return random(50) == 0 ? kNaN : r;
            default: return r * 1e30f;
        }
    };
    Clipper clip;
    for (int i = 0; i < 20000; ++i) {
        const u32 kind = random(5);
        RenderVertex v[3];
        for (RenderVertex& p : v) {
            p.x = coord(kind), p.y = coord(kind), p.z = coord(kind);
            // Texture coordinates stay ordinary, so only the position decides whether projection
            // fails.
            p.u = coord(0), p.v = coord(0);
            p.outcode = outcodeOf(p.x, p.y, p.z, clipAll);
            // An inside vertex that projectVertex refuses is marked clipUnprojectable. Triangles
            // with such a corner are skipped, not clipped.
            if (p.outcode == 0 && !projectVertex(p, f)) p.outcode = clipUnprojectable;
        }
        if ((v[0].outcode | v[1].outcode | v[2].outcode) & clipUnprojectable) continue;
        // begin is called again before each clipTriangle.
        clip.begin(f, clipAll);
        const u32 n = clip.clipTriangle(&v[0], &v[1], &v[2]);
        ASSERT_LE(n, Clipper::kMaxOutput);
        for (u32 k = 0; k < n; ++k) {
            const RenderVertex& o = *clip.output()[k];
            ASSERT_EQ(o.outcode, 0u);
            ASSERT_GE(o.screenX, -65536);
            ASSERT_LE(o.screenX, 322 * 65536);
            ASSERT_GE(o.screenY, -65536);
            ASSERT_LE(o.screenY, 242 * 65536);
        }
    }
}

}  // namespace
}  // namespace vela
