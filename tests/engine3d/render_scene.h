// Small scenes for rendering, made in code: a camera looking at the origin
// from -z and objects placing flat squares or a torus with plain-coloured
// materials. Shared by the render tests and the benchmarks.
#pragma once

#include <cmath>

#include "engine3d/camera.h"
#include "engine3d/particle_unit.h"
#include "engine3d/poly_image.h"
#include "engine3d/sample_scene.h"
#include "engine3d/system.h"

namespace vela::stage {

// A square of side 2 in the z = 0 plane, facing the camera at -z: corners
// run so that the rasteriser draws the face.
inline Mesh* square(System& s, u32 id, Material* m) {
    Mesh* mesh = s.meshes.append(new Mesh);
    mesh->system = &s;
    mesh->id = id;
    mesh->meshFlags = Mesh::flagMapped;
    mesh->addVertex(-1, -1, 0, 0, 0);
    mesh->addVertex(1, -1, 0, 65535, 0);
    mesh->addVertex(1, 1, 0, 65535, 65535);
    mesh->addVertex(-1, 1, 0, 0, 65535);
    mesh->addFace(1, 2, 3);
    mesh->addFace(1, 3, 4);
    mesh->addGroup(m, 1, 2);
    return mesh;
}

// A torus about the y axis: `rings` x `sides` quads as triangles.
inline Mesh* torus(System& s, u32 id, Material* m, float major, float minor, u32 rings, u32 sides) {
    Mesh* mesh = s.meshes.append(new Mesh);
    mesh->system = &s;
    mesh->id = id;
    mesh->meshFlags = Mesh::flagMapped;
    const float tau = 6.2831853f;
    for (u32 i = 0; i < rings; ++i)
        for (u32 j = 0; j < sides; ++j) {
            const float a = tau * static_cast<float>(i) / static_cast<float>(rings);
            const float b = tau * static_cast<float>(j) / static_cast<float>(sides);
            const float r = major + minor * std::cos(b);
            mesh->addVertex(r * std::cos(a), minor * std::sin(b), r * std::sin(a),
                            65536.0f * 4 * static_cast<float>(i) / static_cast<float>(rings),
                            65536.0f * static_cast<float>(j) / static_cast<float>(sides));
        }
    auto at = [&](u32 i, u32 j) { return (i % rings) * sides + (j % sides) + 1; };
    for (u32 i = 0; i < rings; ++i)
        for (u32 j = 0; j < sides; ++j) {
            // Outward faces run counter-clockwise seen from outside.
            mesh->addFace(at(i, j), at(i + 1, j + 1), at(i + 1, j));
            mesh->addFace(at(i, j), at(i, j + 1), at(i + 1, j + 1));
        }
    mesh->addGroup(m, 1, mesh->faces.count);
    return mesh;
}

inline Material* colour(System& s, const char* name, u32 rgb, u32 flags = 0x80) {
    auto* m = new Material;
    s.addMaterial(m, name);
    m->flags = flags;
    m->diffuse = rgb;
    return m;
}

// The scene's one animation with a camera at (0, 0, -distance) looking at a
// plain unit at the origin.
struct Stage {
    System s;
    Animation* a = nullptr;
    Camera* cam = nullptr;
    PolyImage target;

    explicit Stage(float distance = 10.0f, u32 width = 320, u32 height = 240) {
        s.clear(false);
        a = s.animations.append(new Animation);
        a->system = &s;
        a->frameCount = 100;
        auto* look = sample::unit<Unit>(*a, 1, 0);
        (void)look;
        cam = sample::unit<Camera>(*a, 2, 0);
        cam->targetId = 1;
        sample::keys(cam->positionTrack, {sample::key(0, 0, 0, -distance)});
        target.create(Point(static_cast<i32>(width), static_cast<i32>(height)), Bgrx32, 0, nullptr, 0);
        target.useAsTarget();
    }
    template <typename T = Object>
    T* place(u32 id, u32 meshId, float x = 0, float y = 0, float z = 0) {
        T* o = sample::unit<T>(*a, id, 0);
        o->meshId = meshId;
        sample::keys(o->positionTrack, {sample::key(0, x, y, z)});
        return o;
    }
    // Link, prepare and pick the camera as the driver does.
    void ready() {
        a->linkUnits();
        s.setTarget(&target);
        s.prepare();
        a->camera = a->lastCamera();
    }
    void frame(u32 f) {
        target.beginFrame();
        a->render(f);
        target.finishFrame();
    }
    u32 pixel(u32 x, u32 y) { return target.pixelRow(y)[x] & 0xFFFFFF; }
};

}  // namespace vela::stage
