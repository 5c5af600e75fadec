// Cameras and light ramps. A Camera looks from its world position at its
// target unit, with an animated horizontal field of view and roll; it gives
// the render pipeline the world-to-camera transform (x right, y down on the
// screen, z along the view). A LightRamp names a target and carries two
// ranges and an animated value; nothing in rendering reads it.
#pragma once

#include "engine3d/unit.h"

namespace vela {

class Camera : public Unit {
public:
    static constexpr float kDefaultFov = 0.83775806f;  // 48 degrees

    u32 targetId = 0;
    float fov = kDefaultFov;
    float roll = 0;
    KF_Spline fovTrack{&fov, 1};
    KF_Spline rollTrack{&roll, 1};
    Unit* target = nullptr;

    Camera() { flags = kindCamera; }
    u32 classKind() const override { return kindCamera; }

    void load(SceneReader& in) override;
    bool save(SceneWriter& out) const override;
    void reset() override;
    void setFrame(i32 frame) override;
    void link() override;

    // World to camera space for the current world transforms, target and
    // roll. Without a target, or when the target gives no direction (same
    // position, or a distance that is not a finite number), the camera looks
    // along world +z. Returns false when the result is not finite, so it
    // must not be used for drawing.
    bool viewTransform(Affine34& out) const;
};

class LightRamp : public Unit {
public:
    u32 targetId = 0;
    u32 reserved = 0;
    float rangeA = 0;
    float rangeB = 0;
    float value = 0;
    KF_Spline valueTrack{&value, 1};
    Unit* target = nullptr;

    LightRamp() { flags = kindLightRamp; }
    u32 classKind() const override { return kindLightRamp; }

    void load(SceneReader& in) override;
    bool save(SceneWriter& out) const override;
    void reset() override;
    void setFrame(i32 frame) override;
    void scaleBy(const Affine34& m) override;
    void link() override;
};

}  // namespace vela
