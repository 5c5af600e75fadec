// Animation::render: the frame clamp, the early stops, the passes in
// ascending render class, culling, and frames drawn into a target.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vela
