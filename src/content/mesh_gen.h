// Mesh generators of the scene authoring: boxes, fluted columns, arches,
// lathes, extrusions, sails, tori, spheres, star fields, noise terrain, ship
// hulls, rods and glow markers. Each generator appends triangles with texture
// coordinates (1.0 spans a texture once) to a GenMesh.
//
// Winding: generators give every triangle counter-clockwise as seen from the
// side it should be visible from, with a right-handed reading of x, y, z.
// The engine shows the world mirrored (x right, y up, looking along +z), so
// the scene compiler reverses each triangle when it stores it.
#pragma once

#include <string>
#include <vector>

#include "std/_def.h"

namespace vela {

struct GenVec {
    double x = 0, y = 0, z = 0;
};

struct GenVertex {
    double x = 0, y = 0, z = 0, u = 0, v = 0;
};

struct GenTriangle {
    u32 a = 0, b = 0, c = 0;  // vertex numbers from 0
};

struct GenMesh {
    std::vector<GenVertex> vertices;
    std::vector<GenTriangle> triangles;

    u32 vertex(double x, double y, double z, double u, double v);
    void triangle(u32 a, u32 b, u32 c) { triangles.push_back({a, b, c}); }
    // a b c d counter-clockwise from the visible side.
    void quad(u32 a, u32 b, u32 c, u32 d) {
        triangle(a, b, c);
        triangle(a, c, d);
    }
};

// The same small generator everywhere (64-bit LCG), so that the same seed
// gives the same scene on every machine.
class SceneRandom {
public:
    explicit SceneRandom(u32 seed) : state(0x9E3779B97F4A7C15ull ^ seed) {}
    u32 next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<u32>(state >> 33);
    }
    // 0 <= r < 1
    double unit() { return next() / 2147483648.0; }
    double range(double lo, double hi) { return lo + (hi - lo) * unit(); }

private:
    u64 state;
};

// Every generator returns false with a message when its parameters cannot
// make a mesh (too few sides, a negative size, a polygon that does not
// close). Sizes are scene units; angles are degrees.
namespace gen {

// Axis-aligned box centred on the origin; `uvScale` repeats per unit of size.
bool box(GenMesh& m, GenVec size, double uvScale, std::string& error);

// Upright cylinder from y = 0 to y = height; flutes carve `flutes` grooves
// of `fluteDepth` into the side. Caps close the ends.
bool column(GenMesh& m, double radius, double height, u32 sides, u32 flutes, double fluteDepth, bool caps,
            double uRepeat, double vRepeat, std::string& error);

// A profile of (radius, y) points turned about the y axis.
bool lathe(GenMesh& m, const std::vector<double>& profile, u32 sides, double uRepeat, double vRepeat,
           std::string& error);

// Semicircular arch in the x-y plane, springing at y = 0, with straight legs
// down to y = -legs; `span` is the inner width, `thickness` the ring's
// width, `depth` its extent along z.
bool arch(GenMesh& m, double span, double thickness, double depth, double legs, u32 segments, double uvScale,
          std::string& error);

// A simple polygon of (x, y) points (either winding) extruded along z from
// -depth/2 to +depth/2, with both ends capped.
bool extrude(GenMesh& m, const std::vector<double>& outline, double depth, double uvScale, std::string& error);

// A sail: a patch in the x-y plane, `width` at the foot and `width * top` at
// the head, `height` tall from y = 0, bellied along +z by `belly` at its
// middle. Seen from both sides.
bool sail(GenMesh& m, double width, double height, double top, double belly, u32 columns, u32 rows,
          std::string& error);

// Torus about the y axis.
bool torus(GenMesh& m, double radius, double tube, u32 segments, u32 sides, double uRepeat, double vRepeat,
           std::string& error);

// Sphere; `inside` turns it to be seen from within (a sky dome).
bool sphere(GenMesh& m, double radius, u32 segments, u32 rings, bool inside, double uRepeat, double vRepeat,
            std::string& error);

// Small squares facing the origin, scattered over a spherical shell between
// radii inner and outer; sizes between smallest and largest.
bool stars(GenMesh& m, u32 count, double inner, double outer, double smallest, double largest, u32 seed,
           std::string& error);

// Height field over size x size in the x-z plane centred on the origin,
// cells x cells quads, heights from value noise (octaves halving in scale).
bool terrain(GenMesh& m, double size, u32 cells, double height, u32 octaves, u32 seed, double uvScale,
             std::string& error);

// A ship's hull along x (bow at +x), deck at y = 0, keel at y = -depth.
bool hull(GenMesh& m, double length, double beam, double depth, u32 sections, u32 sides, std::string& error);

// A thin prism from a to b (rigging, spars).
bool rod(GenMesh& m, GenVec a, GenVec b, double radius, u32 sides, std::string& error);

// An octahedron of the given radius: the marker of a glow sprite, whose
// size comes from the mesh's radius.
bool glow(GenMesh& m, double radius, std::string& error);

}  // namespace gen

// Light baked into texture coordinates: the engine draws surfaces unlit, so
// a lit part keeps its u and takes as v its light level at each corner, to
// be read from a light-ramp texture (dark rows at the top, bright at the
// bottom, 256 x 256 and filtered). The perspective interpolation of v then
// shades each face smoothly. Normals are averaged over the faces that meet
// at a point at less than `crease` degrees, so that curved parts shade
// without facets and boxes keep their edges.
struct GenLighting {
    GenVec direction{-0.5, 0.7, -0.5};  // toward the light, in the part's placed frame
    double ambient = 0.2;               // light level of faces turned away
    double strength = 0.8;              // added at full facing
    double crease = 50;                 // degrees
    bool bothWays = false;              // lit from `direction` and from the opposite side alike
    bool lamp = false;                  // a point light besides the direction
    GenVec lampAt;
    double reach = 100;                 // the lamp's light is 0 from this distance on
    double lampStrength = 1;
};

// `placed` holds every vertex of m where the part ends up (normals follow
// it; `mirrored` when the placement turns faces inside out). Vertices are
// split where corners meeting at one point get different levels.
void bakeLighting(GenMesh& m, const std::vector<GenVec>& placed, bool mirrored, const GenLighting& light);

// Ear clipping of a simple polygon (x, y pairs), counter-clockwise result;
// false when the outline is not a simple polygon of three points or more.
bool triangulatePolygon(const std::vector<double>& outline, std::vector<GenTriangle>& out);

}  // namespace vela
