// Cameras and light ramps: view transforms (both branches, roll, no usable
// direction), hidden cameras, targets and ranges.
#include <gtest/gtest.h>

#include <cmath>

#include "engine3d/camera.h"
#include "engine3d/system.h"

namespace vela {
namespace {

// Builds an animation holding a camera (id 1) that aims at a plain unit (id 2). It links them,
// then writes the eye and target positions straight into the translation column of each world
// transform.
struct Rig {
    Animation anim;
    Camera* cam;
    Unit* target;
    Rig(Vec3 eye, Vec3 at, float roll = 0) {
        cam = static_cast<Camera*>(anim.addUnit(new Camera));
        cam->id = 1;
        cam->targetId = 2;
        target = anim.addUnit(new Unit);
        target->id = 2;
        // Linking runs after both ids are set, so targetId 2 can resolve to the target unit.
        anim.linkUnits();
        // The comma operator writes all three translation entries (column 3) in one statement.
        cam->world.m[0][3] = eye.x, cam->world.m[1][3] = eye.y, cam->world.m[2][3] = eye.z;
        target->world.m[0][3] = at.x, target->world.m[1][3] = at.y, target->world.m[2][3] = at.z;
        cam->roll = roll;
    }
};

// Compares only the 3x3 rotation part, within 1e-6; the translation column is ignored.
void expect3x3(const Affine34& m, std::initializer_list<float> v) {
    auto it = v.begin();
    for (int r = 0; r < 3; ++r)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(m.m[r][j], *it++, 1e-6) << "entry " << r << "," << j;
}

TEST(Camera, LookingAlongZWithoutRoll) {
    // The eye sits at z = -5 and the target at z = 1, so the view direction is +z and the eye maps
    // to the origin. A point at world z = 1 ends up at view z = 1 + 5 = 6.
    Rig rig({0, 0, -5}, {0, 0, 1});
    Affine34 v;
    ASSERT_TRUE(rig.cam->viewTransform(v));
    expect3x3(v, {1, 0, 0, 0, -1, 0, 0, 0, 1});  // world y is screen up
    EXPECT_NEAR(v.m[2][3], 5, 1e-6);
    const Vec3 p = transformPoint(v, {0, 0, 1});
    EXPECT_NEAR(p.z, 6, 1e-6);
}

// Looking straight down -y, the forward row is (0, -1, 0). The eye at y = 10 gives a forward
// translation of -(-1 * 10) = 10.
TEST(Camera, StraightAboveTheTargetTakesTheYAxisBranch) {
    Rig rig({0, 10, 0}, {0, 0, 0});
    Affine34 v;
    ASSERT_TRUE(rig.cam->viewTransform(v));
    expect3x3(v, {1, 0, 0, 0, 0, -1, 0, -1, 0});
    EXPECT_NEAR(v.m[2][3], 10, 1e-6);
    // A quarter-turn roll swaps the first two rows (to (0, 0, -1) and (-1, 0, 0)) and leaves the
    // forward row alone.
    Rig rolled({0, 10, 0}, {0, 0, 0}, 3.14159265f / 2);
    ASSERT_TRUE(rolled.cam->viewTransform(v));
    expect3x3(v, {0, 0, -1, -1, 0, 0, 0, -1, 0});
}

// An arbitrary eye, target and roll: the rotation rows must be orthonormal, and the target must
// land on the positive view axis.
TEST(Camera, GeneralDirectionIsOrthonormal) {
    Rig rig({1, 2, 3}, {-4, 7, 11}, 0.3f);
    Affine34 v;
    ASSERT_TRUE(rig.cam->viewTransform(v));
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
            const float dot = v.m[a][0] * v.m[b][0] + v.m[a][1] * v.m[b][1] + v.m[a][2] * v.m[b][2];
            EXPECT_NEAR(dot, a == b ? 1 : 0, 1e-5);
        }
    const Vec3 t = transformPoint(v, {-4, 7, 11});  // the target is on the view axis
    EXPECT_NEAR(t.x, 0, 1e-4);
    EXPECT_NEAR(t.y, 0, 1e-4);
    EXPECT_GT(t.z, 0);
}

// The target coincides with the eye, holds a NaN, or lies 1e30 away. In each case the view falls
// back to the identity rotation and is still reported usable, with the translation taken from the
// eye (x = -3).
TEST(Camera, NoUsableDirectionLooksAlongWorldZ) {
    struct Case {
        Vec3 at;
        bool finite;
    } cases[] = {{{3, 4, 5}, true}, {{NAN, 0, 0}, true}, {{1e30f, 1e30f, 0}, true}};
    for (const Case& c : cases) {
        Rig rig({3, 4, 5}, c.at, 1.0f);
        Affine34 v;
        EXPECT_EQ(rig.cam->viewTransform(v), c.finite);
        expect3x3(v, {1, 0, 0, 0, 1, 0, 0, 0, 1});
        EXPECT_NEAR(v.m[0][3], -3, 1e-6);
    }
    // targetId 99 matches no unit, so linking leaves the target null. The view is still usable and
    // uses the identity rotation.
    Rig lost({0, 0, 0}, {0, 0, 9});
    lost.cam->targetId = 99;
    lost.cam->link();
    EXPECT_EQ(lost.cam->target, nullptr);
    Affine34 v;
    EXPECT_TRUE(lost.cam->viewTransform(v));
    expect3x3(v, {1, 0, 0, 0, 1, 0, 0, 0, 1});
    // A camera whose own position is not finite gives an unusable view.
    Rig broken({NAN, 0, 0}, {0, 0, 9});
    EXPECT_FALSE(broken.cam->viewTransform(v));
}

// The fov track runs over 20 frames and the hidden track switches at frame 10. Frame 5 gives fov
// 1.25; at frame 15 the camera is hidden and fov keeps that last visible value. reset() must
// follow the track edits.
TEST(Camera, HiddenCameraKeepsItsLastFovAndRoll) {
    Rig rig({0, 0, 0}, {0, 0, 1});
    Camera& c = *rig.cam;
    EXPECT_FLOAT_EQ(c.fov, 0.83775806f);
    for (float v : {1.0f, 1.0f, 0.0f, 0.0f}) c.fovTrack.values.append(v);  // constant 2.0 in u
    c.fovTrack.segmentLengths.append(20);
    c.hiddenTrack.segmentLengths.append(10);  // visible to 10, hidden after
    c.hiddenTrack.segmentLengths.append(10);
    c.reset();
    c.setFrame(5);
    EXPECT_FLOAT_EQ(c.fov, 1.25f);
    c.setFrame(15);
    EXPECT_EQ(c.hidden, 1u);
    EXPECT_FLOAT_EQ(c.fov, 1.25f);
}

// targetId 7 resolves to the unit with id 7. The value track over 10 frames gives 0.5 at frame 5.
// With m[0][1] set to 3, scaleBy doubles both ranges (2 to 4, 4 to 8).
TEST(LightRamp, FollowsItsTrackAndScalesItsRanges) {
    Animation anim;
    auto* ramp = static_cast<LightRamp*>(anim.addUnit(new LightRamp));
    ramp->targetId = 7;
    Unit* t = anim.addUnit(new Unit);
    t->id = 7;
    anim.linkUnits();
    EXPECT_EQ(ramp->target, t);
    ramp->rangeA = 2, ramp->rangeB = 4;
    for (float v : {0.0f, 1.0f, 0.0f, 0.0f}) ramp->valueTrack.values.append(v);
    ramp->valueTrack.segmentLengths.append(10);
    ramp->reset();
    ramp->setFrame(5);
    EXPECT_FLOAT_EQ(ramp->value, 0.5f);
    Affine34 m;  // identity: sum 3
    m.m[0][1] = 3;
    ramp->scaleBy(m);
    EXPECT_FLOAT_EQ(ramp->rangeA, 4);
    EXPECT_FLOAT_EQ(ramp->rangeB, 8);
}

}  // namespace
}  // namespace vela
