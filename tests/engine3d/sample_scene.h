// A small scene authored through the engine's own writing side: every
// record kind, tracks built from keys, two animations. Tests load it back;
// the fuzz target's seed corpus is written from it.
#pragma once

#include "engine3d/camera.h"
#include "engine3d/particle_unit.h"
#include "engine3d/system.h"

namespace vela::sample {

// Builds a key at frame with up to four values. Values not given are 0, so one-value tracks such
// as fov pass only a.
inline KF_Key key(i32 frame, float a, float b = 0, float c = 0, float d = 0) {
    KF_Key k;
    k.frame = frame;
    k.value[0] = a, k.value[1] = b, k.value[2] = c, k.value[3] = d;
    return k;
}

// loop is set first, the keys are added in the order given, and buildFromKeys then derives the
// track from them.
inline void keys(KF_Track& track, std::initializer_list<KF_Key> list, u8 loop = 0) {
    track.loop = loop;
    for (const KF_Key& k : list) track.addKey(k);
    track.buildFromKeys();
}

// parentId is stored only as an identifier here. The callers run linkUnits after all units are
// added, and the loaded scene then shows the parent as a unit.
template <typename T>
T* unit(Animation& a, u32 id, u32 parent) {
    auto* u = new T;
    u->id = id;
    u->parentId = parent;
    a.addUnit(u);
    return u;
}

// A cube of side 2 about the origin with texture coordinates, in two
// material groups (sides, then top and bottom).
inline Mesh* cube(System& s, u32 id, Material* sides, Material* caps) {
    Mesh* m = s.meshes.append(new Mesh);
    m->system = &s;
    m->id = id;
    m->meshFlags = Mesh::flagMapped;
    // Vertex i takes its corner from its bits: bit 0 gives x, bit 1 gives y and bit 2 gives z, and
    // u and v follow x and y. For example, i = 5 gives (1, -1, 1) with u = 65536 and v = 0.
    for (int i = 0; i < 8; ++i)
        m->addVertex(i & 1 ? 1.f : -1.f, i & 2 ? 1.f : -1.f, i & 4 ? 1.f : -1.f, i & 1 ? 65536.f : 0.f,
                     i & 2 ? 65536.f : 0.f);
    // Corners are 1-based, so loop index i is vertex i + 1. Each quad becomes two faces that share
    // its first corner, 12 faces in quad order.
    const u32 quads[6][4] = {{1, 2, 4, 3}, {5, 7, 8, 6}, {1, 5, 6, 2}, {3, 4, 8, 7}, {1, 3, 7, 5}, {2, 6, 8, 4}};
    for (const auto& q : quads) {
        m->addFace(q[0], q[1], q[2]);
        m->addFace(q[0], q[2], q[3]);
    }
    // Faces 1..8 come from the first four quads and faces 9..12 from the last two.
    m->addGroup(sides, 1, 8);
    m->addGroup(caps, 9, 4);
    return m;
}

inline void build(System& s) {
    // clear(false) adds no default material, so stone, glass and spark become materials 1, 2 and
    // 3.
    s.clear(false);
    auto* stone = new Material;
    s.addMaterial(stone, "stone");
    stone->flags = 0x80 | Poly_Material::flagTextured | Poly_Material::flagFiltered;
    stone->diffuse = 0x808080;
    // The texture takes a fresh identifier from nextId. The file name is registered under that
    // identifier, so nameOf finds it.
    stone->textureId = s.nextId++;
    s.registerName(System::kindTextureFile, "stone.gif", stone->textureId);
    auto* glass = new Material;
    s.addMaterial(glass, "glass");
    glass->flags = 0x80 | Poly_Material::flagTextured | Poly_Material::flagTranslucent;
    glass->transparency = 0.5f;
    // glass shares stone's texture identifier, and no second name is registered for it.
    glass->textureId = stone->textureId;
    auto* spark = new Material;
    s.addMaterial(spark, "spark");
    spark->flags = 0x80 | Poly_Material::flagTextured | Poly_Material::flagSprite;
    spark->diffuse = 0xFFC040;
    spark->specular = 0x200000;
    spark->textureId = s.nextId++;
    s.registerName(System::kindTextureFile, "glow.gif", spark->textureId);

    cube(s, 100, stone, glass);
    // Two vertices and a group of zero faces; the emitter below uses this mesh as meshId 101.
    Mesh* glow = s.meshes.append(new Mesh);
    glow->system = &s;
    glow->id = 101;
    glow->addVertex(0.5f, 0.5f, 0);
    glow->addVertex(-0.5f, -0.5f, 0);
    glow->addGroup(spark, 1, 0);

    // Animation 1: a turning cube with a child, a camera circling it, a
    // light ramp and an emitter.
    auto* a = s.animations.append(new Animation);
    a->system = &s;
    a->frameCount = 120;
    // Units are added in this order: plain, object, object, camera, light ramp, particle. The load
    // test checks their kinds by position.
    auto* pivot = unit<Unit>(*a, 10, 0);
    keys(pivot->positionTrack, {key(0, 0, 0, 0), key(120, 0, 5, 0)});
    auto* box = unit<Object>(*a, 11, 10);
    box->meshId = 100;
    keys(box->positionTrack, {key(0, -20, 0, 40), key(40, 0, 10, 30), key(80, 20, 0, 40), key(120, -20, 0, 40)});
    keys(box->rotationTrack, {key(0, 0.3f, 1, 0, 0), key(60, 3.14159265f, 0, 1, 0), key(120, 3.14159265f, 0, 1, 1)});
    keys(box->scaleTrack, {key(0, 1, 1, 1), key(60, 2, 1, 1), key(120, 1, 1, 1)});
    // moon's parent is box (11), whose parent in turn is pivot (10).
    auto* moon = unit<Object>(*a, 12, 11);
    moon->meshId = 100;
    moon->pivot[0] = 1.5f;
    keys(moon->positionTrack, {key(0, 4, 0, 0)});
    keys(moon->scaleTrack, {key(0, 0.3f, 0.3f, 0.3f)});
    keys(moon->hiddenTrack, {key(30, 0), key(50, 0)});
    auto* cam = unit<Camera>(*a, 13, 0);
    cam->targetId = 11;
    // The middle key carries tension, continuity and bias values other than the defaults, so the
    // written file holds them.
    KF_Key eased = key(60, -30, 20, -10);
    eased.tension = 0.5f, eased.continuity = -0.2f, eased.bias = 0.3f;
    keys(cam->positionTrack, {key(0, 0, 10, -30), eased, key(120, 30, 5, -10)});
    keys(cam->fovTrack, {key(0, 0.9f), key(120, 0.7f)});
    keys(cam->rollTrack, {key(0, 0), key(60, 0.2f), key(120, 0)});
    auto* ramp = unit<LightRamp>(*a, 14, 0);
    ramp->targetId = 11;
    ramp->rangeA = 10, ramp->rangeB = 50;
    keys(ramp->valueTrack, {key(0, 0), key(120, 1)});
    auto* emitter = unit<ParticleUnit>(*a, 15, 11);
    emitter->meshId = 101;
    emitter->params = {4, 64, 0.02f, 0.5f, 0.97f, 0.4f, 2.0f, spark->id};
    // Only the emitter and the box are classified; after loading they read render classes 16 and
    // 8.
    emitter->classify();
    box->classify();
    a->linkUnits();

    // Animation 2: seen from straight above, looping tracks.
    auto* b = s.animations.append(new Animation);
    b->system = &s;
    b->frameCount = 50;
    b->gravity[1] = -0.5f;
    auto* spin = unit<Object>(*b, 20, 0);
    spin->meshId = 100;
    // The final 1 sets loop on both of this unit's tracks.
    keys(spin->rotationTrack, {key(0, 0, 0, 1, 0), key(25, 3.14159265f, 0, 1, 0), key(50, 3.14159265f, 0, 1, 0)}, 1);
    keys(spin->positionTrack, {key(0, 0, 0, 0), key(25, 0, 2, 0), key(50, 0, 0, 0)}, 1);
    auto* top = unit<Camera>(*b, 21, 0);
    top->targetId = 20;
    keys(top->positionTrack, {key(0, 0, 40, 0)});
    b->linkUnits();
}

}  // namespace vela::sample
