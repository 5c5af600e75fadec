// Particle units' drawing: the glow at the emitter and a sprite per
// living particle, through the rasteriser's sprite routine.
#include <cmath>

#include "engine3d/animation.h"
#include "engine3d/mesh.h"
#include "engine3d/particle_draw.h"
#include "engine3d/particle_unit.h"
#include "engine3d/poly_image.h"
#include "engine3d/render_pipeline.h"
#include "engine3d/system.h"

namespace vela {

// A sprite texture is only drawn when it is of kind 1, has 8 bits per pixel, and has non-zero
// sides.
bool spriteTextureUsable(const Poly_Material& m) {
    return m.texture != nullptr && m.texture->kind() == 1 && m.texture->info.bitsPerPixel == 8 &&
           m.texture->width() != 0 && m.texture->height() != 0;
}

// The glow is placed at the translation column of combined and sized by the mesh radius. Particles
// are placed by transforming their stored positions with the frame's view, and sized by
// params.size.
void Particle::draw(const RenderFrame& f, const Affine34& combined) {
    if (mesh == nullptr) return;
    System* s = animation ? animation->system : nullptr;
    PolyImage* target = s ? s->target : nullptr;
    if (target == nullptr) return;

    if (glowMaterial) {
        const float x = combined.m[0][3], y = combined.m[1][3], z = combined.m[2][3];
        const float rx = mesh->radius * f.rowScale[0], ry = mesh->radius * f.rowScale[1];
        SpriteRect r;
        if (spriteRect(f, x, y, z, rx, ry, r)) {
            // Materials are prepared lazily, on the first draw that needs them.
            if (!(glowMaterial->flags & Poly_Material::flagPrepared)) glowMaterial->prepare(target);
            // A sprite material without its picture draws nothing.
            if (spriteTextureUsable(*glowMaterial)) {
                setSpriteTexture(glowMaterial, glowGradient);
                drawSprite(r.x, r.y, r.w, r.h, static_cast<i32>(spriteLevel(scale[0])), r.depth);
            }
        }
    }

    if (particles.count == 0 || particleMaterial == nullptr) return;
    const float rx = params.size * f.rowScale[0], ry = params.size * f.rowScale[1];
    if (!(particleMaterial->flags & Poly_Material::flagPrepared)) particleMaterial->prepare(target);
    if (!spriteTextureUsable(*particleMaterial)) return;
    setSpriteTexture(particleMaterial, particleGradient);
    const Affine34& v = f.view;
    for (u32 i = 1; i <= particles.count; ++i) {
        const ParticleRecord& p = slot(i);
        if (!(p.state & ParticleRecord::stateAlive)) continue;
        const Vec3 c = transformPoint(v, {p.pos[0], p.pos[1], p.pos[2]});
        SpriteRect r;
        if (!spriteRect(f, c.x, c.y, c.z, rx, ry, r)) continue;
        // life is 16.16, so its integer part, clamped to 0..255, is the sprite level. For example,
        // life 0x00800000 gives level 128.
        const i32 level = p.life >> 16;
        drawSprite(r.x, r.y, r.w, r.h, level < 0 ? 0 : level > 255 ? 255 : level, r.depth);
    }
}

}  // namespace vela
