// Animation::render: the frame clamp, the early stops, the passes in
// ascending render class, culling, and frames drawn into a target.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "render_scene.h"
#include "std/random.h"

namespace vela {
namespace {

using stage::Stage;

// A material that notes every time the pipeline selects it (it never keeps
// flagPrepared, so setMaterial prepares it on every use).
struct Tracer : Material {
    std::vector<u32>* log = nullptr;
    void prepare(PolyImage*) override { log->push_back(id); }
};

constexpr float kSentinel = 12345.0f;

TEST(Render, AFramePastTheEndShowsTheLast) {
    Stage st;
    st.ready();
    st.a->render(500);
    EXPECT_EQ(st.a->frame, 99u);
    st.a->frameCount = 0;
    st.a->render(3);
    EXPECT_EQ(st.a->frame, 0xFFFFFFFFu);  // units keep their state
}

TEST(Render, WithoutACameraNothingIsDrawnAndUnitsStay) {
    Stage st;
    Material* m = stage::colour(st.s, "red", 0xFF0000);
    stage::square(st.s, 50, m);
    Object* o = st.place(10, 50);
    sample::keys(o->positionTrack, {sample::key(0, 0, 0, 0), sample::key(99, 5, 0, 0)});
    st.ready();
    st.frame(10);
    const float x10 = o->world.m[0][3];
    st.a->camera = nullptr;
    st.s.poolRecord(1).x = kSentinel;
    st.frame(50);
    EXPECT_EQ(o->world.m[0][3], x10);
    EXPECT_EQ(st.s.poolRecord(1).x, kSentinel);
    st.a->camera = st.cam;
    st.s.setTarget(nullptr);
    st.a->render(50);
    EXPECT_EQ(o->world.m[0][3], x10) << "no target: no update either";
}

TEST(Render, PassesRunInAscendingRenderClass) {
    Stage st;
    std::vector<u32> log;
    const u32 classes[] = {2, 1, 8, 1, 5};
    for (u32 i = 0; i < 5; ++i) {
        auto* t = new Tracer;
        t->log = &log;
        st.s.addMaterial(t, "tracer");
        stage::square(st.s, 50 + i, t);
        Object* o = st.place(10 + i, 50 + i);
        o->renderClass = classes[i];
        if (classes[i] == 5) sample::keys(o->hiddenTrack, {sample::key(0, 0)});  // hidden from frame 0
    }
    st.ready();
    log.clear();
    st.frame(0);
    ASSERT_NE(st.a->findUnit(14)->hidden, 0u);
    const u32 id1 = st.s.materials[1]->id;  // material of unit 10, and so on
    EXPECT_EQ(log, (std::vector<u32>{id1 + 1, id1 + 3, id1, id1 + 2}));
}

TEST(Render, ObjectsOutsideTheViewAreNotTransformed) {
    struct Case {
        const char* what;
        float x, z;
        bool transformed;
    };
    const Case cases[] = {
        {"in front", 0, 0, true},
        {"behind the near plane", 0, -20, false},
        {"far right", 40, 0, false},
        {"straddling the near plane", 0, -9.5f, true},
    };
    for (const Case& c : cases) {
        Stage st;
        stage::square(st.s, 50, stage::colour(st.s, "red", 0xFF0000));
        st.place(10, 50, c.x, 0, c.z);
        st.ready();
        st.s.poolRecord(1).x = kSentinel;
        st.frame(0);
        EXPECT_EQ(st.s.poolRecord(1).x != kSentinel, c.transformed) << c.what;
    }
}

TEST(Render, AnUnusableCameraDrawsNothing) {
    for (float fov : {0.0f, 3.14159265f, 5.0f}) {
        Stage st;
        stage::square(st.s, 50, stage::colour(st.s, "red", 0xFF0000));
        st.place(10, 50);
        sample::keys(st.cam->fovTrack, {sample::key(0, fov)});
        st.ready();
        st.s.poolRecord(1).x = kSentinel;
        st.frame(0);
        EXPECT_EQ(st.s.poolRecord(1).x, kSentinel) << fov;
    }
}

// The fixture: a red square of side 2 at the origin, 10 units in front of
// the camera (48 degree view): it covers columns 125 to 196 and rows 85 to
// 156 of the 320 x 240 target, about the centre pixel.
TEST(RenderPicture, ASquareInFrontOfTheCamera) {
    Stage st;
    stage::square(st.s, 50, stage::colour(st.s, "red", 0xFF0000));
    st.place(10, 50);
    st.ready();
    st.frame(0);
    EXPECT_EQ(st.pixel(160, 120), 0xFF0000u);
    EXPECT_EQ(st.pixel(126, 86), 0xFF0000u);
    EXPECT_EQ(st.pixel(195, 155), 0xFF0000u);
    EXPECT_EQ(st.pixel(123, 120), 0u);
    EXPECT_EQ(st.pixel(198, 120), 0u);
    EXPECT_EQ(st.pixel(160, 83), 0u);
    EXPECT_EQ(st.pixel(160, 158), 0u);
    // The depth buffer holds 2^31 x near / distance.
    EXPECT_NEAR(static_cast<double>(st.target.depthRow(120)[160]), 2147483648.0 / 10.0, 16.0);

    // Seen from behind, the square is a back face: nothing.
    Stage back;
    stage::square(back.s, 50, stage::colour(back.s, "red", 0xFF0000));
    Object* o = back.place(10, 50);
    sample::keys(o->rotationTrack, {sample::key(0, 3.14159265f, 0, 1, 0)});
    back.ready();
    back.frame(0);
    EXPECT_EQ(back.pixel(160, 120), 0u);
}

// A triangle with one corner behind the camera is cut by the near plane
// and still fills what lies in front.
TEST(RenderPicture, ACornerBehindTheCameraIsClipped) {
    Stage st;
    Material* m = stage::colour(st.s, "green", 0x00FF00);
    Mesh* mesh = st.s.meshes.append(new Mesh);
    mesh->system = &st.s;
    mesh->id = 50;
    mesh->addVertex(-2, -1, 0);
    mesh->addVertex(2, -1, 0);
    mesh->addVertex(0, -1, -30);  // 20 units behind the camera
    mesh->addFace(1, 3, 2);
    mesh->addFace(1, 2, 3);  // one of the two faces the camera sees
    mesh->addGroup(m, 1, 2);
    st.place(10, 50);
    st.ready();
    st.frame(0);
    // The floor runs from its far edge (row 156) to the bottom of the
    // target, narrowing toward the camera.
    EXPECT_EQ(st.pixel(160, 239), 0x00FF00u);
    EXPECT_EQ(st.pixel(160, 170), 0x00FF00u);
    EXPECT_EQ(st.pixel(160, 150), 0u);
    EXPECT_EQ(st.pixel(0, 239), 0x00FF00u);
    EXPECT_EQ(st.pixel(30, 160), 0u);
}

// An emitter without slots draws only its glow; a sprite material without
// a picture draws no sprites.
TEST(RenderPicture, ParticleGlowAndSprites) {
    MemImage mask;
    mask.create(Point(16, 16), InvGrey8, 0, nullptr, 0);
    std::memset(mask.pixels, 0, mask.pixelBytes());  // full strength everywhere
    u32 glowOnly = 0;
    u64 glowLight = 0;
    for (u32 slots : {0u, 50u}) {
        Stage st;
        Material* spark = stage::colour(st.s, "spark", 0xFFFFFF, 0x80 | Poly_Material::flagSprite);
        stage::square(st.s, 50, spark);
        auto* p = st.place<Particle>(10, 50, 0, 0, 0);
        p->params = {10, slots, 0.0f, 0.5f, 1.0f, 0.1f, 1.0f, spark->id};
        st.a->gravity[1] = 0;
        st.ready();
        spark->prepare(&st.target);
        spark->texture = &mask;
        st.frame(0);
        st.frame(3);
        EXPECT_NE(st.pixel(160, 120), 0u) << "the glow at the emitter, " << slots;
        u32 lit = 0;
        u64 light = 0;
        for (u32 y = 0; y < 240; ++y)
            for (u32 x = 0; x < 320; ++x) {
                lit += st.pixel(x, y) != 0;
                light += st.pixel(x, y) & 0xFF;
            }
        // The glow spans the mesh's radius (sqrt 2) about the emitter, 10
        // units away: 101 pixels square. Particles fly toward the camera
        // and add larger sprites.
        if (slots == 0) {
            glowOnly = lit;
            glowLight = light;
            EXPECT_EQ(lit, 101u * 101u);
            EXPECT_EQ(st.pixel(160, 175), 0u);
        } else {
            EXPECT_GE(lit, glowOnly);
            EXPECT_GT(light, glowLight);
        }
        spark->texture = nullptr;
        st.frame(4);
        EXPECT_EQ(st.pixel(160, 120), 0u) << "no picture, no sprites";
    }
}

}  // namespace
}  // namespace vela
