// The render pipeline's pieces below Animation::render: the per-render
// state (view, projection), the projection of a camera-space point to 16.16
// screen positions, and the streaming clipper over the five planes of the
// view volume.
//
// Scaled camera space: after `view`, a point is inside the view volume when
// z >= 2^-31, |x| <= z and |y| <= z; 1/z is then the rasteriser's depth.
//
// Projection, fixed so that frames are the same bytes on every build:
// invZ := 1 / z, then trunc((x * invZ) * scaleX) + centreX, every step in
// single precision, left to right. A point whose result is not a finite
// number or does not fit 16.16 is never handed to the rasteriser.
#pragma once

#include <cmath>

#include "engine3d/affine.h"
#include "engine3d/render_vertex.h"

namespace vela {

class Camera;

// 2^-31: the near plane in scaled camera space.
inline constexpr float kNearZ = 4.656612873077393e-10f;

enum ClipBit : u32 {
    clipNear = 0x01,   // z >= 2^-31
    clipRight = 0x10,  // x <= z
    clipBelow = 0x20,  // y <= z
    clipLeft = 0x40,   // x >= -z
    clipAbove = 0x80,  // y >= -z
    clipAll = 0xF1,
    // Inside the volume but its projection is not usable: faces using the
    // vertex are dropped.
    clipUnprojectable = 0x100,
};

struct RenderFrame {
    Affine34 view;  // world to scaled camera space
    float rowScale[3] = {0, 0, 0};
    i32 centreX = 0, centreY = 0;  // 16.16
    float scaleX = 0, scaleY = 0;  // 16.16 units
};

// Frame set-up for a target of width x height with pixel aspect `aspect`.
// False, with nothing to draw, when the camera or near plane gives no usable
// projection: a field of view outside (0, pi), a near plane that is not a
// positive finite number, or a view or row scale that is not finite.
bool setUpFrame(RenderFrame& frame, const Camera& camera, u32 width, u32 height, float aspect, float nearPlane);

// The bits of the planes in `mask` whose test fails for (x, y, z); NaN
// fails every test. Inline, as projectVertex: they run on every vertex.
inline u32 outcodeOf(float x, float y, float z, u32 mask) {
    u32 code = 0;
    if ((mask & clipNear) && !(z >= kNearZ)) code |= clipNear;
    if ((mask & clipRight) && !(x <= z)) code |= clipRight;
    if ((mask & clipBelow) && !(y <= z)) code |= clipBelow;
    if ((mask & clipLeft) && !(x >= -z)) code |= clipLeft;
    if ((mask & clipAbove) && !(y >= -z)) code |= clipAbove;
    return code;
}

// 16.16 positions are kept well inside 32 bits so that adding the centre
// cannot overflow.
inline constexpr float kScreenLimit = 1073741824.0f;  // 2^30

// Projects a vertex whose outcode is 0: invZ, screenX, screenY, row,
// uOverZ, vOverZ. False (fields unspecified) when the projection is not
// usable.
inline bool projectVertex(RenderVertex& v, const RenderFrame& f) {
    const float invZ = 1.0f / v.z;
    const float sx = v.x * invZ * f.scaleX;
    const float sy = v.y * invZ * f.scaleY;
    // NaN fails both comparisons.
    if (!(std::fabs(sx) < kScreenLimit) || !(std::fabs(sy) < kScreenLimit) || !std::isfinite(invZ)) return false;
    const float uz = v.u * invZ, vz = v.v * invZ;
    if (!std::isfinite(uz) || !std::isfinite(vz)) return false;
    v.invZ = invZ;
    v.screenX = static_cast<i32>(sx) + f.centreX;
    v.screenY = static_cast<i32>(sy) + f.centreY;
    v.row = v.screenY >> 16;
    v.uOverZ = uz;
    v.vOverZ = vz;
    return true;
}

// Sutherland-Hodgman over the planes of a clip mask, in the fixed order
// near, right, below, left, above. New vertices live in a scratch of 16
// records and the output holds at most 32 vertex references; a face that
// would need more, or whose new vertices do not project, gives nothing.
class Clipper {
public:
    static constexpr u32 kTemporaries = 16;
    static constexpr u32 kMaxOutput = 32;

    // Per object: the projection and the planes to clip against.
    void begin(const RenderFrame& frame, u32 mask);
    // Clips one triangle; the result is output()[0 .. count - 1], every
    // vertex with outcode 0 and projected. 0: nothing to draw.
    u32 clipTriangle(const RenderVertex* a, const RenderVertex* b, const RenderVertex* c);
    const RenderVertex* const* output() const { return out_; }

    // The point of the edge a-b where it crosses plane `plane` (0 to 4), as
    // a weight of a in 0..1; a zero or rounded denominator still gives a
    // point on the edge.
    static float crossing(u32 plane, const RenderVertex& a, const RenderVertex& b);

private:
    struct Plane {
        const RenderVertex* first = nullptr;
        const RenderVertex* last = nullptr;
    };
    void feed(u32 plane, const RenderVertex* v);
    void close();
    const RenderVertex* intersect(u32 plane, const RenderVertex* a, const RenderVertex* b);

    const RenderFrame* frame_ = nullptr;
    u32 mask_ = 0;
    u32 active_[5] = {};  // plane numbers in the mask, in order
    u32 activeCount_ = 0;
    Plane planes_[5];
    RenderVertex temps_[kTemporaries];
    u32 tempCount_ = 0;
    const RenderVertex* out_[kMaxOutput] = {};
    u32 outCount_ = 0;
    bool dropped_ = false;
};

}  // namespace vela
