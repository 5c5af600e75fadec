// Cameras (records, tracks, view transform) and light ramps.
#include "engine3d/camera.h"

#include <cmath>

#include "engine3d/animation.h"

namespace vela {

// ----------------------------------------------------------------- Camera

void Camera::load(SceneReader& in) {
    // Reads in the same order save writes: unit record, target id, fov track, then roll track.
    Unit::load(in);
    targetId = in.u32v();
    fovTrack.load(in);
    rollTrack.load(in);
}

bool Camera::save(SceneWriter& out) const {
    // The track checks come first, so a camera whose tracks do not fit writes nothing.
    if (!fovTrack.fitsFile() || !rollTrack.fitsFile() || !saveUnitRecord(out)) return false;
    out.u32v(targetId);
    fovTrack.save(out);
    rollTrack.save(out);
    return true;
}

void Camera::reset() {
    Unit::reset();
    fovTrack.reset();
    rollTrack.reset();
}

void Camera::setFrame(i32 frame) {
    Unit::setFrame(frame);
    // A hidden camera keeps the fov and roll from its last evaluation.
    if (hidden == 0) {
        fovTrack.evaluate(frame);
        rollTrack.evaluate(frame);
    }
}

void Camera::link() {
    Unit::link();
    // The target is resolved by id at link time and is null when no unit has that id.
    target = animation ? animation->findUnit(targetId) : nullptr;
}

bool Camera::viewTransform(Affine34& out) const {
    const Vec3 e = world.translation();
    identity(out);
    if (target != nullptr) {
        const Vec3 t = target->world.translation();
        const float dx = t.x - e.x, dy = t.y - e.y, dz = t.z - e.z;
        // L is the full distance to the target, and h is its horizontal part in x and z.
        const float L = std::sqrt(dx * dx + dy * dy + dz * dz);
        const float h = std::sqrt(dx * dx + dz * dz);
        if (L > 0.0f && std::isfinite(L) && std::isfinite(h)) {
            const float co = std::cos(roll), si = std::sin(roll);
            // The ratio is taken in double. Below 1e-5 the horizontal direction is too small to
            // divide by, so a basis built from roll alone is used.
            if (static_cast<double>(h) / static_cast<double>(L) < 0.00001) {
                // Looking (almost) straight along the y axis.
                out.m[0][0] = co;
                out.m[0][1] = 0;
                out.m[0][2] = dy * si / L;
                out.m[1][0] = -si;
                out.m[1][1] = 0;
                out.m[1][2] = dy * co / L;
            } else {
                const float hl = h * L;
                out.m[0][0] = dx * dy * si / hl + dz * co / h;
                out.m[0][1] = -si * h / L;
                out.m[0][2] = dy * dz * si / hl - dx * co / h;
                out.m[1][0] = dx * dy * co / hl - dz * si / h;
                out.m[1][1] = -co * h / L;
                out.m[1][2] = dx * si / h + dy * dz * co / hl;
            }
            // The third row is the unit direction to the target.
            out.m[2][0] = dx / L;
            out.m[2][1] = dy / L;
            out.m[2][2] = dz / L;
        }
    }
    // Each translation is minus the row applied to the eye, which maps the eye to the origin. For
    // example, an identity rotation and eye (1, 2, 3) give (-1, -2, -3).
    for (auto& row : out.m) row[3] = -(row[0] * e.x + row[1] * e.y + row[2] * e.z);
    // out is filled even when the function returns false.
    return out.finite();
}

// -------------------------------------------------------------- LightRamp

void LightRamp::load(SceneReader& in) {
    Unit::load(in);
    targetId = in.u32v();
    reserved = in.u32v();
    rangeA = in.f32();
    rangeB = in.f32();
    valueTrack.load(in);
}

bool LightRamp::save(SceneWriter& out) const {
    if (!valueTrack.fitsFile() || !saveUnitRecord(out)) return false;
    out.u32v(targetId);
    out.u32v(reserved);
    out.f32(rangeA);
    out.f32(rangeB);
    valueTrack.save(out);
    return true;
}

void LightRamp::reset() {
    Unit::reset();
    valueTrack.reset();
}

void LightRamp::setFrame(i32 frame) {
    Unit::setFrame(frame);
    if (hidden == 0) valueTrack.evaluate(frame);
}

void LightRamp::scaleBy(const Affine34& m) {
    Unit::scaleBy(m);
    float s = 0;
    for (int r = 0; r < 3; ++r)
        for (int j = 0; j < 3; ++j) s += m.m[r][j];
    // Scales both ranges by the sum of the nine 3x3 entries divided by 3. A uniform scale of 2
    // gives a diagonal sum of 6 and a factor of 2; off-diagonal rotation entries also add in.
    rangeA *= s / 3.0f;
    rangeB *= s / 3.0f;
}

void LightRamp::link() {
    Unit::link();
    // The target is resolved by id, as for cameras, and is null when no unit matches.
    target = animation ? animation->findUnit(targetId) : nullptr;
}

}  // namespace vela
