// Particle units: record, simulation, births and drawing.
#include "engine3d/particle_unit.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "engine3d/animation.h"
#include "engine3d/mesh.h"
#include "engine3d/particle_draw.h"
#include "engine3d/render_pipeline.h"
#include "engine3d/system.h"
#include "std/random.h"

namespace vela {

namespace {

// drag^n in single precision by squaring: the same bytes on every build,
// and the cost does not grow with the gap.
float powerOf(float base, i32 n) {
    // Square-and-multiply. For example, n = 5 (binary 101) multiplies in base and base⁴, giving
    // base⁵. Any n ≤ 0 gives 1.
    float result = 1.0f;
    while (n > 0) {
        if (n & 1) result *= base;
        base *= base;
        n >>= 1;
    }
    return result;
}

// Truncation toward zero, saturated to the 32-bit range; NaN gives 0.
i32 saturatingTrunc(float v) {
    // v == v is false only for NaN. 2147483648.0f is exactly 2³¹, so the bounds are exact.
    if (!(v == v)) return 0;
    if (v >= 2147483648.0f) return std::numeric_limits<i32>::max();
    if (v <= -2147483648.0f) return std::numeric_limits<i32>::min();
    return static_cast<i32>(v);
}

bool spriteMaterial(const Material* m) { return m != nullptr && (m->flags & Poly_Material::flagSprite); }

}  // namespace

// There are 256 entries, and each channel is (255 − i)·((255 − i)·d + i·s) >> 16. This blends
// diffuse toward specular while fading to black. For example, d = 255 gives 253 at i = 0, and
// every channel is 0 at i = 255.
void material_gradient(const Material& material, ARGB& list) {
    list.clear();
    for (u32 i = 0; i < 256; ++i) {
        u32 colour = 0;
        for (u32 shift = 0; shift < 24; shift += 8) {
            const u32 d = (material.diffuse >> shift) & 0xFF, s = (material.specular >> shift) & 0xFF;
            const u32 c = ((255 - i) * ((255 - i) * d + i * s)) >> 16;
            colour |= c << shift;
        }
        list.append(colour);
    }
}

// The fields follow the base object record in the same order that save writes them.
void Particle::load(SceneReader& in) {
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

bool Particle::save(SceneWriter& out) const {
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

void Particle::reset() {
    Object::reset();
    // The slot count is held to kMaxSlots and to what is left of the system's shared slot budget,
    // and the slots taken are added to that budget's count.
    u32 n = params.slotCount < kMaxSlots ? params.slotCount : kMaxSlots;
    if (System* s = animation ? animation->system : nullptr) {
        const u32 left = System::kMaxParticleSlots - s->particleSlots;
        if (n > left) n = left;
        s->particleSlots += n;
    }
    particles.resize(n);
    // Zeroed slots carry no alive bit, so every particle starts dead.
    if (n) std::memset(particles.at(1), 0, u64{n} * sizeof(ParticleRecord));

    System* s = animation ? animation->system : nullptr;
    particleMaterial = s ? s->findMaterial(params.materialId) : nullptr;
    // The glow uses the material of the mesh's first group. Either material is dropped unless it
    // has flagSprite.
    glowMaterial = mesh != nullptr && mesh->groups.count != 0 ? mesh->group(1).material : nullptr;
    if (!spriteMaterial(particleMaterial)) particleMaterial = nullptr;
    if (!spriteMaterial(glowMaterial)) glowMaterial = nullptr;
    glowGradient.clear();
    particleGradient.clear();
    if (glowMaterial) material_gradient(*glowMaterial, glowGradient);
    if (particleMaterial) material_gradient(*particleMaterial, particleGradient);
    nextSlot = 1;
    lastFrame = 0;
    elapsed = 0;
}

void Particle::setFrame(i32 t) {
    Object::setFrame(t);
    // Frames are unsigned in the animation and reach here as signed; the
    // gap is taken in 64 bits and saturated.
    const i64 gap = i64{t} - lastFrame;
    elapsed = gap <= 0 ? 0 : gap > std::numeric_limits<i32>::max() ? std::numeric_limits<i32>::max()
                                                                    : static_cast<i32>(gap);
    // Velocity is damped by drag raised to the number of frames that elapsed. With no elapsed
    // frames, the factor is 1.
    const float factor = elapsed == 0 ? 1.0f : powerOf(params.drag, elapsed);
    const float frames = static_cast<float>(elapsed);
    // A negative loss (negative decay) counts as none: life never grows.
    i32 loss = saturatingTrunc(params.decay * 65536.0f * frames);
    if (loss < 0) loss = 0;
    const float* gravity = animation ? animation->gravity : nullptr;
    // Without animation gravity, the pull is −1 per frame on y.
    const float pull[3] = {gravity ? gravity[0] * frames : 0.0f, gravity ? gravity[1] * frames : -frames,
                           gravity ? gravity[2] * frames : 0.0f};
    for (u32 i = 1; i <= particles.count; ++i) {
        ParticleRecord& p = slot(i);
        if (!(p.state & ParticleRecord::stateAlive)) continue;
        for (int k = 0; k < 3; ++k) {
            // Position advances with the old velocity; gravity and drag then change the velocity
            // for the next step.
            p.pos[k] = p.pos[k] + frames * p.vel[k];
            p.vel[k] = (p.vel[k] + pull[k]) * factor;
        }
        // life >= 0 and 0 <= loss: the difference fits.
        p.life -= loss;
        if (p.life < 0) p.state &= ~ParticleRecord::stateAlive;
    }
    lastFrame = t;
}

void Particle::endUpdate() {
    Object::endUpdate();
    giveBirth();
}

// Slots are reused in a ring from nextSlot, so a birth overwrites a slot whether or not its
// particle is alive.
void Particle::giveBirth() {
    const u32 n = particles.count;
    if (n == 0 || elapsed <= 0) return;
    const float direction[3] = {0.0f, 0.0f, -params.speed};
    // Particles are born at the world translation. They move along −z at params.speed times a
    // boost of 1 + random(100)·0.01, with each axis jittered by params.spread.
    const float origin[3] = {world.m[0][3], world.m[1][3], world.m[2][3]};
    // elapsed x rate in 64 bits, and never more births than slots.
    const u64 wanted = u64(u32(elapsed)) * params.rate;
    const u32 births = wanted < n ? static_cast<u32>(wanted) : n;
    for (u32 b = 0; b < births; ++b) {
        // The delay is min(random(elapsed), 2) frames.
        const u32 r = random(static_cast<u32>(elapsed));
        const float delay = r < 2 ? static_cast<float>(r) : 2.0f;
        const float boost = static_cast<float>(random(100)) * 0.01f + 1.0f;
        ParticleRecord& p = slot(nextSlot);
        p.state = ParticleRecord::stateAlive;
        for (int k = 0; k < 3; ++k) {
            const i32 jitter = 32 - static_cast<i32>(random(65));
            p.vel[k] = static_cast<float>(jitter) * params.spread + direction[k] * boost;
        }
        const float along = static_cast<float>(random(100)) * 0.01f;
        for (int k = 0; k < 3; ++k) p.pos[k] = along * direction[k] + origin[k] + delay * p.vel[k];
        p.life = kFullLife;
        nextSlot = nextSlot >= n ? 1 : nextSlot + 1;
    }
}

u32 Particle::aliveCount() const {
    u32 alive = 0;
    for (u32 i = 1; i <= particles.count; ++i) alive += slot(i).state & ParticleRecord::stateAlive;
    return alive;
}

bool spriteRect(const RenderFrame& f, float x, float y, float z, float rx, float ry, SpriteRect& out) {
    // The point must be in front of the camera, and the rectangle must overlap the region |x| < z,
    // |y| < z. Because every test is negated, NaN inputs fail too.
    if (!(z > 0.0f && x + rx > -z && y + ry > -z && x - rx < z && y - ry < z)) return false;
    // 1/z is the depth only from the near plane on.
    if (!(z >= kNearZ)) return false;
    // Perspective projection divides by z and scales to the screen about the frame centre.
    const float fx = (x - rx) / z * f.scaleX + static_cast<float>(f.centreX);
    const float fy = (y - ry) / z * f.scaleY + static_cast<float>(f.centreY);
    const float fw = 2.0f * rx / z * f.scaleX;
    const float fh = 2.0f * ry / z * f.scaleY;
    const float depth = 1.0f / z;
    // Only rectangles that fit 16.16 (with room for x + w) are drawn.
    constexpr float limit = 1073741824.0f;
    if (!(std::fabs(fx) < limit && std::fabs(fy) < limit && std::fabs(fw) < limit && std::fabs(fh) < limit))
        return false;
    // 4294967040 is the largest float below 2³², so the depth cast fits a u32.
    if (!(depth <= 4294967040.0f)) return false;
    out.x = static_cast<i32>(fx);
    out.y = static_cast<i32>(fy);
    out.w = static_cast<i32>(fw);
    out.h = static_cast<i32>(fh);
    out.depth = static_cast<u32>(depth);
    return true;
}

// For example, v = 0.5 gives 127.5 and returns 127.
u32 spriteLevel(float v) {
    const float l = v * 255.0f;
    if (!(l > 0.0f)) return 0;
    if (l >= 255.0f) return 255;
    return static_cast<u32>(l);
}

}  // namespace vela
