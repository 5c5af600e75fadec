// The scene file: writing and reading back, chunk order rules, the name
// table, mesh records and bounds, and damaged files.
#include <gtest/gtest.h>

#include <cmath>

#include "engine3d/sample_scene.h"
#include "scene_bytes.h"

namespace vela {
namespace {

using test::Bytes;
using test::loadBytes;
using test::saveBytes;

TEST(SceneFile, WrittenSceneLoadsBackIntoTheSameStructure) {
    System original;
    sample::build(original);
    const std::vector<u8> bytes = saveBytes(original);
    // failed() is checked on the source scene after saving.
    ASSERT_FALSE(original.failed());
    System loaded;
    loadBytes(loaded, bytes);
    ASSERT_FALSE(loaded.failed());
    EXPECT_TRUE(loaded.notes.empty()) << loaded.notes.front();
    // The loaded scene must save to exactly the same bytes, so every field read back is also
    // written back unchanged.
    EXPECT_EQ(saveBytes(loaded), bytes);

    ASSERT_EQ(loaded.animations.count(), 2u);
    ASSERT_EQ(loaded.materials.count(), 3u);
    ASSERT_EQ(loaded.meshes.count(), 2u);
    EXPECT_EQ(loaded.nextId, original.nextId);
    // Materials are 1-based: index 2 is glass, and index 3's texture identifier is registered as
    // glow.gif.
    EXPECT_STREQ(loaded.nameOf(loaded.materials[2]->id), "glass");
    EXPECT_STREQ(loaded.nameOf(loaded.materials[3]->textureId), "glow.gif");
    const Mesh* cube = loaded.findMesh(100);
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(cube->vertices.count, 8u);
    EXPECT_EQ(cube->faces.count, 12u);
    ASSERT_EQ(cube->groups.count, 2u);
    // A loaded group points at the loaded material itself: cube group 2 is materials[2], glass.
    EXPECT_EQ(cube->group(2).material, loaded.materials[2]);
    // Vertex 8 is the cube loop's i = 7 corner, so u is 65536.
    EXPECT_EQ(cube->vertex(8).u, 65536.f);

    Animation* a = loaded.animations[1];
    EXPECT_EQ(a->frameCount, 120u);
    const u32 kinds[] = {kindPlain, kindObject, kindObject, kindCamera, kindLightRamp, kindParticle};
    ASSERT_EQ(a->units.count(), 6u);
    for (u32 i = 1; i <= 6; ++i) EXPECT_EQ(a->units[i]->kind(), kinds[i - 1]);
    EXPECT_EQ(a->findUnit(12)->parent, a->findUnit(11));
    EXPECT_EQ(a->lastCamera()->target, a->findUnit(11));
    EXPECT_EQ(static_cast<ParticleUnit*>(a->findUnit(15))->params.slotCount, 64u);
    // Render classes survive the file: 16 for the emitter and 8 for the box.
    EXPECT_EQ(a->findUnit(15)->renderClass, 16u);
    EXPECT_EQ(a->findUnit(11)->renderClass, 8u);
    EXPECT_FLOAT_EQ(loaded.animations[2]->gravity[1], -0.5f);

    // Both scenes animate alike.
    original.prepare();
    loaded.prepare();
    // Frame 500 lies past the 120-frame length, and both scenes must still agree there.
    for (u32 f : {0u, 37u, 90u, 500u}) {
        original.animations[1]->updateUnits(f);
        loaded.animations[1]->updateUnits(f);
        for (u32 i = 1; i <= 6; ++i)
            for (int r = 0; r < 3; ++r)
                for (int j = 0; j < 4; ++j)
                    EXPECT_EQ(original.animations[1]->units[i]->world.m[r][j],
                              loaded.animations[1]->units[i]->world.m[r][j]);
    }
}

// An outer chunk other than chunk_id::scene gives errInvalidFormat and loads nothing, even when a
// valid animation chunk sits inside it.
TEST(SceneFile, WrongOuterChunkLeavesAnEmptyContainer) {
    for (u32 id : {0x4522u, 0x1000u}) {
        Bytes b;
        b.begin(id).begin(chunk_id::animationChunk).end().end();
        System s;
        loadBytes(s, b.data);
        EXPECT_EQ(s.errorCode, errInvalidFormat);
        EXPECT_TRUE(s.failed());
        EXPECT_EQ(s.animations.count(), 0u);
    }
    System empty;
    // An empty stream is also an invalid format.
    loadBytes(empty, {});
    EXPECT_EQ(empty.errorCode, errInvalidFormat);

    Bytes b;
    // A scene chunk with no payload loads without error and with no contents.
    b.begin(chunk_id::scene).end();  // length 6
    System s;
    loadBytes(s, b.data);
    EXPECT_FALSE(s.failed());
    EXPECT_EQ(s.animations.count() + s.meshes.count() + s.materials.count(), 0u);
}

TEST(SceneFile, NameTableAndIdentifiers) {
    Bytes b;
    b.begin(chunk_id::scene).begin(chunk_id::nameTable);
    // Three entries of kind, identifier and text: (1, 5, oak), (4, 9, oak.gif) and (4, 5, bark).
    // nextId becomes one past the largest identifier read, 10.
    b.u32v(3).u32v(1).u32v(5).text("oak").u32v(4).u32v(9).text("oak.gif").u32v(4).u32v(5).text("bark");
    b.end().end();
    System s;
    loadBytes(s, b.data);
    EXPECT_EQ(s.nextId, 10u);
    EXPECT_STREQ(s.nameOf(5), "oak");  // first entry of any kind
    // No entry has identifier 6, so nameOf gives null.
    EXPECT_EQ(s.nameOf(6), nullptr);
    // The new material takes identifier 10 from nextId and points back at its system.
    s.addMaterial(new Material, "pine");
    EXPECT_EQ(s.materials[1]->id, 10u);
    EXPECT_EQ(s.materials[1]->system, &s);

    s.registerName(1, "oak", 7);  // same kind and text: re-identified
    EXPECT_EQ(s.nameCount(), 4u);
    // nameIds is 1-based; the first entry's identifier changes from 5 to 7 without adding an
    // entry.
    EXPECT_EQ(s.nameIds[1], 7u);
    s.registerName(4, "oak", 7);  // other kind: a new entry
    EXPECT_EQ(s.nameCount(), 5u);
    s.registerName(1, "Oak", 8);  // case counts
    EXPECT_EQ(s.nameCount(), 6u);

    // The last identifier does not wrap nextId to 0 ("none").
    Bytes c;
    c.begin(chunk_id::scene).begin(chunk_id::nameTable).u32v(1).u32v(1).u32v(0xFFFFFFFF).text("x").end().end();
    System t;
    loadBytes(t, c.data);
    EXPECT_EQ(t.nextId, 0xFFFFFFFFu);
}

TEST(SceneFile, DefaultMaterial) {
    System s;
    // clear(true) is the variant that seeds a default material; sample::build uses clear(false).
    s.clear(true);
    ASSERT_EQ(s.materials.count(), 1u);
    const Material* m = s.materials[1];
    EXPECT_EQ(m->id, 1u);
    EXPECT_EQ(m->flags, 0x82u);
    EXPECT_EQ(m->diffuse, 0xB4B4B4u);
    EXPECT_STREQ(s.nameOf(1), "Default");
    EXPECT_EQ(s.nextId, 2u);
}

// Writes a material chunk: flags, identifier, then nine zero words for the rest of the record.
Bytes& material(Bytes& b, u32 id, u32 flags = 0x80) {
    b.begin(chunk_id::materialChunk).u32v(flags).u32v(id);
    for (int i = 0; i < 9; ++i) b.u32v(0);
    return b.end();
}

// One triangle over three 12-byte vertices (the header's flags are 0). Each group record is four
// 16-bit fields: 0, the material identifier, first face 1, count 1.
Bytes& meshWithGroups(Bytes& b, u32 id, std::initializer_list<u32> materials) {
    b.begin(chunk_id::meshChunk);
    b.begin(chunk_id::meshHeader).u32v(id).u32v(0).end();
    b.begin(chunk_id::meshVertices).u32v(3).f32(0).f32(0).f32(0).f32(1).f32(0).f32(0).f32(0).f32(1).f32(0).end();
    b.begin(chunk_id::meshFaces).u32v(1).u16v(1).u16v(2).u16v(3).end();
    b.begin(chunk_id::meshGroups).u32v(static_cast<u32>(materials.size()));
    for (u32 m : materials) b.u16v(0).u16v(m).u16v(1).u16v(1);
    return b.end().end();
}

TEST(SceneFile, MaterialsMustPrecedeTheMeshesThatUseThem) {
    Bytes late;
    late.begin(chunk_id::scene);
    meshWithGroups(late, 50, {12});
    material(late, 12);
    late.end();
    System s;
    loadBytes(s, late.data);
    // The mesh is read before material 12 exists, so its group is dropped and a note is left. The
    // material read afterwards does not bring the group back.
    EXPECT_EQ(s.findMesh(50)->groups.count, 0u);
    EXPECT_FALSE(s.notes.empty());

    Bytes early;
    early.begin(chunk_id::scene);
    material(early, 12);
    meshWithGroups(early, 50, {12});
    early.end();
    // The second load goes into the same System and replaces its contents; with the material
    // first, the group keeps it.
    loadBytes(s, early.data);
    ASSERT_EQ(s.findMesh(50)->groups.count, 1u);
    EXPECT_EQ(s.findMesh(50)->group(1).material->id, 12u);
}

TEST(SceneFile, UnknownGroupsAreDroppedInOrder) {
    Bytes b;
    b.begin(chunk_id::scene);
    material(b, 4, 0x1080);
    // Material 9 does not exist, so that group is dropped. The two groups using material 4 keep
    // their order.
    meshWithGroups(b, 50, {4, 9, 4});
    b.end();
    System s;
    loadBytes(s, b.data);
    const Mesh* m = s.findMesh(50);
    ASSERT_EQ(m->groups.count, 2u);
    EXPECT_EQ(m->group(1).material->id, 4u);
    EXPECT_EQ(m->group(2).material->id, 4u);
    EXPECT_EQ(s.materials[1]->flags, 0x1080u);
}

TEST(SceneFile, UnlistedChunksAreSkippedAtEveryLevel) {
    Bytes b;
    b.begin(chunk_id::scene);
    // The unknown chunks 0x5000 at scene level, 0x3400 inside a mesh and 0x1300 inside an
    // animation are passed over by their lengths. The known chunks after each of them still load.
    b.begin(0x5000).u32v(1).u32v(2).end();
    material(b, 3);
    b.begin(chunk_id::meshChunk).begin(0x3400).u32v(9).end();
    b.begin(chunk_id::meshHeader).u32v(60).u32v(0).end().end();
    b.begin(chunk_id::animationChunk).begin(0x1300).u32v(0).end();
    b.begin(chunk_id::plainUnit).unit(1, 0).end().end();
    b.end();
    System s;
    loadBytes(s, b.data);
    EXPECT_FALSE(s.failed());
    EXPECT_EQ(s.materials.count(), 1u);
    EXPECT_NE(s.findMesh(60), nullptr);
    ASSERT_EQ(s.animations.count(), 1u);
    EXPECT_EQ(s.animations[1]->units.count(), 1u);
    // The animation holds no camera unit, so lastCamera is null.
    EXPECT_EQ(s.animations[1]->lastCamera(), nullptr);
}

TEST(SceneFile, VertexRecordsFollowTheHeaderReadBeforeThem) {
    struct Case {
        bool headerFirst;
        u32 flags;
        u32 recordBytes;
        u32 flagsAfter;
    } cases[] = {{true, 0, 12, 0}, {true, 2, 20, 2}, {true, 1, 12, 3}, {false, 2, 12, 2}};
    for (const Case& c : cases) {
        Bytes b;
        b.begin(chunk_id::scene).begin(chunk_id::meshChunk);
        if (c.headerFirst) b.begin(chunk_id::meshHeader).u32v(7).u32v(c.flags).end();
        b.begin(chunk_id::meshVertices).u32v(2);
        // The values 1, 2, 3, ... fill both records, so vertex 2's x is the first value of the
        // second record: 4 for 12-byte records, 6 for 20-byte ones.
        for (u32 i = 0; i < 2 * c.recordBytes / 4; ++i) b.f32(float(i + 1));
        b.end();
        if (!c.headerFirst) b.begin(chunk_id::meshHeader).u32v(7).u32v(c.flags).end();
        b.end().end();
        System s;
        loadBytes(s, b.data);
        const Mesh* m = s.meshes[1];
        ASSERT_EQ(m->vertices.count, 2u);
        EXPECT_EQ(m->meshFlags, c.flagsAfter);
        EXPECT_FLOAT_EQ(m->vertex(2).x, c.recordBytes == 20 ? 6 : 4);
    }
}

TEST(Mesh, PrepareGivesSymmetricBoundsAndRadius) {
    Mesh m;
    m.addVertex(1, 2, 3);
    m.addVertex(-4, 0, 1);
    m.prepare();
    EXPECT_FLOAT_EQ(m.box.max.x, 4);
    EXPECT_FLOAT_EQ(m.box.max.y, 2);
    EXPECT_FLOAT_EQ(m.box.max.z, 3);
    EXPECT_FLOAT_EQ(m.box.min.x, -4);
    EXPECT_FLOAT_EQ(m.box.min.z, -1);
    // The radius is the length of the box's max corner (4, 2, 3), sqrt(16 + 4 + 9). The farthest
    // vertex, (-4, 0, 1), is only sqrt 17 away.
    EXPECT_FLOAT_EQ(m.radius, std::sqrt(29.0f));
    // A mesh with no vertices gets radius 0 and an empty box.
    Mesh none;
    none.prepare();
    EXPECT_EQ(none.radius, 0);
    EXPECT_TRUE(none.box.empty());
}

// A mesh of four vertices and the given faces and groups.
std::vector<u8> meshBytes(u32 vertexCount, u32 storedVertices, std::vector<std::array<u32, 3>> faces,
                          std::vector<std::array<u32, 2>> groups, float bad = 0) {
    Bytes b;
    b.begin(chunk_id::scene);
    material(b, 1);
    // Mesh 9 with flags 0, so vertices are 12-byte records. Its faces are written before the
    // vertices they use.
    b.begin(chunk_id::meshChunk).begin(chunk_id::meshHeader).u32v(9).u32v(0).end();
    b.begin(chunk_id::meshFaces).u32v(static_cast<u32>(faces.size()));
    for (auto& f : faces) b.u16v(f[0]).u16v(f[1]).u16v(f[2]);
    b.end();
    b.begin(chunk_id::meshVertices).u32v(vertexCount);
    // Stored vertex i is (i, 1, 2), except vertex 2, whose x is bad. vertexCount may claim more
    // vertices than are stored.
    for (u32 i = 0; i < storedVertices; ++i) b.f32(i == 1 ? bad : float(i)).f32(1).f32(2);
    b.end();
    b.begin(chunk_id::meshGroups).u32v(static_cast<u32>(groups.size()));
    // Each group names material 1, with its first face and count taken from groups.
    for (auto& g : groups) b.u16v(0).u16v(1).u16v(g[0]).u16v(g[1]);
    return b.end().end().end().data;
}

TEST(SceneFile, DamagedMeshesAreRepaired) {
    // Faces with a corner outside 1..vertex count, or one on a non-finite vertex, are removed, and
    // groups are recounted over the faces left. In "corners outside", faces 2 and 3 go: group
    // {1,2} keeps face 1, and group {3,2} keeps old face 4, now face 2. A group starting past the
    // last face becomes empty at faces + 1, so 7 becomes 3. A first face of 0 becomes an empty
    // group at 1.
    struct Case {
        const char* what;
        std::vector<u8> bytes;
        u32 vertices, faces;
        std::vector<std::array<u32, 2>> groups;  // first, count after loading
    } cases[] = {
        {"intact", meshBytes(4, 4, {{1, 2, 3}, {2, 3, 4}}, {{1, 2}}), 4, 2, {{1, 2}}},
        {"corners outside 1..4", meshBytes(4, 4, {{1, 2, 3}, {0, 1, 2}, {2, 3, 5}, {4, 3, 2}}, {{1, 2}, {3, 2}}), 4,
         2, {{1, 1}, {2, 1}}},
        {"group past the faces", meshBytes(4, 4, {{1, 2, 3}, {2, 3, 4}}, {{2, 9}, {7, 3}, {0, 1}}), 4, 2,
         {{2, 1}, {3, 0}, {1, 0}}},
        {"vertex count larger than the chunk", meshBytes(1000, 4, {{1, 2, 3}}, {{1, 1}}), 4, 1, {{1, 1}}},
        {"more vertices than the pool", meshBytes(40000, 4, {{1, 2, 3}}, {{1, 1}}), 0, 0, {{1, 0}}},
        {"non-finite vertex", meshBytes(4, 4, {{1, 2, 3}, {1, 3, 4}}, {{1, 2}}, NAN), 4, 1, {{1, 1}}},
        {"infinite vertex", meshBytes(4, 4, {{2, 3, 4}, {1, 3, 4}}, {{2, 1}}, INFINITY), 4, 1, {{1, 1}}},
    };
    for (const Case& c : cases) {
        System s;
        loadBytes(s, c.bytes);
        const Mesh* m = s.findMesh(9);
        ASSERT_NE(m, nullptr) << c.what;
        EXPECT_EQ(m->vertices.count, c.vertices) << c.what;
        EXPECT_EQ(m->faces.count, c.faces) << c.what;
        ASSERT_EQ(m->groups.count, c.groups.size()) << c.what;
        for (u32 i = 0; i < c.groups.size(); ++i) {
            EXPECT_EQ(m->group(i + 1).firstFace, c.groups[i][0]) << c.what << " group " << i + 1;
            EXPECT_EQ(m->group(i + 1).faceCount, c.groups[i][1]) << c.what << " group " << i + 1;
        }
        // Every face left uses only corners within 1..vertex count.
        for (u32 i = 1; i <= m->faces.count; ++i)
            for (u32 k : m->face(i).corner) {
                EXPECT_GE(k, 1u);
                EXPECT_LE(k, m->vertices.count);
            }
        // Only the intact mesh loads without a note; every repaired case leaves at least one.
        EXPECT_EQ(s.notes.empty(), std::string(c.what) == "intact") << c.what;
        s.prepare();
        // prepare must still give a finite radius, even where a non-finite vertex is still
        // counted.
        EXPECT_TRUE(std::isfinite(s.findMesh(9)->radius)) << c.what;
    }
}

TEST(SceneFile, LyingLengthsAndCountsStopAtTheData) {
    // A name table that claims a million entries, a text longer than the
    // file, a mesh chunk longer than its parent.
    Bytes b;
    b.begin(chunk_id::scene);
    // The table claims 1000000 entries but holds one: kind 1, identifier 2, and a text claiming
    // 0x7FFFFFFF bytes of which only "ab" lie in the chunk.
    b.begin(chunk_id::nameTable).u32v(1000000).u32v(1).u32v(2).u32v(0x7FFFFFFF).u8v('a').u8v('b').end();
    b.begin(chunk_id::meshChunk).begin(chunk_id::meshHeader).u32v(5).u32v(0).end();
    b.begin(chunk_id::meshVertices).u32v(2).f32(1).f32(1).f32(1).f32(2).f32(2).f32(2).end();
    b.end();
    b.end();
    // The mesh chunk claims 4000 bytes.
    std::vector<u8> bytes = b.data;
    // The offset adds the 6-byte scene header and the name table chunk: a 6-byte header, a 4-byte
    // count, 12 bytes of kind, identifier and text length, and 2 text bytes, 30 in all.
    const size_t meshAt = 6 + (6 + 4 + 12 + 2);
    ASSERT_EQ(getLE16(&bytes[meshAt]), chunk_id::meshChunk);
    // 4000 reaches far past the end of the scene chunk, so the loader has to cut the length back
    // to the bytes that exist.
    putLE32(&bytes[meshAt + 2], 4000);
    System s;
    loadBytes(s, bytes);
    ASSERT_EQ(s.nameCount(), 1u);
    EXPECT_STREQ(s.nameText(1), "ab");
    ASSERT_EQ(s.meshes.count(), 1u);
    EXPECT_EQ(s.meshes[1]->vertices.count, 2u);
    EXPECT_FALSE(s.failed());
    EXPECT_EQ(s.notes.back(), "damaged chunk structure: lengths cut to the data that exists");

    // A chunk header with a length shorter than itself, and a truncated file.
    for (size_t cut : {size_t{3}, size_t{7}, size_t{13}, bytes.size() - 5}) {
        std::vector<u8> shortFile(bytes.begin(), bytes.begin() + cut);
        System t;
        loadBytes(t, shortFile);
    }
    Bytes tiny;
    // Inside the scene, an animation chunk claims length 2, less than its own 6-byte header, and
    // is followed by an empty mesh chunk. At most one animation may come of it.
    tiny.begin(chunk_id::scene).u16v(chunk_id::animationChunk).u32v(2).u16v(chunk_id::meshChunk).u32v(6).end();
    System t;
    loadBytes(t, tiny.data);
    EXPECT_LE(t.animations.count(), 1u);
}

TEST(SceneFile, UnitKindFollowsTheChunkAndOtherFlagBitsStay) {
    Bytes b;
    b.begin(chunk_id::scene).begin(chunk_id::animationChunk);
    // The chunk, not the flags, sets the kind. 0x13 in a plain unit comes back as 0x10, and 0x21
    // in a camera unit as 0x23; the other bits stay.
    b.begin(chunk_id::plainUnit).unit(1, 0, 0x13).end();  // says camera
    b.begin(chunk_id::cameraUnit).unit(2, 0, 0x21).u32v(1).splineTrack().splineTrack().end();
    b.begin(chunk_id::objectUnit).unit(0, 0, 0).end();  // record cut short after the unit part
    b.begin(chunk_id::lightRampUnit).unit(0, 0, 0x4).end();
    b.end().end();
    System s;
    loadBytes(s, b.data);
    Animation* a = s.animations[1];
    ASSERT_EQ(a->units.count(), 4u);
    EXPECT_EQ(a->units[1]->flags, 0x10u);
    EXPECT_EQ(a->units[2]->flags, 0x23u);
    EXPECT_EQ(a->units[3]->kind(), u32{kindObject});
    EXPECT_EQ(a->units[4]->kind(), u32{kindLightRamp});
    EXPECT_EQ(a->lastCamera(), a->units[2]);
    EXPECT_EQ(a->findUnit(0), a->units[3]);  // identifier 0 is not special
    // Saved and read again, each unit stays in its class.
    System again;
    // After a save and reload, classKind still matches the chunk each unit was first read from.
    loadBytes(again, saveBytes(s));
    EXPECT_EQ(again.animations[1]->units[1]->classKind(), u32{kindPlain});
    EXPECT_EQ(again.animations[1]->units[2]->classKind(), u32{kindCamera});
}

TEST(SceneFile, SaveRefusesRecordsTheFileCannotHold) {
    System s;
    sample::build(s);
    s.meshes[1]->group(1).material->id = 70000;  // a group names it in 16 bits
    s.materialIndex.invalidate();
    saveBytes(s);
    // 70000 does not fit the group's 16-bit field, so the save reports errRangeCheck.
    EXPECT_EQ(s.errorCode, errRangeCheck);
}

TEST(SceneFile, LoadingAgainReplacesTheContents) {
    System s;
    sample::build(s);
    const std::vector<u8> bytes = saveBytes(s);
    loadBytes(s, bytes);
    // Loading twice into one System leaves exactly the file's two animations and three materials,
    // and saving again gives the same bytes.
    loadBytes(s, bytes);
    EXPECT_EQ(s.animations.count(), 2u);
    EXPECT_EQ(s.materials.count(), 3u);
    EXPECT_EQ(saveBytes(s), bytes);
}

}  // namespace
}  // namespace vela
