// The particle unit's record.
#include "engine3d/particle_unit.h"

namespace vela {

void ParticleUnit::load(SceneReader& in) {
    Object::load(in);
    params.rate = in.u32v();
    params.slotCount = in.u32v();
    params.spread = in.f32();
    params.speed = in.f32();
    params.drag = in.f32();
    params.size = in.f32();
    params.decay = in.f32();
    params.materialId = in.u32v();
}

bool ParticleUnit::save(SceneWriter& out) const {
    if (!Object::save(out)) return false;
    out.u32v(params.rate);
    out.u32v(params.slotCount);
    out.f32(params.spread);
    out.f32(params.speed);
    out.f32(params.drag);
    out.f32(params.size);
    out.f32(params.decay);
    out.u32v(params.materialId);
    return true;
}

}  // namespace vela
