// The particle unit as the scene file stores it: an Object followed by the
// 32-byte emitter parameter record. The emitter's simulation and drawing
// live with the effects and derive from this class (see setParticleFactory).
#pragma once

#include "engine3d/unit.h"

namespace vela {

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

class ParticleUnit : public Object {
public:
    ParticleParams params;

    ParticleUnit() { flags = kindParticle; }
    u32 classKind() const override { return kindParticle; }

    void load(SceneReader& in) override;
    bool save(SceneWriter& out) const override;
    void classify() override { renderClass = 16; }
};

}  // namespace vela
