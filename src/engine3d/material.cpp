// The material record of the scene file and its preparation for a target.
#include "engine3d/material.h"

#include "engine3d/poly_image.h"
#include "engine3d/system.h"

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

u8 alphaOf(float transparency) {
    // The record holds 0 to 1; anything else (NaN included) is held to it
    // before the conversion, which would otherwise be undefined.
    if (!(transparency > 0.0f)) return 0;
    if (transparency >= 1.0f) return 255;
    return static_cast<u8>(static_cast<u32>(transparency * 255.0f) & 0xFF);
}

void Material::prepare(PolyImage* target) {
    flags |= flagPrepared;
    if (system == nullptr || system->target == nullptr) return;
    (void)target;  // the system's target: the same image in this program
    // Sprite masks are 8-bit; every surface texture is read by the fill
    // modes as 32-bit texels, whatever the shade bits say.
    const i32 format = (flags & flagSprite) ? static_cast<i32>(InvGrey8) : static_cast<i32>(Bgrx32);
    texture = nullptr;
    if (flags & flagTextured) texture = system->materialManager.get(textureId, format);
    alpha = alphaOf(transparency);
}

}  // namespace vela
