// Frame set-up, projection and the clipper of the render pipeline.
#include "engine3d/render_pipeline.h"

#include <cmath>
#include <limits>

#include "engine3d/camera.h"

namespace vela {

namespace {

// The unit normals of the 45-degree side planes.
constexpr float kHalfRoot2 = 0.70710677f;

// A point is inside a plane when n · v >= d. For clipRight that is (z - x)/√2 >= 0, which is x <=
// z.
struct PlaneDef {
    u32 bit;
    float nx, ny, nz, d;
};

// In clipping order.
constexpr PlaneDef kPlanes[5] = {
    {clipNear, 0.0f, 0.0f, 1.0f, kNearZ},
    {clipRight, -kHalfRoot2, 0.0f, kHalfRoot2, 0.0f},
    {clipBelow, 0.0f, -kHalfRoot2, kHalfRoot2, 0.0f},
    {clipLeft, kHalfRoot2, 0.0f, kHalfRoot2, 0.0f},
    {clipAbove, 0.0f, kHalfRoot2, kHalfRoot2, 0.0f},
};

bool finite(float v) { return std::isfinite(v); }

float dot(const PlaneDef& p, const RenderVertex& v) { return p.nx * v.x + p.ny * v.y + p.nz * v.z; }

}  // namespace

// centreX is width/2 + 0.5 pixels in 16.16, so width 320 gives 10518528. scaleX is half the width,
// so x/z = -1 and 1 land at 0.5 and width + 0.5 pixels.
bool setUpFrame(RenderFrame& f, const Camera& camera, u32 width, u32 height, float aspect, float nearPlane) {
    if (width == 0 || height == 0) return false;
    const i64 cx = i64{width} * 32768 + 32768, cy = i64{height} * 32768 + 32768;
    if (cx > std::numeric_limits<i32>::max() || cy > std::numeric_limits<i32>::max()) return false;
    // tan(fov/2) must be a positive finite number: 0 < fov < pi.
    const float fov = camera.fov;
    if (!(fov > 0.0f && fov < 3.14159265f)) return false;
    if (!(nearPlane > 0.0f) || !finite(nearPlane) || !finite(aspect) || !(aspect > 0.0f)) return false;
    const float t = std::tan(fov / 2.0f);
    if (!(t > 0.0f) || !finite(t)) return false;

    f.centreX = static_cast<i32>(cx);
    f.centreY = static_cast<i32>(cy);
    f.scaleX = static_cast<float>(width) * 32768.0f;
    f.scaleY = static_cast<float>(height) * 32768.0f;
    // A camera depth of nearPlane lands on kNearZ, and x/z = ±1 falls where camera-space x/z is
    // ±tan(fov/2). The y row is further scaled by width * aspect / height.
    f.rowScale[0] = kNearZ / (nearPlane * t);
    f.rowScale[1] = static_cast<float>(width) * aspect * kNearZ / (static_cast<float>(height) * nearPlane * t);
    f.rowScale[2] = kNearZ / nearPlane;
    for (float s : f.rowScale)
        if (!finite(s) || s == 0.0f) return false;
    if (!camera.viewTransform(f.view)) return false;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) f.view.m[r][c] *= f.rowScale[r];
    return f.view.finite();
}

// active_ lists the masked planes in kPlanes order, and mask & clipAll drops clipUnprojectable.
void Clipper::begin(const RenderFrame& frame, u32 mask) {
    frame_ = &frame;
    mask_ = mask & clipAll;
    activeCount_ = 0;
    for (u32 k = 0; k < 5; ++k)
        if (mask_ & kPlanes[k].bit) active_[activeCount_++] = k;
}

// Solves n · (t a + (1 - t) b) = d for t, the weight of a. A NaN or negative t becomes 0, which is
// b itself.
float Clipper::crossing(u32 plane, const RenderVertex& a, const RenderVertex& b) {
    const PlaneDef& p = kPlanes[plane];
    const float nb = dot(p, b);
    float t = (p.d - nb) / (dot(p, a) - nb);
    // Rounding (or a zero denominator) may put t outside the edge.
    if (!(t >= 0.0f)) t = 0.0f;
    if (t > 1.0f) t = 1.0f;
    return t;
}

// The new vertex is tested only against later planes, since both ends already passed the earlier
// ones. A full scratch or a failed projection drops the whole face.
const RenderVertex* Clipper::intersect(u32 index, const RenderVertex* a, const RenderVertex* b) {
    if (tempCount_ == kTemporaries) {
        dropped_ = true;
        return nullptr;
    }
    const u32 plane = active_[index];
    const float t = crossing(plane, *a, *b);
    const float s = 1.0f - t;
    RenderVertex& n = temps_[tempCount_++];
    n.x = t * a->x + s * b->x;
    n.y = t * a->y + s * b->y;
    n.z = t * a->z + s * b->z;
    n.u = t * a->u + s * b->u;
    n.v = t * a->v + s * b->v;
    u32 later = 0;
    for (u32 k = index + 1; k < activeCount_; ++k) later |= kPlanes[active_[k]].bit;
    n.outcode = outcodeOf(n.x, n.y, n.z, later);
    if (n.outcode == 0 && !projectVertex(n, *frame_)) dropped_ = true;
    return &n;
}

// Each vertex runs through the planes as a chain of stages. A stage first passes on the crossing
// point when the edge from its previous vertex changes side, then the vertex itself if it is
// inside. Past the last stage, vertices are collected.
void Clipper::feed(u32 index, const RenderVertex* v) {
    if (v == nullptr || dropped_) return;
    if (index == activeCount_) {
        if (outCount_ == kMaxOutput) {
            dropped_ = true;
            return;
        }
        out_[outCount_++] = v;
        return;
    }
    const u32 bit = kPlanes[active_[index]].bit;
    Plane& p = planes_[index];
    if (p.last != nullptr && ((p.last->outcode ^ v->outcode) & bit)) feed(index + 1, intersect(index, p.last, v));
    if (p.first == nullptr) p.first = v;
    p.last = v;
    if (!(v->outcode & bit)) feed(index + 1, v);
}

// Stages close in order, so the closing edge of one stage still flows through the later stages and
// is closed by them.
void Clipper::close() {
    for (u32 k = 0; k < activeCount_; ++k) {
        Plane& p = planes_[k];
        const u32 bit = kPlanes[active_[k]].bit;
        if (p.first && p.last && ((p.first->outcode ^ p.last->outcode) & bit))
            feed(k + 1, intersect(k, p.last, p.first));
        p.first = p.last = nullptr;
    }
}

// A triangle with one corner behind the near plane, clipped by that plane alone, comes out as 4
// vertices. Output pointers into the scratch last until the next call, and begin must come first.
u32 Clipper::clipTriangle(const RenderVertex* a, const RenderVertex* b, const RenderVertex* c) {
    outCount_ = 0;
    tempCount_ = 0;
    dropped_ = false;
    for (Plane& p : planes_) p.first = p.last = nullptr;
    feed(0, a);
    feed(0, b);
    feed(0, c);
    close();
    if (dropped_ || outCount_ < 3) return 0;
    return outCount_;
}

}  // namespace vela
