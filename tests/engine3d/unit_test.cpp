// Units and objects: linking order, loops and deep chains, transforms with
// pivots, unusable transforms, bounds, classes and scaling.
#include <gtest/gtest.h>

#include <cmath>

#include "engine3d/system.h"

namespace vela {
namespace {

// The key's frame is left at its default; the tests then expect this single key to hold the value
// at every frame. A failed ASSERT here ends only this helper, not the calling test.
void hold(KF_Spline& track, float a, float b = 0, float c = 0) {
    KF_Key k;
    k.value[0] = a, k.value[1] = b, k.value[2] = c;
    track.keys.clear();
    track.addKey(k);
    ASSERT_TRUE(track.buildFromKeys());
}

// One animation of 100 frames registered in its own System. add() only registers a unit through
// addUnit; parents are resolved later by linkUnits().
struct Scene {
    System system;
    Animation* anim;
    Scene() {
        anim = system.animations.append(new Animation);
        anim->system = &system;
        anim->frameCount = 100;
    }
    template <typename T = Unit>
    T* add(u32 id, u32 parent) {
        auto* u = new T;
        u->id = id;
        u->parentId = parent;
        anim->addUnit(u);
        return u;
    }
    std::vector<u32> children(const Unit* u) const {
        std::vector<u32> ids;
        // A null unit walks the animation's root list; otherwise it walks the unit's child list,
        // following nextSibling.
        for (const Unit* c = u ? u->firstChild : anim->firstRoot; c; c = c->nextSibling) ids.push_back(c->id);
        return ids;
    }
};

TEST(Unit, LinkingPushesEachUnitAtTheHeadOfItsList) {
    Scene s;
    Unit* u1 = s.add(1, 0);
    s.add(2, 1);
    s.add(3, 1);
    s.add(4, 77);  // names no unit: a root
    s.anim->linkUnits();
    // Children 2 and 3 were added in that order, so the list comes back 3, 2; roots 1 and 4
    // likewise come back 4, 1.
    EXPECT_EQ(s.children(u1), (std::vector<u32>{3, 2}));
    EXPECT_EQ(s.children(nullptr), (std::vector<u32>{4, 1}));
    EXPECT_EQ(s.anim->findUnit(3)->parent, u1);
    EXPECT_EQ(s.anim->findUnit(77), nullptr);
}

TEST(Unit, ParentLoopsBecomeRootsAndTheirBranchesStay) {
    Scene s;
    s.add(1, 2);
    s.add(2, 1);  // 1 and 2 name each other
    s.add(3, 3);  // its own parent
    s.add(4, 1);  // hangs from the loop, not part of it
    s.add(5, 4);
    s.anim->linkUnits();
    // Units 1, 2 and 3 are cut loose as roots, while units 4 and 5 keep their parents. The
    // expected non-empty notes show the break is recorded.
    EXPECT_EQ(s.children(nullptr), (std::vector<u32>{3, 2, 1}));
    EXPECT_EQ(s.children(s.anim->findUnit(1)), (std::vector<u32>{4}));
    EXPECT_EQ(s.children(s.anim->findUnit(4)), (std::vector<u32>{5}));
    ASSERT_FALSE(s.system.notes.empty());
    s.anim->prepare();
    s.anim->updateUnits(0);  // every unit is reached
    for (u32 i = 1; i <= s.anim->units.count(); ++i) EXPECT_TRUE(s.anim->units[i]->worldUsable);
}

TEST(Unit, RelinkingNeverMakesALoop) {
    Scene s;
    Unit* a = s.add(1, 0);
    Unit* b = s.add(2, 1);
    s.anim->linkUnits();
    // Linking under its own child would close a loop, so a stays a root.
    a->parentId = 2;  // under its own child
    a->link();
    EXPECT_EQ(a->parent, nullptr);
    EXPECT_EQ(s.children(nullptr), (std::vector<u32>{1}));
    b->parentId = 0;
    b->link();  // moves from a's child list to the roots
    EXPECT_EQ(s.children(a), (std::vector<u32>{}));
    EXPECT_EQ(s.children(nullptr), (std::vector<u32>{2, 1}));
}

TEST(Unit, DuplicateIdentifiersResolveToTheFirst) {
    Scene s;
    Unit* first = s.add(5, 0);
    s.add(5, 0);
    s.add(6, 5);
    s.anim->linkUnits();
    EXPECT_EQ(s.anim->findUnit(5), first);
    EXPECT_EQ(s.children(first), (std::vector<u32>{6}));
    // Adding a second unit with id 5 produces a note, while lookups return the first.
    EXPECT_NE(s.system.notes.size(), 0u);
}

TEST(Unit, DeepChainsNeitherRecurseNorTakeQuadraticTime) {
    Scene s;
    const u32 n = 100000;
    // Adding ids from n down to 1 makes each child arrive before its parent.
    for (u32 i = n; i >= 1; --i) s.add(i, i - 1);  // children listed before parents
    s.anim->linkUnits();
    ASSERT_EQ(s.children(nullptr), (std::vector<u32>{1}));
    // Each link moves 1 along x, so unit n ends at world x = n, and the bounds from unit 1 run
    // from 1 to n.
    for (u32 i = 1; i <= n; ++i) hold(s.anim->units[i]->positionTrack, 1, 0, 0);
    s.anim->prepare();
    s.anim->updateUnits(0);
    EXPECT_FLOAT_EQ(s.anim->findUnit(n)->world.m[0][3], float(n));
    Box box;
    s.anim->findUnit(1)->addBounds(box);
    EXPECT_FLOAT_EQ(box.max.x, float(n));
    EXPECT_FLOAT_EQ(box.min.x, 1);
}

TEST(Unit, NegativeFrameChangesNothing) {
    Scene s;
    Unit* u = s.add(1, 0);
    hold(u->positionTrack, 3, 4, 5);
    // A single zero-length segment makes the flag flip at frame 0.
    u->hiddenTrack.segmentLengths.append(0);  // flips to hidden at frame 0
    s.anim->prepare();
    u->setFrame(-1);
    EXPECT_EQ(u->hidden, 0u);
    EXPECT_EQ(u->local.m[0][3], 0);
    u->setFrame(0);
    EXPECT_EQ(u->hidden, 1u);
    EXPECT_EQ(u->local.m[1][3], 4);
}

TEST(Object, LocalIsTranslationRotationScaleAndThePivotMovesOnlyItsMesh) {
    Scene s;
    auto* obj = s.add<Object>(1, 0);
    auto* child = s.add(2, 1);
    hold(obj->positionTrack, 5, 0, 0);
    hold(obj->scaleTrack, 2, 1, 1);
    hold(child->positionTrack, 1, 0, 0);
    obj->pivot[0] = 10;
    s.anim->linkUnits();
    s.anim->prepare();
    s.anim->updateUnits(0);
    // Translation 5 combined with scale 2 on x; the pivot of 10 does not appear in local.
    const float expected[3][4] = {{2, 0, 0, 5}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    for (int r = 0; r < 3; ++r)
        for (int j = 0; j < 4; ++j) EXPECT_FLOAT_EQ(obj->local.m[r][j], expected[r][j]);
    // The child sees only local: 5 + 2 * 1 = 7. The object's own world adds the scaled pivot: 5 +
    // 2 * 10 = 25.
    EXPECT_FLOAT_EQ(child->world.m[0][3], 7);
    EXPECT_FLOAT_EQ(obj->world.m[0][3], 25);

    // A quarter turn about z: the child follows the rotation.
    KF_Key k;
    k.value[0] = 3.14159265f / 2;
    k.value[3] = 1;
    obj->rotationTrack.addKey(k);
    ASSERT_TRUE(obj->rotationTrack.buildFromKeys());
    s.anim->prepare();
    s.anim->updateUnits(1);
    // The child's x of 1 is scaled to 2, turned to (0, 2) and moved by 5, giving (5, 2).
    EXPECT_NEAR(child->world.m[0][3], 5, 1e-5);
    EXPECT_NEAR(child->world.m[1][3], 2, 1e-5);
}

TEST(Unit, NonFiniteTransformsAreMarkedUnusable) {
    Scene s;
    Unit* root = s.add(1, 0);
    Unit* child = s.add(2, 1);
    Unit* other = s.add(3, 0);
    hold(root->positionTrack, NAN, 0, 0);
    hold(other->positionTrack, 1, 2, 3);
    s.anim->linkUnits();
    s.anim->prepare();
    s.anim->updateUnits(0);
    // The NaN propagates: the root and its child are unusable, while the separate root 3 is
    // unaffected.
    EXPECT_FALSE(root->worldUsable);
    EXPECT_FALSE(child->worldUsable);
    EXPECT_TRUE(other->worldUsable);
    hold(root->positionTrack, INFINITY, 0, 0);
    s.anim->prepare();
    s.anim->updateUnits(0);
    EXPECT_FALSE(root->worldUsable);
}

TEST(Object, MeshResolvedAtResetBoundsAndClass) {
    Scene s;
    Material* glass = new Material;
    s.system.addMaterial(glass, "glass");
    glass->flags |= Poly_Material::flagTranslucent;
    Material* cloth = new Material;
    s.system.addMaterial(cloth, "cloth");
    cloth->flags |= Poly_Material::flagFiltered;
    Mesh* mesh = s.system.meshes.append(new Mesh);
    mesh->id = 40;
    mesh->addVertex(1, 2, 3);
    mesh->addVertex(-4, 0, 1);
    mesh->prepare();
    auto* obj = s.add<Object>(1, 0);
    obj->meshId = 40;
    auto* lost = s.add<Object>(2, 0);
    lost->meshId = 41;
    s.anim->linkUnits();
    s.anim->prepare();
    // The mesh is looked up by id during prepare(); id 41 matches no mesh and leaves a null
    // pointer.
    EXPECT_EQ(obj->mesh, mesh);
    EXPECT_EQ(lost->mesh, nullptr);

    struct Case {
        std::vector<Material*> groups;
        u32 renderClass;
    } cases[] = {{{}, 1}, {{cloth}, 2}, {{glass}, 8}, {{glass, cloth}, 2}, {{cloth, glass}, 8}};
    for (const Case& c : cases) {
        mesh->groups.clear();
        for (Material* m : c.groups) mesh->addGroup(m, 1, 0);
        obj->classify();
        EXPECT_EQ(obj->renderClass, c.renderClass);
    }

    hold(obj->positionTrack, 10, 0, 0);
    hold(obj->scaleTrack, 2, 1, 1);
    s.anim->prepare();
    s.anim->updateUnits(0);
    Box box;
    obj->addBounds(box);
    // Mesh box: max (4, 2, 3), min (-4, 0, -1); scaled by 2 in x, moved by 10.
    EXPECT_FLOAT_EQ(box.min.x, 2);
    EXPECT_FLOAT_EQ(box.max.x, 18);
    EXPECT_FLOAT_EQ(box.min.z, -1);
}

TEST(Unit, ScaleByUsesTheSumsOfTheMatrix) {
    Scene s;
    auto* obj = s.add<Object>(1, 0);
    obj->local.m[0][3] = 3;
    obj->pivot[0] = 1, obj->pivot[1] = 1, obj->pivot[2] = 1;
    Affine34 m;
    m.m[0][0] = 2, m.m[1][1] = 4, m.m[2][2] = 3, m.m[2][0] = 1;  // sum 10
    obj->scaleBy(m);
    EXPECT_FLOAT_EQ(obj->local.m[0][3], 10);
    // The pivot (1, 1, 1) becomes the row sums of m: 2, 4 and 3 + 1.
    EXPECT_FLOAT_EQ(obj->pivot[0], 2);
    EXPECT_FLOAT_EQ(obj->pivot[1], 4);
    EXPECT_FLOAT_EQ(obj->pivot[2], 4);
}

}  // namespace
}  // namespace vela
