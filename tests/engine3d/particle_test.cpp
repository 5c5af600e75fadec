// Particle units: gradients, reset, the frame step, births and the order of
// the random draws, and the limits that keep damaged parameters harmless.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "engine3d/particle_draw.h"
#include "engine3d/particle_unit.h"
#include "engine3d/render_pipeline.h"
#include "engine3d/sample_scene.h"
#include "std/random.h"

namespace vela {
namespace {

// An emitter (and optionally a child emitter) in a scene of its own, with a
// sprite material for the particles.
struct Emitters {
    System s;
    Animation* a;
    Material* spark;
    Particle* p;

    // Clears the system and adds a white sprite material. It builds one 1000-frame animation with
    // root emitter id 1. materialId is always overwritten with the sprite material's id.
    explicit Emitters(ParticleParams params) {
        s.clear(false);
        spark = new Material;
        s.addMaterial(spark, "spark");
        spark->flags = 0x80 | Poly_Material::flagSprite;
        spark->diffuse = 0xFFFFFF;
        a = s.animations.append(new Animation);
        a->system = &s;
        a->frameCount = 1000;
        p = sample::unit<Particle>(*a, 1, 0);
        params.materialId = spark->id;
        p->params = params;
    }
    // Adds emitter id 2 under unit 1, using the same sprite material.
    Particle* child(ParticleParams params) {
        auto* c = sample::unit<Particle>(*a, 2, 1);
        params.materialId = spark->id;
        c->params = params;
        return c;
    }
    // Units are linked before the system prepare, which is what resolves materials and hands out
    // slots.
    void prepare() {
        a->linkUnits();
        s.prepare();
    }
    // Frames are absolute: step(4) after step(1) covers three frames.
    void step(u32 frame) { a->updateUnits(frame); }
};

ParticleParams basic(u32 rate, u32 slots) {
    ParticleParams q;
    q.rate = rate;
    q.slotCount = slots;
    q.spread = 0.01f;
    q.speed = 0.5f;
    q.drag = 1.0f;
    q.size = 0.5f;
    q.decay = 1.0f;
    return q;
}

// The gradient has 256 entries indexed from 1, so g[1] is entry 0. White to black gives 0xFDFDFD
// at entry 0, 0x3E3E3E at entry 128 and 0 at entry 255. With blue diffuse and red specular, only
// the blue byte is set at entry 0.
TEST(Particle, GradientRunsFromDiffuseToBlack) {
    Material m;
    m.diffuse = 0xFFFFFF;
    m.specular = 0;
    ARGB g;
    material_gradient(m, g);
    ASSERT_EQ(g.count, 256u);
    EXPECT_EQ(g[1], 0x00FDFDFDu);    // entry 0
    EXPECT_EQ(g[129], 0x003E3E3Eu);  // entry 128
    EXPECT_EQ(g[256], 0u);           // entry 255
    m.diffuse = 0x0000FF;
    m.specular = 0xFF0000;
    material_gradient(m, g);
    EXPECT_EQ(g[1], 0x000000FDu);  // each byte on its own
}

// A slot count of 0xFFFFFFFF is capped at kMaxSlots. Clearing the sprite flag and preparing again
// leaves the emitter with no particle material.
TEST(Particle, ResetResolvesMaterialsAndCapsSlots) {
    Emitters e(basic(1, 0xFFFFFFFFu));
    e.prepare();
    EXPECT_EQ(e.p->slots(), Particle::kMaxSlots);
    EXPECT_EQ(e.p->aliveCount(), 0u);
    EXPECT_EQ(e.p->particleMaterial, e.spark);
    EXPECT_EQ(e.p->glowMaterial, nullptr);  // no mesh
    EXPECT_EQ(e.p->particleGradient.count, 256u);

    e.spark->flags &= ~Poly_Material::flagSprite;  // not a sprite material: none
    e.s.prepare();
    EXPECT_EQ(e.p->particleMaterial, nullptr);
}

// Seventeen emitters each ask for the maximum. Together they receive exactly the scene budget, the
// last gets nothing, and a second prepare hands out the same amounts again instead of drawing from
// a spent budget.
TEST(Particle, AllEmittersOfASceneShareOneSlotBudget) {
    Emitters e(basic(1, 0xFFFFFFFFu));
    std::vector<Particle*> more;
    for (u32 i = 0; i < 16; ++i) {
        more.push_back(sample::unit<Particle>(*e.a, 100 + i, 0));
        more.back()->params = basic(1, 0xFFFFFFFFu);
    }
    e.prepare();
    u32 total = e.p->slots();
    for (Particle* p : more) total += p->slots();
    EXPECT_EQ(total, System::kMaxParticleSlots);
    EXPECT_EQ(more.back()->slots(), 0u);  // the seventeenth gets nothing
    e.s.prepare();                         // a second prepare hands out the same
    EXPECT_EQ(e.p->slots(), Particle::kMaxSlots);
    EXPECT_EQ(more.back()->slots(), 0u);
}

// No slots means no random draws at all: the seed stays 1234 across both steps.
TEST(Particle, NoSlotsMeansNoBirthsAndNoDraws) {
    Emitters e(basic(5, 0));
    e.prepare();
    randomSeed() = 1234;
    e.step(1);
    e.step(9);
    EXPECT_EQ(randomSeed(), 1234u);
    EXPECT_EQ(e.p->slots(), 0u);
}

// Replays one birth's draws from a seed, in the defined order.
struct Birth {
    u32 delay, boost, jitter[3], along;
};
// Six draws per birth in this order: delay, boost, three jitters, then the position along the
// axis.
Birth drawBirth(u32 elapsed) {
    Birth b;
    b.delay = random(elapsed);
    b.boost = random(100);
    for (u32& j : b.jitter) j = random(65);
    b.along = random(100);
    return b;
}

// Rate 10 into 4 slots fills all four and wraps nextSlot back to 1. Replaying four births from
// seed 77 reaches the emitter's final seed, so the surplus births made no draws.
TEST(Particle, MoreBirthsThanSlotsFillEverySlotOnce) {
    Emitters e(basic(10, 4));
    e.prepare();
    randomSeed() = 77;
    e.step(1);
    EXPECT_EQ(e.p->aliveCount(), 4u);
    EXPECT_EQ(e.p->nextSlot, 1u);
    u32 seed = 77;
    std::swap(seed, randomSeed());
    for (int i = 0; i < 4; ++i) drawBirth(1);
    EXPECT_EQ(randomSeed(), seed) << "four births, six draws each";
}

// random(1) yields a delay of 0. The velocity is -speed * (1 + boost / 100); for example, boost 40
// gives -0.7. z starts at 5 - 0.5 * along / 100.
TEST(Particle, FirstFrameBirthHasNoDelayAndStartsOnTheAxis) {
    ParticleParams q = basic(1, 8);
    q.spread = 0;
    Emitters e(q);
    sample::keys(e.p->positionTrack, {sample::key(0, 3, 4, 5)});
    e.prepare();
    randomSeed() = 5;
    e.step(1);
    randomSeed() = 5;
    const Birth b = drawBirth(1);
    EXPECT_EQ(b.delay, 0u);
    const ParticleRecord& r = e.p->slot(1);
    EXPECT_EQ(r.state, ParticleRecord::stateAlive);
    EXPECT_EQ(r.life, 0xFF0000);
    const float boost = static_cast<float>(b.boost) * 0.01f + 1.0f;
    EXPECT_FLOAT_EQ(r.vel[2], -0.5f * boost);
    EXPECT_FLOAT_EQ(r.pos[0], 3.0f);
    EXPECT_FLOAT_EQ(r.pos[1], 4.0f);
    EXPECT_FLOAT_EQ(r.pos[2], static_cast<float>(b.along) * 0.01f * -0.5f + 5.0f);
}

// Seeds are tried until the first draw over 50 frames exceeds 2. The particle's z then includes
// exactly 2 * vz, showing the delay is capped at two frames.
TEST(Particle, DelayIsTheDrawCappedAtTwoFrames) {
    ParticleParams q = basic(1, 8);
    q.spread = 0;
    Emitters e(q);
    e.prepare();
    e.step(0);
    // Find a seed whose first draw over 50 frames is above 2.
    u32 seed = 1;
    for (;; ++seed) {
        randomSeed() = seed;
        if (random(50) > 2) break;
    }
    randomSeed() = seed;
    e.step(50);  // births happen after the step, so nothing has moved yet
    randomSeed() = seed;
    const Birth b = drawBirth(50);
    const ParticleRecord& r = e.p->slot(1);
    const float boost = static_cast<float>(b.boost) * 0.01f + 1.0f;
    const float vz = -0.5f * boost;
    EXPECT_FLOAT_EQ(r.pos[2], static_cast<float>(b.along) * 0.01f * -0.5f + 0.0f + 2.0f * vz);
}

// Life starts at 0xFF0000 and loses 65536 per frame at decay 1, reaching 0 at frame 256 while the
// particle still counts as alive. It dies on the following step.
TEST(Particle, LifeRunsOutAfter256Frames) {
    Emitters e(basic(1, 1));
    e.prepare();
    e.step(1);
    ASSERT_EQ(e.p->aliveCount(), 1u);
    e.p->params.rate = 0;  // no more births
    for (u32 f = 2; f <= 256; ++f) e.step(f);
    EXPECT_EQ(e.p->slot(1).life, 0);
    EXPECT_EQ(e.p->aliveCount(), 1u);
    e.step(257);
    EXPECT_EQ(e.p->aliveCount(), 0u);
}

// Over three frames, z moves by 3 * vz using the undamped velocity. y velocity gains -3 and is
// then scaled by 0.5^3 = 0.125. Stepping back to an earlier frame sets elapsed to 0 and moves
// nothing.
TEST(Particle, AStepOfManyFramesMovesAndDampsInOneGo) {
    ParticleParams q = basic(1, 1);
    q.drag = 0.5f;
    q.decay = 0;
    Emitters e(q);
    e.prepare();
    e.step(1);
    e.p->params.rate = 0;
    ParticleRecord before = e.p->slot(1);
    e.step(4);  // three frames
    const ParticleRecord& r = e.p->slot(1);
    EXPECT_FLOAT_EQ(r.pos[2], before.pos[2] + 3.0f * before.vel[2]);
    EXPECT_FLOAT_EQ(r.vel[1], (before.vel[1] + -3.0f) * 0.125f);
    // Going back moves nothing.
    before = r;
    e.step(2);
    EXPECT_EQ(e.p->elapsed, 0);
    EXPECT_EQ(e.p->slot(1).pos[2], before.pos[2]);
}

// The child draws first: the first replayed birth matches the child's x velocity of (32 - jitter)
// * spread, and the second matches the parent's.
TEST(Particle, ChildEmittersGiveBirthBeforeTheirParent) {
    ParticleParams q = basic(1, 4);
    q.spread = 1.0f;
    Emitters e(q);
    Particle* c = e.child(q);
    e.prepare();
    randomSeed() = 99;
    e.step(1);
    randomSeed() = 99;
    const Birth first = drawBirth(1), second = drawBirth(1);
    auto vx = [](const Birth& b) { return static_cast<float>(32 - static_cast<i32>(b.jitter[0])) * 1.0f; };
    EXPECT_FLOAT_EQ(c->slot(1).vel[0], vx(first));
    EXPECT_FLOAT_EQ(e.p->slot(1).vel[0], vx(second));
}

// Unit 3 was linked last and so heads the root list. It consumes the first birth's draws.
TEST(Particle, RootsGiveBirthInRootListOrder) {
    ParticleParams q = basic(1, 4);
    q.spread = 1.0f;
    Emitters e(q);
    auto* other = sample::unit<Particle>(*e.a, 3, 0);
    other->params = q;
    e.prepare();  // linking pushes each root at the head: 3 comes first
    ASSERT_EQ(e.a->firstRoot, other);
    randomSeed() = 4;
    e.step(1);
    randomSeed() = 4;
    const Birth first = drawBirth(1), second = drawBirth(1);
    EXPECT_FLOAT_EQ(other->slot(1).vel[0], static_cast<float>(32 - static_cast<i32>(first.jitter[0])));
    EXPECT_FLOAT_EQ(e.p->slot(1).vel[0], static_cast<float>(32 - static_cast<i32>(second.jitter[0])));
}

// Each case checks slot 1 one frame after the first birth, with births stopped. A negative or NaN
// decay leaves life at 0xFF0000, a huge decay kills the particle, and a maximal rate still loses
// only 65536 per frame.
TEST(Particle, DamagedParametersStayWithinBounds) {
    struct Case {
        const char* what;
        float decay;
        u32 rate;
        i32 lifeAfter;  // of the first particle, -1: dead
    };
    const Case cases[] = {
        {"negative decay loses nothing", -5.0f, 1, 0xFF0000},
        {"huge decay kills", 1e30f, 1, -1},
        {"NaN decay loses nothing", std::numeric_limits<float>::quiet_NaN(), 1, 0xFF0000},
        {"any rate gives at most the slots", 1.0f, 0xFFFFFFFFu, 0xFF0000 - 65536},
    };
    for (const Case& c : cases) {
        ParticleParams q = basic(c.rate, 3);
        q.decay = c.decay;
        Emitters e(q);
        e.prepare();
        e.step(1);
        e.p->params.rate = 0;
        e.step(2);
        if (c.lifeAfter < 0)
            EXPECT_EQ(e.p->aliveCount(), 0u) << c.what;
        else
            EXPECT_EQ(e.p->slot(1).life, c.lifeAfter) << c.what;
    }
}

// 0x80000005 read as a signed frame is negative, so no step happens. Moving from there to 5
// saturates the gap at INT_MAX, and 1000 * gap births still fill only 16 slots. The jump from
// INT_MIN to INT_MAX saturates the same way.
TEST(Particle, FramesBeyondTheSignedRangeDoNotOverflow) {
    Emitters e(basic(1000, 16));
    e.a->frameCount = 0xFFFFFFFFu;
    e.prepare();
    e.step(0x80000005u);  // negative as a signed frame: no step
    EXPECT_EQ(e.p->elapsed, 0);
    e.step(5);
    EXPECT_EQ(e.p->elapsed, INT_MAX);   // saturated gap
    EXPECT_EQ(e.p->aliveCount(), 16u);  // rate x gap births, capped at the slots
    e.p->setFrame(INT_MIN);
    e.p->setFrame(INT_MAX);
    EXPECT_EQ(e.p->elapsed, INT_MAX);
}

// A scale of 1 maps to level 255 and 0.5 to 127. NaN and negative scales give 0, and 1e30 clamps
// to 255.
TEST(Particle, GlowLevelFollowsTheScaleTrack) {
    Emitters e(basic(0, 0));
    sample::keys(e.p->scaleTrack, {sample::key(0, 1, 1, 1), sample::key(10, 0.5f, 1, 1)});
    e.prepare();
    e.step(0);
    EXPECT_EQ(spriteLevel(e.p->scale[0]), 255u);
    e.step(10);
    EXPECT_EQ(spriteLevel(e.p->scale[0]), 127u);
    EXPECT_EQ(spriteLevel(std::numeric_limits<float>::quiet_NaN()), 0u);
    EXPECT_EQ(spriteLevel(1e30f), 255u);
    EXPECT_EQ(spriteLevel(-3.0f), 0u);
}

// The centre (160.5, 120.5) is in 16.16 fixed point, and each scale is half the screen size times
// 65536. At z = 0.25 a half-size of 0.025 gives a width of 0.2 * scaleX and a depth of 4. Sprites
// nearer than kNearZ, with NaN coordinates, too large for 16.16, or entirely right of the view are
// rejected.
TEST(Particle, SpriteRectangleProjectsAndRejects) {
    RenderFrame f;
    f.centreX = 160 * 65536 + 32768;
    f.centreY = 120 * 65536 + 32768;
    f.scaleX = 320 * 32768.0f;
    f.scaleY = 240 * 32768.0f;
    SpriteRect r;
    const float z = 0.25f;
    ASSERT_TRUE(spriteRect(f, 0, 0, z, 0.025f, 0.025f, r));
    EXPECT_EQ(r.w, static_cast<i32>(2.0f * 0.025f / z * f.scaleX));
    EXPECT_EQ(r.x, static_cast<i32>((0 - 0.025f) / z * f.scaleX + static_cast<float>(f.centreX)));
    EXPECT_EQ(r.depth, 4u);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(spriteRect(f, 0, 0, kNearZ / 2, 0, 0, r)) << "nearer than the near plane";
    EXPECT_FALSE(spriteRect(f, nan, 0, 1, 0, 0, r));
    EXPECT_FALSE(spriteRect(f, 0, 0, 1, 1e30f, 1e30f, r)) << "too big for 16.16";
    EXPECT_FALSE(spriteRect(f, 2, 0, 1, 0.5f, 0.5f, r)) << "right of the view";
}

}  // namespace
}  // namespace vela
