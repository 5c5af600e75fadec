// The material record of the scene file.
#include "engine3d/material.h"

namespace vela {

void Material::load(SceneReader& in) {
    flags = in.u32v();
    id = in.u32v();
    ambient = in.u32v();
    diffuse = in.u32v();
    specular = in.u32v();
    selfIllumination = in.f32();
    shininess = in.f32();
    shininessStrength = in.f32();
    transparency = in.f32();
    textureAmount = in.f32();
    textureId = in.u32v();
    flags &= ~flagPrepared;
}

void Material::save(SceneWriter& out) const {
    out.u32v(flags);
    out.u32v(id);
    out.u32v(ambient);
    out.u32v(diffuse);
    out.u32v(specular);
    out.f32(selfIllumination);
    out.f32(shininess);
    out.f32(shininessStrength);
    out.f32(transparency);
    out.f32(textureAmount);
    out.u32v(textureId);
}

}  // namespace vela
