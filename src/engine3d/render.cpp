// Animation::render: units brought to the frame, the camera's projection,
// then the passes in ascending render class. Objects are culled by their
// bounding sphere, transformed once into the vertex pool, and their faces
// drawn whole, clipped or not at all; particle units draw themselves.
#include <cmath>

#include "engine3d/animation.h"
#include "engine3d/camera.h"
#include "engine3d/mesh.h"
#include "engine3d/particle_unit.h"
#include "engine3d/poly_image.h"
#include "engine3d/render_pipeline.h"
#include "engine3d/system.h"

namespace vela {

namespace {

// The side planes x = ±z and y = ±z lie at 45 degrees, so a centre's offset across one of them is
// √2 times its distance from it, and r2 scales the radius to match.
constexpr float kRoot2 = 1.41421356f;

// Vertices go into the system's vertex pool at the mesh's own indices, so an object whose mesh has
// more vertices than the pool is skipped.
void drawObject(Object& o, const RenderFrame& f, System& s, PolyImage& target, Clipper& clipper) {
    const Mesh* mesh = o.mesh;
    if (mesh == nullptr || !o.worldUsable) return;
    const u32 count = mesh->vertices.count;
    if (count > s.vertexPool.count) return;

    Affine34 m;
    multiply(m, f.view, o.world);
    // The square root of the summed squares of the 3x3 part is at least the transform's largest
    // stretch, so r bounds the transformed mesh; a uniform scale s gives radius * s * √3.
    float squares = 0.0f;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) squares += m.m[r][c] * m.m[r][c];
    const float r = mesh->radius * std::sqrt(squares);
    const float r2 = r * kRoot2;
    const float cx = m.m[0][3], cy = m.m[1][3], cz = m.m[2][3];
    // A transform that overflowed gives no usable sphere: nothing to draw.
    if (!m.finite() || !std::isfinite(r2)) return;
    // A sphere wholly beyond any one plane is culled. Each plane it touches joins the mask, and
    // only those planes are tested and clipped per vertex. A sphere inside them all gives mask 0,
    // so every face is drawn unclipped.
    if (cz + r <= kNearZ || cx - r2 >= cz || cx + r2 <= -cz || cy - r2 >= cz || cy + r2 <= -cz) return;
    u32 mask = 0;
    if (cz - r <= kNearZ) mask |= clipNear;
    if (cx + r2 >= cz) mask |= clipRight;
    if (cx - r2 <= -cz) mask |= clipLeft;
    if (cy + r2 >= cz) mask |= clipBelow;
    if (cy - r2 <= -cz) mask |= clipAbove;

    // Pool records are 1-based, matching mesh vertex numbers and face corner indices.
    for (u32 k = 1; k <= count; ++k) {
        const MeshVertex& mv = mesh->vertex(k);
        RenderVertex& v = s.poolRecord(k);
        const Vec3 p = transformPoint(m, {mv.x, mv.y, mv.z});
        v.x = p.x;
        v.y = p.y;
        v.z = p.z;
        v.u = mv.u;
        v.v = mv.v;
        v.outcode = outcodeOf(p.x, p.y, p.z, mask);
        // Only vertices inside every tested plane are projected here; the clipper projects the
        // points it makes.
        if (v.outcode == 0 && !projectVertex(v, f)) v.outcode = clipUnprojectable;
    }

    clipper.begin(f, mask);
    for (u32 g = 1; g <= mesh->groups.count; ++g) {
        const MaterialGroup& group = mesh->group(g);
        if (group.material == nullptr) continue;
        // The material is selected even for sprite groups, whose faces are then not drawn here.
        target.setMaterial(group.material);
        if (group.material->flags & Poly_Material::flagSprite) continue;
        const u32 end = group.firstFace + group.faceCount;
        for (u32 i = group.firstFace; i < end; ++i) {
            const Face& face = mesh->face(i);
            const RenderVertex* a = &s.poolRecord(face.corner[0]);
            const RenderVertex* b = &s.poolRecord(face.corner[1]);
            const RenderVertex* c = &s.poolRecord(face.corner[2]);
            const u32 any = a->outcode | b->outcode | c->outcode;
            if (any == 0) {
                drawTriangle(*a, *b, *c);
                continue;
            }
            // A face is dropped if any corner failed to project or all corners fail a common
            // plane. Otherwise the clipper's polygon is drawn as a fan.
            if ((any & clipUnprojectable) || (a->outcode & b->outcode & c->outcode)) continue;
            const u32 n = clipper.clipTriangle(a, b, c);
            if (n >= 3) drawPolygon(clipper.output(), n);
        }
    }
}

}  // namespace

// The frame index is held at the last frame. Root units are updated before the frame is set up, so
// they update even when setUpFrame fails.
void Animation::render(u32 frameNumber) {
    frame = frameNumber >= frameCount ? frameCount - 1 : frameNumber;
    PolyImage* target = system ? system->target : nullptr;
    if (camera == nullptr || target == nullptr || firstRoot == nullptr) return;
    for (Unit* u = firstRoot; u != nullptr; u = u->nextSibling) u->update();

    RenderFrame f;
    if (!setUpFrame(f, *camera, target->width(), target->height(), target->info.aspect, nearPlane)) return;

    // One clipper serves every animation, and its output stays valid only until its next
    // clipTriangle.
    static Clipper clipper;  // 1 KB of scratch, kept between renders
    const u32 n = units.count();
    // Each sweep draws the visible units of class pass in unit order and finds the smallest class
    // above it, hidden units included: classes {0, 3, 3, 7} give passes 0, 3 and 7.
    u32 pass = 0;
    for (;;) {
        bool more = false;
        u32 next = 0;
        for (u32 i = 1; i <= n; ++i) {
            Unit* u = units[i];
            if (u->renderClass == pass && u->hidden == 0) {
                if (u->classKind() == kindObject) {
                    drawObject(*static_cast<Object*>(u), f, *system, *target, clipper);
                } else if (u->classKind() == kindParticle) {
                    // Particles get the view and world transforms combined and draw themselves.
                    Affine34 combined;
                    multiply(combined, f.view, u->world);
                    static_cast<Particle*>(u)->draw(f, combined);
                }
            }
            if (u->renderClass > pass && (!more || u->renderClass < next)) {
                next = u->renderClass;
                more = true;
            }
        }
        if (!more) break;
        pass = next;
    }
}

}  // namespace vela
