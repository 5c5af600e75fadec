// Particle units: an Object that emits glowing sprites. Each frame step it
// moves and ages the living particles and gives birth to new ones at its
// own position; a render draws a glow sprite at the emitter and a sprite per
// living particle, coloured from gradients built from its materials.
//
// Emission draws from the shared generator `random` in a fixed order, so a
// given generator state always gives the same particles. Within one update
// of the hierarchy, an emitter's children step and give birth before the
// emitter does (births happen after the subtree is updated), and root
// subtrees go in root-list order.
//
// Limits that keep damaged files harmless: at most kMaxSlots slots per
// emitter and System::kMaxParticleSlots per scene, births
// per step never exceed the slots, frame gaps of any size, a negative loss
// of life counts as none, and every float-to-integer step of drawing is
// defined for huge and NaN values.
#pragma once

#include "engine3d/unit.h"
#include "image/imagedef.h"

namespace vela {

class Material;
struct RenderFrame;

struct ParticleParams {
    static constexpr u32 kRecordSize = 32;

    u32 rate = 0;       // particles born per frame
    u32 slotCount = 0;  // particle slots
    float spread = 0;   // random part of a new velocity, per component
    float speed = 0;    // emission speed along -z
    float drag = 0;     // velocity factor per frame
    float size = 0;     // half width and height of a sprite
    float decay = 0;    // life lost per frame (life starts at 255)
    u32 materialId = 0;
};

// One slot, 32 bytes.
struct ParticleRecord {
    static constexpr u32 stateAlive = 0x01;

    u32 state = 0;
    i32 life = 0;  // 16.16; 255.0 at birth
    float pos[3] = {0, 0, 0};
    float vel[3] = {0, 0, 0};
};
static_assert(sizeof(ParticleRecord) == 32, "particle slots are 32 bytes");

// Fills `list` with 256 colours running from about the diffuse colour
// toward the specular one and, at the same time, to black.
void material_gradient(const Material& material, ARGB& list);

class Particle : public Object {
public:
    // 2 MB of slots per emitter (and at most System::kMaxParticleSlots
    // for all emitters of a scene); a file may ask for any 32-bit count.
    static constexpr u32 kMaxSlots = 65536;
    static constexpr i32 kFullLife = 0xFF0000;

    ParticleParams params;
    RecArray particles{sizeof(ParticleRecord), 0, 0};
    Material* glowMaterial = nullptr;
    Material* particleMaterial = nullptr;
    u32 nextSlot = 1;
    i32 lastFrame = 0;
    i32 elapsed = 0;
    ARGB glowGradient;
    ARGB particleGradient;

    Particle() { flags = kindParticle; }
    u32 classKind() const override { return kindParticle; }

    // slot 1: the Object's record, then the 32-byte parameter record.
    void load(SceneReader& in) override;
    // slot 2
    bool save(SceneWriter& out) const override;
    // slot 3
    void classify() override { renderClass = 16; }
    // slot 4: called by Animation::prepare: all slots dead, materials and
    // gradients resolved.
    void reset() override;
    // slot 5: moves and ages the living particles by the frames since the
    // previous step (none when the frame went back).
    void setFrame(i32 frame) override;
    // After the subtree is updated: births at the emitter's world position.
    void endUpdate() override;

    // Called by the render pipeline in the unit's pass: `combined` is
    // view * world of this unit.
    void draw(const RenderFrame& frame, const Affine34& combined);

    u32 slots() const { return particles.count; }
    ParticleRecord& slot(u32 i) const { return *particles.as<ParticleRecord>(i); }
    u32 aliveCount() const;

private:
    void giveBirth();
};

// The scene file's name for the class.
using ParticleUnit = Particle;

}  // namespace vela
