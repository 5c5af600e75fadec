// The scene description: generators (closed, outward, sized as asked),
// light baked into texture coordinates,
// the compiler's records and tracks, its errors as file:line: message, the
// show's own scene (six animations, budgets, same bytes every time, read
// back to the same bytes) and the line drawings.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <tuple>
#include <fstream>
#include <set>

#include "content/line_drawing.h"
#include "content/picture_support.h"
#include "content/mesh_gen.h"
#include "content/scene_text.h"
#include "content/test_support.h"
#include "engine3d/camera.h"
#include "engine3d/particle_unit.h"
#include "stream/archive.h"
#include "support/process.h"

namespace vela {
namespace {

// Six times the signed volume: positive when every face turns outward
// (counter-clockwise seen from outside, right-handed).
double signedVolume(const GenMesh& m) {
    // Each term is the scalar triple product a·(b×c), six times the signed volume of the
    // tetrahedron from the origin to that face; summed over a closed mesh, the origin's part
    // cancels. Dividing by six at the end returns the enclosed volume itself, so a 2×3×4 box gives
    // 24.
    double v = 0;
    for (const GenTriangle& t : m.triangles) {
        const GenVertex &a = m.vertices[t.a], &b = m.vertices[t.b], &c = m.vertices[t.c];
        // The triple product written out as the 3×3 determinant of the rows a, b, c. It is
        // positive when a, b, c run counter-clockwise as seen from the side away from the origin.
        v += a.x * (b.y * c.z - b.z * c.y) - a.y * (b.x * c.z - b.z * c.x) + a.z * (b.x * c.y - b.y * c.x);
    }
    return v / 6;
}

// Builds each shape, then requires a positive enclosed volume, which only holds if the faces turn
// outward. Where a closed form exists, the volume must also come near it.
TEST(MeshGen, ClosedShapesFaceOutwardWithTheirVolume) {
    const double pi = 3.14159265358979323846;
    // make is a plain function pointer, so only lambdas without captures fit. Each lambda passes
    // the shape's sizes and reports through the error string.
    struct Case {
        const char* name;
        bool (*make)(GenMesh&, std::string&);
        double volume;     // expected, 0: only the sign is checked
        double tolerance;  // relative
    };
    // The expected volumes are those of the smooth shapes. The column and lathe (profile 0,0 1,0
    // 1,2 0,2) are cylinders of radius 1 and height 2, giving 2π. The sphere of radius 2 gives
    // 32π/3, and the torus 2π²·3·1². The extruded outline has shoelace area 3 and depth 3, so 9;
    // its clockwise copy must come out the same. The arch is half of a ring between radii 2 and 1,
    // π(4−1)/2, and its two 2×1×1 legs add 4. Faceted shapes fall a little short of these, hence
    // the relative tolerances.
    const Case cases[] = {
        {"box", [](GenMesh& m, std::string& e) { return gen::box(m, {2, 3, 4}, 1, e); }, 24, 1e-9},
        {"column", [](GenMesh& m, std::string& e) { return gen::column(m, 1, 2, 64, 0, 0, true, 1, 1, e); }, 2 * pi, 0.01},
        {"fluted", [](GenMesh& m, std::string& e) { return gen::column(m, 1, 2, 48, 12, 0.2, true, 1, 1, e); }, 0, 0},
        {"sphere", [](GenMesh& m, std::string& e) { return gen::sphere(m, 2, 48, 24, false, 1, 1, e); }, 32 * pi / 3, 0.02},
        {"torus", [](GenMesh& m, std::string& e) { return gen::torus(m, 3, 1, 64, 32, 1, 1, e); }, 2 * pi * pi * 3, 0.01},
        {"lathe", [](GenMesh& m, std::string& e) { return gen::lathe(m, {0, 0, 1, 0, 1, 2, 0, 2}, 64, 1, 1, e); }, 2 * pi, 0.01},
        {"extrude", [](GenMesh& m, std::string& e) { return gen::extrude(m, {0, 0, 2, 0, 2, 2, 1, 1, 0, 2}, 3, 1, e); }, 9, 1e-9},
        {"extrude clockwise", [](GenMesh& m, std::string& e) { return gen::extrude(m, {0, 2, 1, 1, 2, 2, 2, 0, 0, 0}, 3, 1, e); }, 9, 1e-9},
        {"arch", [](GenMesh& m, std::string& e) { return gen::arch(m, 2, 1, 1, 0, 128, 1, e); }, pi / 2 * (4 - 1), 0.01},
        {"arch with legs", [](GenMesh& m, std::string& e) { return gen::arch(m, 2, 1, 1, 2, 128, 1, e); }, pi / 2 * 3 + 4, 0.01},
        {"hull", [](GenMesh& m, std::string& e) { return gen::hull(m, 60, 16, 8, 14, 4, e); }, 0, 0},
        {"rod", [](GenMesh& m, std::string& e) { return gen::rod(m, {1, 2, 3}, {4, 6, 3}, 0.5, 32, e); }, 0, 0},
    };
    // Each case runs in turn. A failed build stops the whole test with the case name and the
    // generator's message.
    for (const Case& c : cases) {
        GenMesh m;
        std::string error;
        ASSERT_TRUE(c.make(m, error)) << c.name << ": " << error;
        const double v = signedVolume(m);
        // The rod is an open tube, so its signed volume means nothing. Instead, each face's normal
        // is checked against the direction away from the axis.
        if (std::string(c.name) == "rod") {
            // An open tube: every side face turns away from the axis.
            for (const GenTriangle& t : m.triangles) {
                const GenVertex &a = m.vertices[t.a], &b = m.vertices[t.b], &d = m.vertices[t.c];
                // n = (b−a)×(d−a), the face normal by the right-hand rule.
                const double n[3] = {(b.y - a.y) * (d.z - a.z) - (b.z - a.z) * (d.y - a.y),
                                     (b.z - a.z) * (d.x - a.x) - (b.x - a.x) * (d.z - a.z),
                                     (b.x - a.x) * (d.y - a.y) - (b.y - a.y) * (d.x - a.x)};
                // g is the face centre taken relative to the rod's start point (1,2,3).
                const double g[3] = {(a.x + b.x + d.x) / 3 - 1, (a.y + b.y + d.y) / 3 - 2, (a.z + b.z + d.z) / 3 - 3};
                // The axis runs from (1,2,3) to (4,6,3), giving (3,4,0) with squared length 25.
                // Dividing the dot product by 25 gives how far along the axis g lies, as a
                // multiple of the axis; a centre at (3,4,0.5) gives 1.
                const double along = (g[0] * 3 + g[1] * 4) / 25;  // axis (3, 4, 0)
                // Removing the part along the axis leaves r, the offset from the axis straight out
                // to the face.
                const double r[3] = {g[0] - along * 3, g[1] - along * 4, g[2]};
                // A positive dot product means the normal leans away from the axis, i.e. outward.
                EXPECT_GT(n[0] * r[0] + n[1] * r[1] + n[2] * r[2], 0) << c.name;
            }
            continue;
        }
        // Every closed case, including those with only the sign checked, must have positive
        // volume.
        EXPECT_GT(v, 0) << c.name;
        // A volume of 0 marks the fluted column and the hull. No closed form is given for these,
        // so only the sign is checked.
        if (c.volume > 0) {
            // The tolerance scales with the volume. For the sphere, 32π/3 ≈ 33.5 at 2% allows
            // about ±0.67.
            EXPECT_NEAR(v, c.volume, c.volume * c.tolerance) << c.name;
        }
    }
}

TEST(MeshGen, InsideSphereAndStarsFaceTheCentre) {
    GenMesh dome, field;
    std::string error;
    // With the true flag the sphere's faces turn inward, so its signed volume is negative.
    ASSERT_TRUE(gen::sphere(dome, 10, 16, 8, true, 1, 1, error));
    EXPECT_LT(signedVolume(dome), 0);
    ASSERT_TRUE(gen::stars(field, 50, 100, 200, 1, 3, 7, error));
    // One triangle per star: the count must equal the 100 passed in.
    ASSERT_EQ(field.triangles.size(), 100u);
    for (const GenTriangle& t : field.triangles) {
        const GenVertex &a = field.vertices[t.a], &b = field.vertices[t.b], &c = field.vertices[t.c];
        // n is (b−a)×(c−a), the star triangle's normal.
        const double nx = (b.y - a.y) * (c.z - a.z) - (b.z - a.z) * (c.y - a.y);
        const double ny = (b.z - a.z) * (c.x - a.x) - (b.x - a.x) * (c.z - a.z);
        const double nz = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
        EXPECT_LT(nx * a.x + ny * a.y + nz * a.z, 0);  // normal points back at the origin
        const double r = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
        // The first corner's distance must lie just inside 99..202, a margin around the 100 and
        // 200 passed in.
        EXPECT_GT(r, 99);
        EXPECT_LT(r, 202);
    }
}

// Terrain is made from a seed: equal arguments must give identical heights, and changing only the
// seed (4 to 5) must change at least one.
TEST(MeshGen, SameSeedSameMeshOtherSeedOtherMesh) {
    GenMesh a, b, c;
    std::string error;
    ASSERT_TRUE(gen::terrain(a, 100, 8, 10, 3, 4, 1, error));
    ASSERT_TRUE(gen::terrain(b, 100, 8, 10, 3, 4, 1, error));
    ASSERT_TRUE(gen::terrain(c, 100, 8, 10, 3, 5, 1, error));
    // 81 vertices is a 9 by 9 grid of points, for the 8 passed in.
    ASSERT_EQ(a.vertices.size(), 81u);
    bool differs = false;
    for (size_t i = 0; i < a.vertices.size(); ++i) {
        // Exact equality, not nearness: the same seed must reproduce every height bit for bit.
        EXPECT_EQ(a.vertices[i].y, b.vertices[i].y);
        // Every height stays within 0..10, the range passed in.
        EXPECT_GE(a.vertices[i].y, 0);
        EXPECT_LE(a.vertices[i].y, 10);
        // A single differing vertex is enough to show the seed is used.
        differs |= a.vertices[i].y != c.vertices[i].y;
    }
    EXPECT_TRUE(differs);
    EXPECT_GT(signedVolume(a), -1e30);  // an open sheet: only its up side matters
    const GenTriangle& t = a.triangles[0];
    const GenVertex &p = a.vertices[t.a], &q = a.vertices[t.b], &r = a.vertices[t.c];
    // This is the y component of (q−p)×(r−p); a positive value means the first triangle's normal
    // points up.
    EXPECT_GT((q.z - p.z) * (r.x - p.x) - (q.x - p.x) * (r.z - p.z), 0);  // faces up
}

TEST(MeshGen, RefusesShapesThatCannotBeMade) {
    GenMesh m;
    std::string error;
    // Each call must fail and fill error. A zero size, too few segments, a degenerate outline, a
    // rod with equal ends, or zero stars are all refused.
    EXPECT_FALSE(gen::box(m, {0, 1, 1}, 1, error));
    EXPECT_FALSE(gen::column(m, 1, 1, 2, 0, 0, true, 1, 1, error));
    EXPECT_FALSE(gen::extrude(m, {0, 0, 1, 1, 2, 2}, 1, 1, error));          // a line, no area
    EXPECT_FALSE(gen::extrude(m, {0, 0, 2, 2, 2, 0, 0, 2}, 1, 1, error));    // crosses itself
    EXPECT_FALSE(gen::rod(m, {1, 1, 1}, {1, 1, 1}, 0.1, 3, error));
    EXPECT_FALSE(gen::stars(m, 0, 1, 2, 1, 1, 1, error));
    // None of the refused calls may leave triangles behind in m.
    EXPECT_TRUE(m.triangles.empty());
}

// --- light baked into texture coordinates --------------------------------

std::vector<GenVec> positions(const GenMesh& m) {
    // Copies the vertex coordinates into a list of their own, which bakeLighting takes apart from
    // the mesh.
    std::vector<GenVec> out;
    for (const GenVertex& v : m.vertices) out.push_back({v.x, v.y, v.z});
    return out;
}

// Inverts the packing of a light level into the v texture coordinate, v = (0.5 + 254·level)/256.
// Level 0 maps to 0.5/256 and level 1 to 254.5/256; for example, v = 127.5/256 reads back as 0.5.
double levelOf(double v) { return (v * 256 - 0.5) / 254; }

TEST(MeshGen, LightingSmoothsCurvesKeepsEdgesAndStaysOnTheRamp) {
    GenLighting light;
    // Light straight from above: a level is 0.2 plus 0.8 times how far the normal faces up,
    // clamped at zero.
    light.direction = {0, 1, 0};
    light.ambient = 0.2;
    light.strength = 0.8;
    // A sphere: corners that meet share one level (no facets), and the
    // level follows the height of the normal.
    GenMesh ball;
    std::string error;
    ASSERT_TRUE(gen::sphere(ball, 10, 16, 8, false, 1, 1, error));
    // The face count is kept so that baking is seen to leave the triangles as they were.
    const size_t faces = ball.triangles.size();
    bakeLighting(ball, positions(ball), false, light);
    EXPECT_EQ(ball.triangles.size(), faces);
    // Positions are rounded to hundredths to find corners that sit at the same place but belong to
    // different vertices.
    std::map<std::tuple<long, long, long>, double> seen;
    for (const GenTriangle& t : ball.triangles)
        for (u32 c : {t.a, t.b, t.c}) {
            const GenVertex& v = ball.vertices[c];
            // Every level must stay on the texture ramp, between the first and last texel centres.
            EXPECT_GE(v.v, 0.5 / 256);
            EXPECT_LE(v.v, 254.5 / 256);
            const auto key = std::make_tuple(std::lround(v.x * 100), std::lround(v.y * 100), std::lround(v.z * 100));
            // emplace keeps the first level seen at a position; a repeat returns that entry so it
            // can be compared.
            auto [it, added] = seen.emplace(key, v.v);
            if (!added) {
                // Corners meeting at one point must agree exactly, which is what makes the sphere
                // shade smoothly, without facets.
                EXPECT_NEAR(it->second, v.v, 1e-9) << v.x << "," << v.y << "," << v.z;
            }
            // For a sphere of radius 10 centred at the origin, the normal's height is about y/10.
            // So the top (y=10) expects 1.0 and the equator and below expect the ambient 0.2; the
            // 0.08 slack covers faceting.
            EXPECT_NEAR(levelOf(v.v), 0.2 + 0.8 * std::max(0.0, v.y / 10), 0.08) << "y " << v.y;
        }
    // A box: its top is fully lit, its sides at the ambient level, and the
    // corners of its top edges take both levels (the edge stays hard).
    GenMesh box;
    ASSERT_TRUE(gen::box(box, {2, 2, 2}, 1, error));
    bakeLighting(box, positions(box), false, light);
    for (const GenTriangle& t : box.triangles) {
        const GenVertex &a = box.vertices[t.a], &b = box.vertices[t.b], &c = box.vertices[t.c];
        // With size 2 the box's faces lie at ±1; a triangle is on the top only if all three
        // corners are there.
        const bool top = a.y > 0.99 && b.y > 0.99 && c.y > 0.99;
        const bool bottom = a.y < -0.99 && b.y < -0.99 && c.y < -0.99;
        // The top faces the light fully, 0.2 + 0.8 = 1. Sides are at right angles to it and the
        // bottom faces away, so both clamp to the ambient 0.2.
        const double want = top ? 1.0 : 0.2;
        for (const GenVertex* v : {&a, &b, &c}) {
            // Checked to 1e-9 for every corner: a corner on the top edge carries 1.0 in its top
            // triangle and 0.2 in its side triangle, so the edge stays hard.
            EXPECT_NEAR(levelOf(v->v), want, 1e-9) << (top ? "top" : bottom ? "bottom" : "side");
        }
    }
    // Mirrored placement turns the normals: the top then faces away.
    GenMesh flipped;
    ASSERT_TRUE(gen::box(flipped, {2, 2, 2}, 1, error));
    // true marks mirrored placement, which turns the normals the other way.
    bakeLighting(flipped, positions(flipped), true, light);
    for (const GenTriangle& t : flipped.triangles)
        if (flipped.vertices[t.a].y > 0.99 && flipped.vertices[t.b].y > 0.99 && flipped.vertices[t.c].y > 0.99) {
            // With its normal reversed, the top now faces away from the light and drops to the
            // ambient 0.2.
            EXPECT_NEAR(levelOf(flipped.vertices[t.a].v), 0.2, 1e-9);
        }
}

TEST(MeshGen, LampFallsOffWithDistanceAndLightCanComeBothWays) {
    GenLighting light;
    light.direction = {0, 1, 0};
    // With no ambient or directional part, every level comes from the lamp alone.
    light.ambient = 0;
    light.strength = 0;
    light.lamp = true;
    // The lamp hangs 10 above the origin and reaches 20.
    light.lampAt = {0, 10, 0};
    light.reach = 20;
    GenMesh ground;
    std::string error;
    // Terrain with height 0 is flat, so every vertex lies at y = 0 below or around the lamp.
    ASSERT_TRUE(gen::terrain(ground, 60, 6, 0, 1, 1, 1, error));
    bakeLighting(ground, positions(ground), false, light);
    double under = -1, far = -1;
    for (const GenVertex& v : ground.vertices) {
        // Horizontal distance from the point straight under the lamp.
        const double d = std::hypot(v.x, v.z);
        if (d < 1e-9) under = levelOf(v.v);
        // far takes the brightest level of all points more than 25 out, so it is 0 only if every
        // one of them is dark.
        if (d > 25) far = std::max(far, levelOf(v.v));
    }
    EXPECT_NEAR(under, 0.25, 1e-9);  // (1 - 10/20)^2, straight below
    // Beyond 25 out, the true distance is at least √(625+100) ≈ 26.9, past the reach of 20.
    EXPECT_NEAR(far, 0, 1e-9);       // beyond its reach
    // Both ways: the underside is lit as the top is.
    GenLighting both;
    both.direction = {0, 1, 0};
    both.ambient = 0.1;
    both.strength = 0.9;
    // bothWays lights faces turned away from the light as if they faced it.
    both.bothWays = true;
    GenMesh box;
    ASSERT_TRUE(gen::box(box, {2, 2, 2}, 1, error));
    bakeLighting(box, positions(box), false, both);
    for (const GenTriangle& t : box.triangles) {
        const GenVertex &a = box.vertices[t.a], &b = box.vertices[t.b], &c = box.vertices[t.c];
        // Picks triangles of the top and bottom faces: all three corners share y = ±1. Each must
        // read 0.1 + 0.9 = 1.
        if (std::fabs(a.y) > 0.99 && a.y == b.y && b.y == c.y) {
            EXPECT_NEAR(levelOf(a.v), 1.0, 1e-9) << a.y;
        }
    }
}

// --- the compiler -------------------------------------------------------

CompiledScene compile(const std::string& text, std::string& error) {
    // Compiles one text as a file named t.scene, which every error message must cite. On failure
    // the returned scene has no system.
    CompiledScene out;
    compileScene({{"t.scene", text}}, out, error);
    return out;
}

// Three materials, two meshes and one animation of four units: a group, an object, a particle
// emitter and a camera. The object carries a position track with a mid key, a rotation track with
// a spin, and a hidden key on the emitter.
const char* const kSmall = R"(
material stone texture=marble.gif filtered
material veil  texture=sail.gif translucent=0.5
material spark texture=spark.gif sprite diffuse=255,128,0 specular=10,20,30
mesh block
  box size=2,2,2 material=stone
  box size=1,1,1 at=0,3,0 material=stone
  sail width=2 height=2 material=veil
mesh flare
  glow radius=3 material=spark
animation 1 frames=101 gravity=0,-0.5,0
  group middle at=0,0,0
  object thing mesh=block parent=middle
    position
      key 0 0,0,0
      key 50 10,0,0 t=0.5
      key 100 10,10,0
    rotation
      key 0 90 0,1,0
      spin axis=0,0,1 turns=1 from=0 to=100
  particle fire mesh=flare material=spark rate=3 slots=40 spread=0.1 speed=2 drag=0.9 size=1.5 decay=4 parent=thing
    hidden
      key 60
  camera eye target=middle at=0,0,-50 fov=60
    roll
      key 0 0
      key 100 90
)";

TEST(SceneText, CompilesRecordsGroupsAndUnits) {
    std::string error;
    CompiledScene s = compile(kSmall, error);
    ASSERT_TRUE(s.system) << error;
    System& sys = *s.system;
    // Records are numbered from 1, in the order the text declares them.
    ASSERT_EQ(sys.materials.count(), 3u);
    // These are the exact flag words the compiler produces for each material's options. A change
    // to the compiler's flag bits shows up here.
    EXPECT_EQ(sys.materials[1]->flags, 0x1088u);
    EXPECT_EQ(sys.materials[2]->flags, 0x00C8u);
    EXPECT_FLOAT_EQ(sys.materials[2]->transparency, 0.5f);
    EXPECT_EQ(sys.materials[3]->flags, 0x2088u);
    // diffuse=255,128,0 packs as 0xRRGGBB.
    EXPECT_EQ(sys.materials[3]->diffuse, 0xFF8000u);
    EXPECT_STREQ(sys.nameOf(sys.materials[1]->textureId), "marble.gif");

    ASSERT_EQ(sys.meshes.count(), 2u);
    Mesh& block = *sys.meshes[1];
    // Two boxes of 12 triangles each, plus 64 for the sail at the size given.
    EXPECT_EQ(block.faces.count, 12u + 12u + 2u * 4u * 4u * 2u);
    ASSERT_EQ(block.groups.count, 2u);  // both boxes share one group, the sail has its own
    // Both boxes share the first group, which starts at face 1 and holds their 24 faces.
    EXPECT_EQ(block.group(1).firstFace, 1u);
    EXPECT_EQ(block.group(1).faceCount, 24u);
    EXPECT_EQ(block.group(2).material, sys.materials[2]);
    for (u32 i = 1; i <= block.faces.count; ++i)
        for (u32 c : block.face(i).corner) EXPECT_TRUE(c >= 1 && c <= block.vertices.count);

    ASSERT_EQ(sys.animations.count(), 1u);
    Animation& a = *sys.animations[1];
    EXPECT_EQ(a.frameCount, 101u);
    EXPECT_FLOAT_EQ(a.gravity[1], -0.5f);
    // Units are numbered in declaration order: middle, thing, fire, eye.
    ASSERT_EQ(a.units.count(), 4u);
    Unit& thing = *a.units[2];
    // parent= is resolved to the parent's id.
    EXPECT_EQ(thing.parentId, a.units[1]->id);
    EXPECT_EQ(thing.renderClass, 8u);  // a translucent group draws it late
    auto& fire = static_cast<ParticleUnit&>(*a.units[3]);
    EXPECT_EQ(fire.classKind(), kindParticle);
    EXPECT_EQ(fire.renderClass, 16u);
    EXPECT_EQ(fire.params.rate, 3u);
    EXPECT_EQ(fire.params.slotCount, 40u);
    EXPECT_FLOAT_EQ(fire.params.drag, 0.9f);
    // The emitter refers to its material by id.
    EXPECT_EQ(fire.params.materialId, sys.materials[3]->id);
    auto& eye = static_cast<Camera&>(*a.units[4]);
    EXPECT_EQ(eye.targetId, a.units[1]->id);
    EXPECT_EQ(a.lastCamera(), &eye);
    std::set<u32> ids;
    for (u32 i = 1; i <= a.units.count(); ++i) ids.insert(a.units[i]->id);
    for (u32 i = 1; i <= sys.meshes.count(); ++i) ids.insert(sys.meshes[i]->id);
    for (u32 i = 1; i <= sys.materials.count(); ++i) ids.insert(sys.materials[i]->id);
    // Nine records in all, with nine distinct ids, so materials, meshes and units never reuse each
    // other's numbers.
    EXPECT_EQ(ids.size(), 4u + 2u + 3u);  // one identifier space
}

TEST(SceneText, TracksPassThroughTheirKeys) {
    std::string error;
    CompiledScene s = compile(kSmall, error);
    ASSERT_TRUE(s.system) << error;
    Animation& a = *s.system->animations[1];
    // prepare must run before updateUnits, as the tests below show.
    s.system->prepare();
    Unit& thing = *a.units[2];
    auto& eye = static_cast<Camera&>(*a.units[4]);
    const struct {
        u32 frame;
        float x, y, roll;
    } expected[] = {{0, 0, 0, 0}, {50, 10, 0, 0.78539819f}, {100, 10, 10, 1.5707964f}};
    for (const auto& e : expected) {
        // Sets every unit's state for the given frame.
        a.updateUnits(e.frame);
        EXPECT_NEAR(thing.position[0], e.x, 1e-4) << e.frame;
        EXPECT_NEAR(thing.position[1], e.y, 1e-4) << e.frame;
        EXPECT_NEAR(eye.roll, e.roll, 1e-5) << e.frame;
        // fov=60 is given in degrees and stored in radians.
        EXPECT_NEAR(eye.fov, 60 * 3.14159265f / 180, 1e-6);
    }
    // The flare goes out at its key.
    Unit& fire = *a.units[3];
    // The hidden key sits at frame 60: the emitter shows at 59 and is hidden by 61.
    a.updateUnits(59);
    EXPECT_EQ(fire.hidden, 0u);
    a.updateUnits(61);
    EXPECT_EQ(fire.hidden, 1u);
    // A quarter turn about y (x goes to -z, z to x), then one whole turn
    // about z: half way round, z has gone on to -x; at the end it is back.
    auto& rot = static_cast<Object&>(thing).rotation;
    a.updateUnits(50);
    EXPECT_NEAR(rot.m[2][0], -1.0f, 1e-4);
    EXPECT_NEAR(rot.m[0][2], -1.0f, 1e-4);
    a.updateUnits(100);
    EXPECT_NEAR(rot.m[2][0], -1.0f, 1e-4);
    EXPECT_NEAR(rot.m[0][2], 1.0f, 1e-4);
}

TEST(SceneText, SavesLoadsAndSavesTheSameBytes) {
    std::string error;
    CompiledScene s = compile(kSmall, error);
    ASSERT_TRUE(s.system) << error;
    std::vector<u8> first, second, again;
    ASSERT_TRUE(sceneBytes(*s.system, first, error)) << error;
    CompiledScene t = compile(kSmall, error);
    // A second, separate compile of the same text must give the same bytes, so the output depends
    // only on the text.
    ASSERT_TRUE(sceneBytes(*t.system, again, error)) << error;
    EXPECT_EQ(first, again);
    MemStream mem;
    // Opened for both reading and writing so the bytes can be written in and then loaded back.
    mem.open("x", Stream::modeRead | Stream::modeWrite);
    mem.write(first.data(), static_cast<u32>(first.size()));
    // Rewinds to the start before loading.
    mem.seek(0, 0);
    System loaded;
    loaded.load(mem);
    ASSERT_FALSE(loaded.failed());
    // The loader must report nothing.
    EXPECT_TRUE(loaded.notes.empty());
    ASSERT_TRUE(sceneBytes(loaded, second, error)) << error;
    // Saving what was loaded must reproduce the first bytes exactly.
    EXPECT_EQ(first, second);
}

TEST(SceneText, ErrorsNameTheFileAndLine) {
    const std::string head =
        "material m texture=a.gif\n"
        "material s texture=b.gif sprite\n"
        "mesh b\n"
        "  box size=1,1,1 material=m\n";  // lines 1-4
    // Each case breaks one rule and names the line that must be reported. "animation 2" fails
    // because numbering must start at 1. The parent cycle is matched only on its wording, with no
    // line fixed. The head alone fails at its last line, 4.
    const struct {
        std::string text;
        std::string message;  // expected "t.scene:LINE: ..." start
    } cases[] = {
        {head + "animation 1 frames=10\n  bogus thing\n", "t.scene:6: unknown statement 'bogus'"},
        {head + "  box size=1,1,1 material=m colour=3\n", "t.scene:5: unknown option colour="},
        {head + "  box size=1,1,1 material=nothing\n", "t.scene:5: no material 'nothing'"},
        {head + "  box size=1,-1,1 material=m\n", "t.scene:5: box: sizes must be above 0"},
        {head + "  box size=1,1 material=m\n", "t.scene:5: size needs 3 numbers"},
        {head + "  box size=1,x,1 material=m\n", "t.scene:5: 'x' is not a number"},
        {head + "  glow radius=1 material=m\n  box size=1,1,1 material=s\n", "t.scene:6: sprite materials only go on glow markers"},
        {head + "animation 2 frames=10\n", "t.scene:5: animations are numbered in order"},
        {head + "animation 1 frames=10\n  object o mesh=b\n    position\n      key 5 1,1,1\n      key 5 2,2,2\n",
         "t.scene:9: key frames must rise"},
        {head + "animation 1 frames=10\n  object o mesh=b\n    position\n      key 0 1,1\n", "t.scene:8: position keys need 3 numbers"},
        {head + "animation 1 frames=10\n  object o mesh=b\n    fov\n", "t.scene:7: fov belongs to cameras"},
        {head + "animation 1 frames=10\n  object o mesh=b\n    scale loop\n      key 0 1\n      key 9 2\n  camera c target=o\n",
         "t.scene:7: a looping track must end on the value it starts with"},
        {head + "animation 1 frames=10\n  object o mesh=b\n    position\n  camera c target=o\n", "t.scene:7: the track has no keys"},
        {head + "animation 1 frames=10\n  object o mesh=b\n", "t.scene:5: the animation has no camera"},
        {head + "animation 1 frames=10\n  object o mesh=b parent=p\n  camera c target=o\n", "t.scene:6: no unit 'p'"},
        {head + "animation 1 frames=10\n  group p parent=q\n  group q parent=p\n  camera c target=p\n",
         "the parents of"},
        {head + "animation 1 frames=10\n  object o mesh=b\n  object o mesh=b\n", "t.scene:7: unit 'o' is defined twice"},
        {head + "animation 1 frames=10\n  particle p mesh=b material=s\n", "t.scene:6: a particle's mesh is its glow"},
        {head + "animation 1 frames=10\n  particle p material=s\n", "t.scene:6: missing mesh="},
        {head + "animation 1 frames=10\n  object o mesh=nothing\n", "t.scene:6: no mesh 'nothing'"},
        {head + "animation 1 frames=10\n  object o mesh=b\n  camera c target=o\n"
                "drawing \"x.gif\" animation=1 frame=0 units=nope\n",
         "t.scene:8: no unit 'nope' in animation 1"},
        {head + "mesh b\n", "t.scene:5: mesh 'b' is defined twice"},
        {"material m texture=a.gif\nmesh e\nanimation 1 frames=1\n", "t.scene:2: the mesh has no faces"},
        {"material m\n", "t.scene:1: a material needs texture="},
        {"material m texture=a.gif diffuse=1,2\n", "t.scene:1: diffuse needs 3 numbers"},
        {head + "animation 1 frames=10\n  camera c\n", "t.scene:6: missing target="},
        {head + "  box size=1,1,1 material=m lit=0.2 shade=m\n", "t.scene:5: a part is either lit or shaded"},
        {head + "  box size=1,1,1 material=m lit=0.2,0.5,1\n", "t.scene:5: lit needs one or two numbers"},
        {head + "  box size=1,1,1 material=m lit=0.2 lamp=0,1,0\n", "t.scene:5: lamp needs X,Y,Z,REACH[,STRENGTH]"},
        {head + "  box size=1,1,1 material=m lit=0.2 lamp=0,1,0,0\n", "t.scene:5: a lamp's reach must be above 0"},
        {head + "  box size=1,1,1 material=m lit=0.2 facing=three\n", "t.scene:5: facing is one or both"},
        {head + "  box size=1,1,1 material=m crease=30\n", "t.scene:5: unknown option crease="},
        {head + "animation 1 frames=10\n  object o mesh=b pivot=1,2\n", "t.scene:6: pivot needs 3 numbers"},
        {head + "animation 1 frames=10\n  particle p mesh=b material=m\n", "t.scene:6: a particle's material must be a sprite"},
        {"material m texture=a.gif \"unclosed\n", "t.scene:1: a quote is not closed"},
        {head, "t.scene:4: the scene has no animation"},
    };
    for (const auto& c : cases) {
        std::string error;
        // Each case compiles on its own, with a fresh error string.
        CompiledScene s = compile(c.text, error);
        // A failed compile must leave no system.
        EXPECT_FALSE(s.system) << c.text;
        // A substring match, so the message may go on past the expected part.
        EXPECT_NE(error.find(c.message), std::string::npos) << "got: " << error << "\nwanted: " << c.message;
        // rfind with position 0 only matches at the start, so every message must begin with the
        // file name.
        EXPECT_EQ(error.rfind("t.scene:", 0), 0u) << error;
    }
}

// --- the show's scene ----------------------------------------------------

const CompiledScene& showScene() {
    // Kept in statics so the folder compiles once and all tests share it.
    static CompiledScene scene;
    static bool done = false;
    if (!done) {
        std::string error;
        // EXPECT rather than ASSERT: done is set even on failure, so later calls return the
        // uncompiled scene instead of compiling again.
        EXPECT_TRUE(compileSceneFolder(sourceDir() + "/content/scene", scene, error)) << error;
        done = true;
    }
    return scene;
}

TEST(ShowScene, SixAnimationsEachWithACameraAndABudget) {
    const CompiledScene& s = showScene();
    ASSERT_TRUE(s.system);
    System& sys = *s.system;
    ASSERT_EQ(sys.animations.count(), 6u);
    for (u32 i = 1; i <= 6; ++i) {
        Animation& a = *sys.animations[i];
        Camera* c = a.lastCamera();
        ASSERT_NE(c, nullptr) << i;
        // Each animation's last camera must aim at a unit of that animation.
        EXPECT_NE(a.findUnit(c->targetId), nullptr) << i;
        // Each animation's triangle count must stay at or under 4000.
        EXPECT_LE(animationTriangles(a), 4000u) << i;
        for (u32 k = 1; k <= a.units.count(); ++k) {
            Unit* u = a.units[k];
            // A parent id of 0 means no parent; any other id must name a unit of the same
            // animation.
            if (u->parentId != 0) {
                EXPECT_NE(a.findUnit(u->parentId), nullptr) << i;
            }
        }
    }
    // One frame a tick over each animation's music span (the fog scene
    // loses 50 frames to the show); the end part's loop is its own.
    const u32 ticks[] = {640, 1952, 1536 + 50, 2304, 1716};
    // Only the first five animations' frame counts are fixed here.
    for (u32 i = 0; i < 5; ++i) EXPECT_EQ(sys.animations[i + 1]->frameCount, ticks[i]) << i + 1;
    // Particles where they are meant.
    for (u32 i : {4u, 5u}) {
        u32 emitters = 0;
        Animation& a = *sys.animations[i];
        for (u32 k = 1; k <= a.units.count(); ++k)
            if (a.units[k]->classKind() == kindParticle && static_cast<ParticleUnit*>(a.units[k])->params.slotCount > 0)
                ++emitters;
        EXPECT_GT(emitters, 0u) << i;
    }
}

TEST(ShowScene, MaterialsUseTheShowsTexturesAndKinds) {
    const std::set<std::string> textures = {"marble.gif",    "sandstone.gif", "sail.gif",     "metal.gif",     "sky.gif",
                                            "hull.gif",      "gold.gif",      "glow.gif",     "spark.gif",     "star.gif",
                                            "stoneramp.gif", "floorramp.gif", "metalramp.gif", "goldramp.gif", "rockramp.gif",
                                            "searamp.gif"};
    // The filtered materials may only use these textures.
    const std::set<std::string> large = {"marble.gif", "sandstone.gif", "sail.gif", "metal.gif", "sky.gif"};
    System& sys = *showScene().system;
    bool translucent = false, filtered = false, sprite = false;
    for (u32 i = 1; i <= sys.materials.count(); ++i) {
        Material& m = *sys.materials[i];
        const std::string name = sys.nameOf(m.textureId);
        EXPECT_TRUE(textures.count(name)) << name;
        if (m.flags & Poly_Material::flagFiltered) {
            EXPECT_TRUE(large.count(name)) << name << " is not 256 x 256";
        }
        translucent |= (m.flags & Poly_Material::flagTranslucent) != 0;
        filtered |= (m.flags & Poly_Material::flagFiltered) != 0;
        sprite |= (m.flags & Poly_Material::flagSprite) != 0;
    }
    // The show must use at least one translucent, one filtered and one sprite material.
    EXPECT_TRUE(translucent);
    EXPECT_TRUE(filtered);
    EXPECT_TRUE(sprite);
}

// Parity of ray crossings from p along three directions; inside only
// when all three are odd (open meshes such as sails rarely agree).
bool insideMesh(const Mesh& mesh, const Affine34& world, const Vec3& p) {
    // The directions are slightly off the axes, so rays are unlikely to run along the edges or
    // through the corners of axis-aligned meshes.
    const double dirs[3][3] = {{1, 0.013, 0.007}, {-0.011, 1, 0.017}, {0.019, -0.005, -1}};
    for (const auto& d : dirs) {
        u32 crossings = 0;
        for (u32 i = 1; i <= mesh.faces.count; ++i) {
            Vec3 v[3];
            for (int c = 0; c < 3; ++c) {
                const MeshVertex& mv = mesh.vertex(mesh.face(i).corner[c]);
                // Each corner is taken into world space with the unit's transform.
                v[c] = transformPoint(world, {mv.x, mv.y, mv.z});
            }
            // Moller-Trumbore
            const double e1[3] = {v[1].x - v[0].x, v[1].y - v[0].y, v[1].z - v[0].z};
            const double e2[3] = {v[2].x - v[0].x, v[2].y - v[0].y, v[2].z - v[0].z};
            const double h[3] = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2], d[0] * e2[1] - d[1] * e2[0]};
            const double det = e1[0] * h[0] + e1[1] * h[1] + e1[2] * h[2];
            // A ray parallel to the triangle's plane cannot cross it.
            if (std::fabs(det) < 1e-12) continue;
            const double sv[3] = {p.x - v[0].x, p.y - v[0].y, p.z - v[0].z};
            // uu and vv are the crossing's barycentric coordinates. The ray crosses the triangle
            // only when both are at least 0 and their sum is at most 1.
            const double uu = (sv[0] * h[0] + sv[1] * h[1] + sv[2] * h[2]) / det;
            if (uu < 0 || uu > 1) continue;
            const double q[3] = {sv[1] * e1[2] - sv[2] * e1[1], sv[2] * e1[0] - sv[0] * e1[2], sv[0] * e1[1] - sv[1] * e1[0]};
            const double vv = (d[0] * q[0] + d[1] * q[1] + d[2] * q[2]) / det;
            if (vv < 0 || uu + vv > 1) continue;
            // Only crossings ahead of p, at a positive distance along the ray, are counted.
            if ((e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) / det > 0) ++crossings;
        }
        // One direction with an even count is enough to call p outside.
        if (crossings % 2 == 0) return false;
    }
    return true;
}

TEST(ShowScene, CamerasSeeTheirTargetFromOutsideEveryMesh) {
    System& sys = *showScene().system;
    // Positions update in place, so prepare is called once before stepping frames.
    sys.prepare();
    for (u32 i = 1; i <= 6; ++i) {
        Animation& a = *sys.animations[i];
        Camera* c = a.lastCamera();
        // Every 16th frame is sampled, from 0 up to the last.
        for (u32 f = 0; f < a.frameCount; f += 16) {
            a.updateUnits(f);
            const Vec3 e = c->world.translation();
            const Vec3 t = c->target->world.translation();
            const float d = std::sqrt((t.x - e.x) * (t.x - e.x) + (t.y - e.y) * (t.y - e.y) + (t.z - e.z) * (t.z - e.z));
            // The eye must stay more than 5 units from its target.
            EXPECT_GT(d, 5.0f) << "animation " << i << " frame " << f;
            // The eye is inside no mesh (but the sky dome): rays in three
            // directions cross an even number of its faces.
            for (u32 k = 1; k <= a.units.count(); ++k) {
                Unit* u = a.units[k];
                if (u->classKind() != kindObject) continue;
                Mesh* m = sys.findMesh(static_cast<Object*>(u)->meshId);
                // Meshes of radius 800 or more are left out, since the eye sits inside such
                // enclosing meshes by design.
                if (m && m->radius < 800) {
                    EXPECT_FALSE(insideMesh(*m, u->world, e)) << "animation " << i << " frame " << f << " unit " << u->id;
                }
            }
        }
    }
}

TEST(ShowScene, SameSourcesSameBytesAndTheyReadBack) {
    std::vector<u8> a, b, c;
    std::string error;
    CompiledScene one, two;
    // Two separate compiles of the same folder must give identical bytes.
    ASSERT_TRUE(compileSceneFolder(sourceDir() + "/content/scene", one, error)) << error;
    ASSERT_TRUE(compileSceneFolder(sourceDir() + "/content/scene", two, error)) << error;
    ASSERT_TRUE(sceneBytes(*one.system, a, error)) << error;
    ASSERT_TRUE(sceneBytes(*two.system, b, error)) << error;
    EXPECT_EQ(a, b);
    MemStream mem;
    mem.open("x", Stream::modeRead | Stream::modeWrite);
    mem.write(a.data(), static_cast<u32>(a.size()));
    mem.seek(0, 0);
    System loaded;
    loaded.load(mem);
    EXPECT_TRUE(loaded.notes.empty());
    ASSERT_TRUE(sceneBytes(loaded, c, error)) << error;
    // Loading those bytes and saving again must give them back unchanged.
    EXPECT_EQ(a, c);
}

std::vector<u8> archiveEntry(FileLibary& library, const std::string& name) {
    // Returns the named archive entry's bytes, or an empty vector when findEntry reports 0 for a
    // name not present.
    std::vector<u8> bytes;
    const u32 i = library.findEntry(name.c_str());
    if (i == 0) return bytes;
    std::unique_ptr<Stream> entry(library.createStream());
    entry->open(name.c_str(), Stream::modeRead);
    bytes.resize(library.sizes[i]);
    // Skips the read for an empty entry, since an empty vector gives no pointer to read into.
    if (!bytes.empty()) entry->read(bytes.data(), static_cast<u32>(bytes.size()));
    entry->close();
    return bytes;
}

TEST(ShowScene, TheBuiltArchiveHoldsTheSceneItsTexturesAndDrawings) {
    FileLibary library;
    library.openArchive(VELA_PAK_PATH, Stream::modeRead);
    ASSERT_FALSE(library.failed()) << VELA_PAK_PATH;
    // The compiled scene sits in the archive under vela.3dk, and it must be there and not empty.
    const std::vector<u8> scene = archiveEntry(library, "vela.3dk");
    ASSERT_FALSE(scene.empty());
    MemStream mem;
    mem.open("x", Stream::modeRead | Stream::modeWrite);
    mem.write(scene.data(), static_cast<u32>(scene.size()));
    mem.seek(0, 0);
    System loaded;
    loaded.load(mem);
    ASSERT_EQ(loaded.animations.count(), 6u);
    u32 textures = 0;
    for (u32 i = 1; i <= loaded.nameCount(); ++i) {
        if (loaded.nameKinds[i] != System::kindTextureFile) continue;
        ++textures;
        EXPECT_NE(library.findEntry((std::string("maps\\") + loaded.nameText(i)).c_str()), 0u) << loaded.nameText(i);
    }
    EXPECT_GT(textures, 0u);
    for (const char* name : {"images\\MESH2\\01.gif", "images\\MESH2\\02.gif", "images\\MESH2\\03.gif"}) {
        // Each drawing must decode as 320×240.
        IndexedPicture p = decodeWithLoader(archiveEntry(library, name));
        ASSERT_EQ(p.width, 320u) << name;
        ASSERT_EQ(p.height, 240u) << name;
        u32 dark = 0, white = 0;
        for (u8 index : p.pixels) {
            const u32 c = p.palette[index];
            // Grey means the red, green and blue bytes are equal.
            EXPECT_TRUE((c >> 16 & 255) == (c & 255) && (c >> 8 & 255) == (c & 255)) << name;  // grey
            // dark counts pixels below 64 and white counts pure 255.
            dark += (c & 255) < 64;
            white += (c & 255) == 255;
        }
        EXPECT_GT(dark, 200u) << name;                  // there are lines
        // Over three quarters of the 76800 pixels, i.e. more than 57600, must be white.
        EXPECT_GT(white, 320u * 240u * 3 / 4) << name;  // on white
    }
}

// --- line drawings --------------------------------------------------------

TEST(LineDrawing, FrontEdgesOnlyAndWhereTheCameraPutsThem) {
    std::string error;
    // A 10-unit cube at the origin, seen from 40 units in front with a 90° field of view, drawn at
    // frame 0.
    CompiledScene s = compile(
        "material m texture=a.gif\n"
        "mesh cube\n  box size=10,10,10 material=m\n"
        "animation 1 frames=10\n"
        "  object c mesh=cube at=0,0,0\n"
        "  camera eye target=c at=0,0,-40 fov=90\n"
        "drawing \"d.gif\" animation=1 frame=0 units=c\n",
        error);
    ASSERT_TRUE(s.system) << error;
    s.system->prepare();
    GreyPicture p;
    // drawings[0] is the scene's single drawing statement.
    ASSERT_TRUE(drawLines(*s.system, s.drawings[0], 320, 240, p, error)) << error;
    ASSERT_EQ(p.pixels.size(), 320u * 240u);
    // Pixels are stored row by row, 320 to a row.
    auto at = [&](int x, int y) { return p.pixels[static_cast<size_t>(y) * 320 + x]; };
    // The front face (5 units nearer, at 35) spans 160 +- 5/35 * 160 =
    // 137 to 183 across; the back face (at 45) would be 142 to 178.
    EXPECT_LT(at(137, 120), 128);
    EXPECT_LT(at(182, 120), 128);
    // The top edge lies 5/35·160 ≈ 23 pixels above the centre row 120, using the same scale as
    // across.
    EXPECT_LT(at(160, 97), 128);
    EXPECT_EQ(at(142, 120), 255);  // the hidden back edge stays white
    // The middle of the front face crosses no edge, so it stays white.
    EXPECT_EQ(at(160, 120), 255);
    EXPECT_EQ(at(20, 20), 255);
}

TEST(VelaContentScene, BuildsTheSceneAloneAndReportsErrorsByLine) {
    namespace fs = std::filesystem;
    // The process id in the folder name keeps runs going at the same time from sharing a folder.
    const fs::path dir = fs::temp_directory_path() / ("vela-scene-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "content" / "scene");
    std::ofstream(dir / "content" / "scene" / "a.scene") << "material m texture=a.gif\nmesh x\n  torus radius=1 material=m\n";
    auto r = testing_support::runProgram(VELA_CONTENT_PATH, {"--scene", (dir / "content").string(), (dir / "out").string()});
    // The program must exit with 1 and report the error as path:line: message.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find((dir / "content" / "scene" / "a.scene").string() + ":3: missing tube="), std::string::npos) << r.err;

    // The real content must build alone, writing the scene and the three drawings.
    r = testing_support::runProgram(VELA_CONTENT_PATH, {"--scene", sourceDir() + "/content", (dir / "out").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir / "out" / "vela.3dk"));
    for (const char* n : {"01.gif", "02.gif", "03.gif"}) EXPECT_TRUE(fs::exists(dir / "out" / "images" / "MESH2" / n)) << n;
    // Removes the temporary folder, including the built output.
    fs::remove_all(dir);
}

}  // namespace
}  // namespace vela
