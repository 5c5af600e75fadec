// Mesh generators (see mesh_gen.h). Everything is computed in double
// precision and stored later as floats, so the results do not depend on how
// intermediate values are rounded.
#include "content/mesh_gen.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

namespace vela {

namespace {

constexpr double kPi = 3.14159265358979323846;

bool fail(std::string& error, const std::string& message) {
    error = message;
    return false;
}

// `!isfinite` also rejects NaN and infinity, not only zero and negative values.
bool positive(double v) { return std::isfinite(v) && v > 0; }

GenVec sub(GenVec a, GenVec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
GenVec cross(GenVec a, GenVec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double dot(GenVec a, GenVec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double length(GenVec a) { return std::sqrt(dot(a, a)); }
GenVec scaled(GenVec a, double s) { return {a.x * s, a.y * s, a.z * s}; }
// A zero vector yields +y instead of dividing by zero. This covers degenerate face normals and a
// zero light direction.
GenVec normalised(GenVec a) {
    const double l = length(a);
    return l > 0 ? scaled(a, 1.0 / l) : GenVec{0, 1, 0};
}

// A closed ring of points turned about y: rows of (radius, y) at `sides`
// angles; quads between consecutive rows face outward when the profile runs
// upward on the outside. The seam repeats its first column so that u runs
// from 0 to uRepeat without wrapping.
void revolve(GenMesh& m, const std::vector<double>& radius, const std::vector<double>& height,
             const std::vector<double>& vcoord, u32 sides, double uRepeat,
             double (*shape)(double angle, void* data) = nullptr, void* data = nullptr) {
    // radius, height and vcoord must be the same size, one entry per row. The ring makes rows ×
    // (sides + 1) vertices: two rows with 8 sides give 18 vertices and 8 quads. A single row makes
    // vertices but no quads.
    const u32 rows = static_cast<u32>(radius.size());
    const u32 base = static_cast<u32>(m.vertices.size());
    for (u32 r = 0; r < rows; ++r) {
        for (u32 s = 0; s <= sides; ++s) {
            const double a = 2 * kPi * s / sides;
            // The shape factor depends only on the angle, so every row is scaled the same way and
            // flutes run straight up the wall.
            const double k = shape ? shape(a, data) : 1.0;
            const double rr = radius[r] * k;
            // Column `sides` repeats the position of column 0 but with u = uRepeat.
            m.vertex(rr * std::cos(a), height[r], -rr * std::sin(a), uRepeat * s / sides, vcoord[r]);
        }
    }
    // The stride is sides + 1 because of the repeated seam column.
    const u32 stride = sides + 1;
    for (u32 r = 0; r + 1 < rows; ++r) {
        for (u32 s = 0; s < sides; ++s) {
            const u32 a = base + r * stride + s;
            // angle grows counter-clockwise seen from +y: (cos a, -sin a)
            // runs x -> -z, so the outward face is a, a+1, above+1, above.
            m.quad(a, a + 1, a + stride + 1, a + stride);
        }
    }
}

// A flat disc at height y, facing up (+y) or down.
void cap(GenMesh& m, double radius, double y, u32 sides, bool up, double (*shape)(double, void*) = nullptr,
         void* data = nullptr) {
    // A centre vertex followed by `sides` rim vertices. Caps have no repeated seam; the modulo
    // below wraps the last triangle back to the first rim vertex. u and v map the disc into the
    // unit square around (0.5, 0.5).
    const u32 centre = m.vertex(0, y, 0, 0.5, 0.5);
    const u32 first = static_cast<u32>(m.vertices.size());
    for (u32 s = 0; s < sides; ++s) {
        const double a = 2 * kPi * s / sides;
        const double k = shape ? shape(a, data) : 1.0;
        m.vertex(radius * k * std::cos(a), y, -radius * k * std::sin(a), 0.5 + 0.5 * std::cos(a),
                 0.5 + 0.5 * std::sin(a));
    }
    for (u32 s = 0; s < sides; ++s) {
        const u32 a = first + s, b = first + (s + 1) % sides;
        // `up` only reverses the winding; the vertices are the same.
        if (up) m.triangle(centre, a, b);
        else m.triangle(centre, b, a);
    }
}

// `count` of 0 must come with a depth of 0; column() sees to that.
struct Flutes {
    u32 count;
    double depth;  // as a fraction of the radius
};

// Only the positive half of cos(angle × count) cuts into the radius, and squaring it rounds the
// groove. With 8 flutes at depth 0.1, angle 0 gives factor 0.9, angle π/16 gives 1, and the factor
// stays at 1 between grooves.
double fluteShape(double angle, void* data) {
    const Flutes& f = *static_cast<Flutes*>(data);
    const double c = std::cos(angle * f.count);
    return 1.0 - f.depth * (c > 0 ? c * c : 0.0);
}

// Value noise on an integer lattice, smoothly interpolated.
double latticeValue(i64 x, i64 z, u32 seed) {
    // Hashes the lattice point and seed into 24 bits and scales them to 0..1. The same inputs
    // always give the same value, so terrain depends only on its seed.
    u64 h = static_cast<u64>(x) * 0x9E3779B185EBCA87ull ^ static_cast<u64>(z) * 0xC2B2AE3D27D4EB4Full ^ seed;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return static_cast<double>(h & 0xFFFFFF) / 16777215.0;
}

double smoothNoise(double x, double z, u32 seed) {
    const double fx = std::floor(x), fz = std::floor(z);
    const i64 ix = static_cast<i64>(fx), iz = static_cast<i64>(fz);
    double tx = x - fx, tz = z - fz;
    // Smoothstep weights give the noise zero slope at lattice points, so cell borders leave no
    // creases.
    tx = tx * tx * (3 - 2 * tx);
    tz = tz * tz * (3 - 2 * tz);
    const double a = latticeValue(ix, iz, seed), b = latticeValue(ix + 1, iz, seed);
    const double c = latticeValue(ix, iz + 1, seed), d = latticeValue(ix + 1, iz + 1, seed);
    // Bilinear blend of the four corner values.
    return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * tz;
}

}  // namespace

// Returns the new vertex's index, which quad() and triangle() then take.
u32 GenMesh::vertex(double x, double y, double z, double u, double v) {
    vertices.push_back({x, y, z, u, v});
    return static_cast<u32>(vertices.size() - 1);
}

// Ear clipping over (x, y) pairs. The ring is put in counter-clockwise order (reversed when the
// area is negative), and ears are only taken at convex corners, so every output triangle runs
// counter-clockwise. Indices refer to the original points. `out` is left untouched on failure.
bool triangulatePolygon(const std::vector<double>& outline, std::vector<GenTriangle>& out) {
    const size_t n = outline.size() / 2;
    if (n < 3 || outline.size() % 2 != 0) return false;
    auto X = [&](size_t i) { return outline[2 * i]; };
    auto Y = [&](size_t i) { return outline[2 * i + 1]; };
    double area = 0;
    for (size_t i = 0; i < n; ++i) {
        const size_t j = (i + 1) % n;
        area += X(i) * Y(j) - X(j) * Y(i);
    }
    // Written as !(>) so a NaN area fails as well.
    if (!(std::fabs(area) > 1e-12)) return false;
    std::vector<u32> ring;
    for (size_t i = 0; i < n; ++i) ring.push_back(static_cast<u32>(area > 0 ? i : n - 1 - i));
    auto crossAt = [&](u32 a, u32 b, u32 c) {
        return (X(b) - X(a)) * (Y(c) - Y(a)) - (Y(b) - Y(a)) * (X(c) - X(a));
    };
    auto inside = [&](u32 p, u32 a, u32 b, u32 c) {
        return crossAt(a, b, p) >= 0 && crossAt(b, c, p) >= 0 && crossAt(c, a, p) >= 0;
    };
    std::vector<GenTriangle> result;
    size_t guard = 0;
    while (ring.size() > 3) {
        bool clipped = false;
        for (size_t i = 0; i < ring.size(); ++i) {
            const u32 a = ring[(i + ring.size() - 1) % ring.size()], b = ring[i], c = ring[(i + 1) % ring.size()];
            // A reflex or straight corner cannot be an ear.
            if (crossAt(a, b, c) <= 0) continue;
            bool empty = true;
            for (u32 p : ring)
                if (p != a && p != b && p != c && inside(p, a, b, c)) {
                    empty = false;
                    break;
                }
            if (!empty) continue;
            result.push_back({a, b, c});
            ring.erase(ring.begin() + static_cast<long>(i));
            clipped = true;
            break;
        }
        // Fails when a whole pass finds no ear, as with a crossing outline; `guard` bounds the
        // number of clips.
        if (!clipped || ++guard > 4 * n) return false;
    }
    // The last three ring points form the final triangle, giving n − 2 triangles in all.
    result.push_back({ring[0], ring[1], ring[2]});
    out = result;
    return true;
}

// Bakes lighting into texture v: each corner's light level picks a row of the texture. `placed`
// holds the vertices' final positions in the same indices as m.vertices. `mirrored` reverses every
// face normal. Corners get new vertices, so both vertices and triangles are replaced.
void bakeLighting(GenMesh& m, const std::vector<GenVec>& placed, bool mirrored, const GenLighting& light) {
    const size_t faces = m.triangles.size();
    std::vector<GenVec> normal(faces);
    for (size_t f = 0; f < faces; ++f) {
        const GenTriangle& t = m.triangles[f];
        const GenVec n = cross(sub(placed[t.b], placed[t.a]), sub(placed[t.c], placed[t.a]));
        normal[f] = mirrored ? scaled(n, -1) : n;  // length: twice the area, a weight
    }
    // Corners meet where their placed points are the same (seams repeat
    // points with other texture coordinates).
    std::map<std::tuple<i64, i64, i64>, std::vector<size_t>> at;  // point -> corners (face * 3 + k)
    // Positions are rounded to 1e-4 so corners at the same place compare equal.
    auto key = [&](u32 v) {
        return std::make_tuple(std::llround(placed[v].x * 1e4), std::llround(placed[v].y * 1e4), std::llround(placed[v].z * 1e4));
    };
    for (size_t f = 0; f < faces; ++f) {
        const u32 c[3] = {m.triangles[f].a, m.triangles[f].b, m.triangles[f].c};
        for (int k = 0; k < 3; ++k) at[key(c[k])].push_back(f * 3 + k);
    }
    const double creaseCos = std::cos(light.crease * kPi / 180);
    const GenVec dir = normalised(light.direction);
    std::vector<GenVertex> vertices;
    std::map<std::pair<u32, i64>, u32> made;  // (old vertex, level) -> new vertex
    std::vector<GenTriangle> triangles(faces);
    for (size_t f = 0; f < faces; ++f) {
        u32* corner[3] = {&triangles[f].a, &triangles[f].b, &triangles[f].c};
        const u32 c[3] = {m.triangles[f].a, m.triangles[f].b, m.triangles[f].c};
        const GenVec own = normalised(normal[f]);
        for (int k = 0; k < 3; ++k) {
            GenVec sum{0, 0, 0};
            for (size_t other : at[key(c[k])]) {
                const GenVec n = normal[other / 3];
                // The corner normal is the area-weighted sum of face normals at that point that
                // lie within the crease of this face; the face itself always counts (dot 1). At a
                // box corner with a 45° crease, the two other faces at 90° are left out, so each
                // face shades flat.
                if (dot(normalised(n), own) >= creaseCos) sum = {sum.x + n.x, sum.y + n.y, sum.z + n.z};
            }
            const GenVec n = length(sum) > 0 ? normalised(sum) : own;
            // bothWays lights surfaces facing away as strongly as those facing the light.
            const double facing = light.bothWays ? std::fabs(dot(n, dir)) : std::max(0.0, dot(n, dir));
            double level = light.ambient + light.strength * facing;
            if (light.lamp) {
                const GenVec to = sub(light.lampAt, placed[c[k]]);
                const double d = length(to);
                // Linear falloff to `reach`, then squared: at half the reach the lamp gives 0.25
                // of its strength, and beyond the reach nothing.
                const double fall = std::max(0.0, 1 - d / light.reach);
                const double facing = d > 0 ? std::max(0.0, dot(n, scaled(to, 1 / d))) : 1;
                level += light.lampStrength * facing * fall * fall;
            }
            level = std::clamp(level, 0.0, 1.0);
            // Rows 0 to 254 and the fraction toward the next: the filter
            // never reads past the last row into the first.
            const double v = (0.5 + level * 254) / 256;
            // Corners that share an old vertex and a level (rounded to 1/4096) share one new
            // vertex. A vertex lit at different levels by its faces is split, so the vertex count
            // can grow.
            const i64 q = std::llround(level * 4096);
            auto found = made.find({c[k], q});
            if (found == made.end()) {
                GenVertex nv = m.vertices[c[k]];
                nv.v = v;
                found = made.emplace(std::make_pair(c[k], q), static_cast<u32>(vertices.size())).first;
                vertices.push_back(nv);
            }
            *corner[k] = found->second;
        }
    }
    // Only vertices some triangle uses survive, in order of first use.
    m.vertices = std::move(vertices);
    m.triangles = std::move(triangles);
}

namespace gen {

bool box(GenMesh& m, GenVec size, double uvScale, std::string& error) {
    if (!positive(size.x) || !positive(size.y) || !positive(size.z)) return fail(error, "box: sizes must be above 0");
    const double hx = size.x / 2, hy = size.y / 2, hz = size.z / 2;
    // A uvScale of 0 or below means 1; texture coordinates then span the face in world units.
    const double s = uvScale > 0 ? uvScale : 1.0;
    // Each face: centre axis, then the two in-plane axes (right, up) so that
    // right x up is the outward normal.
    struct Face {
        GenVec n, r, u;
        double w, h;
    };
    const Face faces[6] = {
        {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, size.x, size.y},  {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}, size.x, size.y},
        {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}, size.z, size.y}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}, size.z, size.y},
        {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}, size.x, size.z}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}, size.x, size.z},
    };
    for (const Face& f : faces) {
        // Scaling each axis by its half size makes r and u reach half an edge, so the corners
        // below land exactly on the box.
        const GenVec c{f.n.x * hx, f.n.y * hy, f.n.z * hz};
        const GenVec r{f.r.x * hx, f.r.y * hy, f.r.z * hz};
        const GenVec u{f.u.x * hx, f.u.y * hy, f.u.z * hz};
        const u32 a = m.vertex(c.x - r.x - u.x, c.y - r.y - u.y, c.z - r.z - u.z, 0, 0);
        const u32 b = m.vertex(c.x + r.x - u.x, c.y + r.y - u.y, c.z + r.z - u.z, f.w * s, 0);
        const u32 d = m.vertex(c.x + r.x + u.x, c.y + r.y + u.y, c.z + r.z + u.z, f.w * s, f.h * s);
        const u32 e = m.vertex(c.x - r.x + u.x, c.y - r.y + u.y, c.z - r.z + u.z, 0, f.h * s);
        // Four vertices per face, 24 in all; faces share no corners, so each keeps its own texture
        // coordinates.
        m.quad(a, b, d, e);
    }
    return true;
}

bool column(GenMesh& m, double radius, double height, u32 sides, u32 flutes, double fluteDepth, bool caps,
            double uRepeat, double vRepeat, std::string& error) {
    if (!positive(radius) || !positive(height)) return fail(error, "column: radius and height must be above 0");
    if (sides < 3 || sides > 256) return fail(error, "column: sides must be 3 to 256");
    if (fluteDepth < 0 || fluteDepth >= 1) return fail(error, "column: flute depth must be 0 to below 1");
    // With no flutes the depth is forced to 0; otherwise fluteShape would cut the whole rim, since
    // cos(0) = 1.
    Flutes f{flutes, flutes ? fluteDepth : 0.0};
    // Two rows, foot and top, with v from 0 to vRepeat.
    const std::vector<double> r = {radius, radius}, y = {0, height}, v = {0, vRepeat};
    revolve(m, r, y, v, sides, uRepeat, fluteShape, &f);
    if (caps) {
        // The caps use the same shape so their rims match the fluted wall; the bottom cap faces
        // down.
        cap(m, radius, 0, sides, false, fluteShape, &f);
        cap(m, radius, height, sides, true, fluteShape, &f);
    }
    return true;
}

bool lathe(GenMesh& m, const std::vector<double>& profile, u32 sides, double uRepeat, double vRepeat,
           std::string& error) {
    // At least two (radius, y) pairs.
    if (profile.size() < 4 || profile.size() % 2 != 0) return fail(error, "lathe: the profile needs two points or more (radius,y pairs)");
    if (sides < 3 || sides > 256) return fail(error, "lathe: sides must be 3 to 256");
    std::vector<double> r, y, v;
    double along = 0;
    for (size_t i = 0; i < profile.size(); i += 2) {
        // !(>= 0) rejects NaN as well as negative radii; heights must be finite.
        if (!(profile[i] >= 0) || !std::isfinite(profile[i + 1])) return fail(error, "lathe: radii must be 0 or more");
        if (i > 0) along += std::hypot(profile[i] - profile[i - 2], profile[i + 1] - profile[i - 1]);
        r.push_back(profile[i]);
        y.push_back(profile[i + 1]);
    }
    for (size_t i = 0, k = 0; i < profile.size(); i += 2, ++k) {
        double at = 0;
        // v follows arc length along the profile. For (1,0), (1,2), (2,2) the segments are 2 and 1
        // long, so v is 0, 2/3 and 1 times vRepeat.
        for (size_t j = 2; j <= i; j += 2) at += std::hypot(profile[j] - profile[j - 2], profile[j + 1] - profile[j - 1]);
        // A profile of zero total length gives v 0 everywhere.
        v.push_back(along > 0 ? vRepeat * at / along : 0);
    }
    revolve(m, r, y, v, sides, uRepeat);
    return true;
}

bool arch(GenMesh& m, double span, double thickness, double depth, double legs, u32 segments, double uvScale,
          std::string& error) {
    if (!positive(span) || !positive(thickness) || !positive(depth)) return fail(error, "arch: span, thickness and depth must be above 0");
    if (legs < 0) return fail(error, "arch: legs must be 0 or more");
    if (segments < 2 || segments > 256) return fail(error, "arch: segments must be 2 to 256");
    // The arch is centred on z = 0, with the inner radius half the span and the outer one thicker
    // by `thickness`.
    const double ri = span / 2, ro = span / 2 + thickness, hz = depth / 2;
    const double s = uvScale > 0 ? uvScale : 1.0;
    // Centre line from the foot of the left leg over the top to the foot of
    // the right one: (inner point, outer point) pairs.
    std::vector<GenVec> inner, outer;
    if (legs > 0) {
        inner.push_back({-ri, -legs, 0});
        outer.push_back({-ro, -legs, 0});
    }
    // Angles from π down to 0 run from the left springing to the right. With 8 segments and legs
    // there are 11 points: 9 on the curve plus two feet.
    for (u32 i = 0; i <= segments; ++i) {
        const double a = kPi - kPi * i / segments;
        inner.push_back({ri * std::cos(a), ri * std::sin(a), 0});
        outer.push_back({ro * std::cos(a), ro * std::sin(a), 0});
    }
    if (legs > 0) {
        inner.push_back({ri, -legs, 0});
        outer.push_back({ro, -legs, 0});
    }
    const size_t n = inner.size();
    std::vector<double> along(n, 0);
    // Distance is measured along the outer curve and used by both curved surfaces, so their
    // textures line up.
    for (size_t i = 1; i < n; ++i) along[i] = along[i - 1] + length(sub(outer[i], outer[i - 1]));
    // Front (+z) and back faces: quads between inner and outer rows.
    for (int side = 0; side < 2; ++side) {
        const double z = side == 0 ? hz : -hz;
        const u32 base = static_cast<u32>(m.vertices.size());
        for (size_t i = 0; i < n; ++i) {
            // Front and back faces take planar texture coordinates from x and y.
            m.vertex(inner[i].x, inner[i].y, z, inner[i].x * s, inner[i].y * s);
            m.vertex(outer[i].x, outer[i].y, z, outer[i].x * s, outer[i].y * s);
        }
        for (size_t i = 0; i + 1 < n; ++i) {
            const u32 a = base + static_cast<u32>(2 * i);  // inner i
            // Walking left to right over the top, outer lies beyond inner:
            // seen from +z (inner i, inner i+1, outer i+1, outer i) runs
            // counter-clockwise.
            if (side == 0) m.quad(a, a + 2, a + 3, a + 1);
            else m.quad(a, a + 1, a + 3, a + 2);
        }
    }
    // Intrados (facing the opening) and extrados (facing away), and the
    // two feet.
    for (int surface = 0; surface < 2; ++surface) {
        const std::vector<GenVec>& p = surface == 0 ? inner : outer;
        const u32 base = static_cast<u32>(m.vertices.size());
        for (size_t i = 0; i < n; ++i) {
            // Two vertices per point, front and back, so v runs 0 to depth across the surface.
            m.vertex(p[i].x, p[i].y, hz, along[i] * s, 0);
            m.vertex(p[i].x, p[i].y, -hz, along[i] * s, depth * s);
        }
        for (size_t i = 0; i + 1 < n; ++i) {
            const u32 a = base + static_cast<u32>(2 * i);
            if (surface == 0) m.quad(a, a + 1, a + 3, a + 2);
            else m.quad(a, a + 2, a + 3, a + 1);
        }
    }
    for (int foot = 0; foot < 2; ++foot) {
        // The feet close the ends between the first and last inner and outer points.
        const GenVec i = foot == 0 ? inner.front() : inner.back();
        const GenVec o = foot == 0 ? outer.front() : outer.back();
        const u32 a = m.vertex(i.x, i.y, hz, 0, 0), b = m.vertex(o.x, o.y, hz, thickness * s, 0);
        const u32 c = m.vertex(o.x, o.y, -hz, thickness * s, depth * s), d = m.vertex(i.x, i.y, -hz, 0, depth * s);
        // The feet face down when there are legs; without legs the arch
        // ends on the springing line, also facing down.
        if (foot == 0) m.quad(a, b, c, d);
        else m.quad(a, d, c, b);
    }
    return true;
}

bool extrude(GenMesh& m, const std::vector<double>& outline, double depth, double uvScale, std::string& error) {
    if (!positive(depth)) return fail(error, "extrude: depth must be above 0");
    std::vector<GenTriangle> tris;
    if (!triangulatePolygon(outline, tris)) return fail(error, "extrude: the outline is not a simple polygon of three points or more");
    const size_t n = outline.size() / 2;
    // The signed area is recomputed only to choose the wall winding. The cap triangles are already
    // counter-clockwise in x and y whatever the outline's order, so the +z cap keeps them and the
    // −z cap reverses them.
    double area = 0;
    for (size_t i = 0; i < n; ++i) {
        const size_t j = (i + 1) % n;
        area += outline[2 * i] * outline[2 * j + 1] - outline[2 * j] * outline[2 * i + 1];
    }
    const double s = uvScale > 0 ? uvScale : 1.0, hz = depth / 2;
    for (int side = 0; side < 2; ++side) {
        const double z = side == 0 ? hz : -hz;
        const u32 base = static_cast<u32>(m.vertices.size());
        for (size_t i = 0; i < n; ++i) m.vertex(outline[2 * i], outline[2 * i + 1], z, outline[2 * i] * s, outline[2 * i + 1] * s);
        for (const GenTriangle& t : tris) {
            if (side == 0) m.triangle(base + t.a, base + t.b, base + t.c);
            else m.triangle(base + t.a, base + t.c, base + t.b);
        }
    }
    // Walls get their own four vertices per edge so the caps' texture coordinates are not shared.
    double along = 0;
    for (size_t i = 0; i < n; ++i) {
        const size_t j = (i + 1) % n;
        const double x0 = outline[2 * i], y0 = outline[2 * i + 1], x1 = outline[2 * j], y1 = outline[2 * j + 1];
        const double l = std::hypot(x1 - x0, y1 - y0);
        const u32 a = m.vertex(x0, y0, hz, along * s, 0), b = m.vertex(x1, y1, hz, (along + l) * s, 0);
        const u32 c = m.vertex(x1, y1, -hz, (along + l) * s, depth * s), d = m.vertex(x0, y0, -hz, along * s, depth * s);
        // Counter-clockwise outline: the wall a, d, c, b faces outward.
        if (area > 0) m.quad(a, d, c, b);
        else m.quad(a, b, c, d);
        // u keeps growing along the perimeter, so the wall texture continues around the outline.
        along += l;
    }
    return true;
}

bool sail(GenMesh& m, double width, double height, double top, double belly, u32 columns, u32 rows,
          std::string& error) {
    if (!positive(width) || !positive(height)) return fail(error, "sail: width and height must be above 0");
    // `top` is the width at the top as a share of the bottom width: 0 closes to a point, 1 keeps a
    // rectangle, 0.5 with width 2 gives 1 at the top.
    if (!(top >= 0 && top <= 4)) return fail(error, "sail: top must be 0 to 4");
    if (columns < 1 || rows < 1 || columns > 64 || rows > 64) return fail(error, "sail: columns and rows must be 1 to 64");
    // Two layers at the same positions with opposite winding, so the sail shows from both sides.
    for (int side = 0; side < 2; ++side) {
        const u32 base = static_cast<u32>(m.vertices.size());
        for (u32 r = 0; r <= rows; ++r) {
            const double fv = static_cast<double>(r) / rows;
            const double w = width * (1 + (top - 1) * fv);
            for (u32 c = 0; c <= columns; ++c) {
                const double fu = static_cast<double>(c) / columns;
                // The bulge is 0 at the left and right edges and largest at the middle column.
                // Vertically it runs from sin(0.15π), about 0.45 of `belly`, at the foot to 0 at
                // the top.
                const double bulge = belly * std::sin(kPi * fu) * std::sin(kPi * (0.15 + 0.85 * fv));
                m.vertex((fu - 0.5) * w, fv * height, bulge, fu, 1 - fv);
            }
        }
        const u32 stride = columns + 1;
        for (u32 r = 0; r < rows; ++r)
            for (u32 c = 0; c < columns; ++c) {
                const u32 a = base + r * stride + c;
                if (side == 0) m.quad(a, a + 1, a + stride + 1, a + stride);
                else m.quad(a, a + stride, a + stride + 1, a + 1);
            }
    }
    return true;
}

bool torus(GenMesh& m, double radius, double tube, u32 segments, u32 sides, double uRepeat, double vRepeat,
           std::string& error) {
    if (!positive(radius) || !positive(tube)) return fail(error, "torus: radius and tube must be above 0");
    if (segments < 3 || sides < 3 || segments > 256 || sides > 256) return fail(error, "torus: segments and sides must be 3 to 256");
    const u32 base = static_cast<u32>(m.vertices.size());
    // The seam repeats both ways: (segments + 1) × (sides + 1) vertices.
    for (u32 i = 0; i <= segments; ++i) {
        const double a = 2 * kPi * i / segments;
        for (u32 j = 0; j <= sides; ++j) {
            const double b = 2 * kPi * j / sides;
            const double r = radius + tube * std::cos(b);
            // `a` turns around y and `b` around the tube; r is the distance from the y axis.
            m.vertex(r * std::cos(a), tube * std::sin(b), -r * std::sin(a), uRepeat * i / segments, vRepeat * j / sides);
        }
    }
    const u32 stride = sides + 1;
    for (u32 i = 0; i < segments; ++i)
        for (u32 j = 0; j < sides; ++j) {
            const u32 a = base + i * stride + j;
            m.quad(a, a + stride, a + stride + 1, a + 1);
        }
    return true;
}

bool sphere(GenMesh& m, double radius, u32 segments, u32 rings, bool inside, double uRepeat, double vRepeat,
            std::string& error) {
    if (!positive(radius)) return fail(error, "sphere: radius must be above 0");
    if (segments < 3 || rings < 2 || segments > 256 || rings > 256) return fail(error, "sphere: segments 3 to 256, rings 2 to 256");
    std::vector<double> r, y, v;
    for (u32 i = 0; i <= rings; ++i) {
        // Rows run from the south pole (−π/2) to the north pole.
        const double a = -kPi / 2 + kPi * i / rings;
        r.push_back(radius * std::cos(a));
        y.push_back(radius * std::sin(a));
        v.push_back(vRepeat * i / rings);
    }
    // Pole radii are set exactly to 0, not cos rounding residue, so pole rows collapse to a point
    // and their degenerate triangles can be found.
    r.front() = 0, r.back() = 0;
    const size_t first = m.triangles.size();
    revolve(m, r, y, v, segments, uRepeat);
    // Drop the degenerate halves of the pole quads.
    std::vector<GenTriangle> kept(m.triangles.begin(), m.triangles.begin() + static_cast<long>(first));
    for (size_t i = first; i < m.triangles.size(); ++i) {
        const GenTriangle& t = m.triangles[i];
        const GenVertex &a = m.vertices[t.a], &b = m.vertices[t.b], &c = m.vertices[t.c];
        const GenVec n = cross(sub({b.x, b.y, b.z}, {a.x, a.y, a.z}), sub({c.x, c.y, c.z}, {a.x, a.y, a.z}));
        // The threshold scales with radius², so the degeneracy test does not depend on the
        // sphere's size. `inside` reverses the winding of the kept triangles.
        if (length(n) > 1e-12 * radius * radius) kept.push_back(inside ? GenTriangle{t.a, t.c, t.b} : t);
    }
    m.triangles = kept;
    return true;
}

bool stars(GenMesh& m, u32 count, double inner, double outer, double smallest, double largest, u32 seed,
           std::string& error) {
    if (count == 0 || count > 8000) return fail(error, "stars: count must be 1 to 8000");
    if (!positive(inner) || outer < inner) return fail(error, "stars: radii must be above 0, outer at least inner");
    if (!positive(smallest) || largest < smallest) return fail(error, "stars: sizes must be above 0, largest at least smallest");
    // Seeded, so the same seed always places the same stars.
    SceneRandom rnd(seed);
    for (u32 i = 0; i < count; ++i) {
        // Uniform directions: z uniform in -1..1, angle uniform.
        const double z = rnd.range(-1, 1), a = rnd.range(0, 2 * kPi);
        const double q = std::sqrt(1 - z * z);
        const GenVec d{q * std::cos(a), q * std::sin(a), z};
        const double dist = rnd.range(inner, outer);
        const double t = rnd.unit();
        // Cubing t keeps most stars small: t = 0.5 lands at 0.125 of the size range.
        const double size = smallest + (largest - smallest) * t * t * t;  // few large stars
        // A square facing the origin: right and up axes across d.
        const GenVec helper = std::fabs(d.y) < 0.9 ? GenVec{0, 1, 0} : GenVec{1, 0, 0};
        const GenVec right = scaled(normalised(cross(helper, d)), size / 2);
        const GenVec up = scaled(normalised(cross(d, right)), size / 2);
        const GenVec c = scaled(d, dist);
        const u32 p0 = m.vertex(c.x - right.x - up.x, c.y - right.y - up.y, c.z - right.z - up.z, 0, 0);
        const u32 p1 = m.vertex(c.x + right.x - up.x, c.y + right.y - up.y, c.z + right.z - up.z, 1, 0);
        const u32 p2 = m.vertex(c.x + right.x + up.x, c.y + right.y + up.y, c.z + right.z + up.z, 1, 1);
        const u32 p3 = m.vertex(c.x - right.x + up.x, c.y - right.y + up.y, c.z - right.z + up.z, 0, 1);
        // right x up points along d, away from the origin: reverse so that
        // the square faces the centre.
        m.quad(p0, p3, p2, p1);
    }
    return true;
}

bool terrain(GenMesh& m, double size, u32 cells, double height, u32 octaves, u32 seed, double uvScale,
             std::string& error) {
    if (!positive(size)) return fail(error, "terrain: size must be above 0");
    // At most 101 × 101 vertices.
    if (cells < 1 || cells > 100) return fail(error, "terrain: cells must be 1 to 100");
    if (octaves < 1 || octaves > 8) return fail(error, "terrain: octaves must be 1 to 8");
    const double s = uvScale > 0 ? uvScale : 1.0;
    const u32 base = static_cast<u32>(m.vertices.size());
    for (u32 j = 0; j <= cells; ++j)
        for (u32 i = 0; i <= cells; ++i) {
            const double x = size * (static_cast<double>(i) / cells - 0.5);
            const double z = size * (static_cast<double>(j) / cells - 0.5);
            // The first octave puts four lattice cells across the terrain. Each further octave
            // doubles the frequency and halves the amplitude. Dividing by `total` keeps h in 0..1,
            // so y stays within 0..height.
            double h = 0, amplitude = 1, total = 0, frequency = 4.0 / size;
            for (u32 o = 0; o < octaves; ++o) {
                // Each octave gets its own seed, offset by 7919 per octave.
                h += amplitude * smoothNoise(x * frequency, z * frequency, seed + o * 7919);
                total += amplitude;
                amplitude *= 0.5;
                frequency *= 2;
            }
            m.vertex(x, height * h / total, z, x * s, z * s);
        }
    const u32 stride = cells + 1;
    for (u32 j = 0; j < cells; ++j)
        for (u32 i = 0; i < cells; ++i) {
            const u32 a = base + j * stride + i;
            // Seen from above (+y): x right, z toward the viewer's bottom.
            m.quad(a, a + stride, a + stride + 1, a + 1);
        }
    return true;
}

bool hull(GenMesh& m, double length, double beam, double depth, u32 sections, u32 sides, std::string& error) {
    if (!positive(length) || !positive(beam) || !positive(depth)) return fail(error, "hull: length, beam and depth must be above 0");
    if (sections < 2 || sections > 64 || sides < 2 || sides > 32) return fail(error, "hull: sections 2 to 64, sides 2 to 32");
    // Section k at x: half-width w(x) and draught d(x) from smooth curves,
    // pointed at the bow, a little blunt at the stern; the sheer rises at
    // both ends.
    auto widthAt = [&](double f) {  // f: 0 stern .. 1 bow
        // The bow factor is 1 up to f = 0.45, then falls along an ellipse to 0 at f = 1. The stern
        // factor rises from 0.55 at f = 0 to 1 at f = 0.3. The stern section is therefore 0.55 ×
        // beam / 2 wide.
        const double bow = std::sqrt(std::max(0.0, 1 - std::pow(std::max(0.0, f - 0.45) / 0.55, 2)));
        const double stern = 0.55 + 0.45 * std::sqrt(std::max(0.0, std::min(1.0, f / 0.3)));
        return beam / 2 * bow * stern;
    };
    // Sheer is depth/4 at both ends and 0 amidships.
    auto sheerAt = [&](double f) { return depth * 0.25 * (std::pow(2 * f - 1, 2)); };
    // Draught is full depth amidships and 0.35 × depth at the ends.
    auto draughtAt = [&](double f) { return depth * (0.35 + 0.65 * std::sqrt(std::max(0.0, 1 - std::pow(2 * f - 1, 4)))); };
    // Two sides give 5 vertices per section.
    const u32 ring = 2 * sides + 1;  // port deck edge, down to the keel, up to starboard
    const u32 base = static_cast<u32>(m.vertices.size());
    for (u32 k = 0; k <= sections; ++k) {
        const double f = static_cast<double>(k) / sections;
        const double x = (f - 0.5) * length, w = widthAt(f), top = sheerAt(f), d = draughtAt(f);
        for (u32 j = 0; j < ring; ++j) {
            // angle from -90 (port deck edge) through 0 (keel) to 90 (starboard)
            const double a = kPi * (static_cast<double>(j) / (ring - 1) - 0.5);
            const double z = w * std::sin(a);
            // The power 0.7 rounds the bilge. At ±90° y is the sheer (the deck edge); at 0° it is
            // −d (the keel).
            const double y = top - (top + d) * std::pow(std::cos(a), 0.7);
            // u runs from 0 to 4 from stern to bow; v runs across the ring from port to starboard.
            m.vertex(x, y, z, f * 4, static_cast<double>(j) / (ring - 1));
        }
    }
    for (u32 k = 0; k < sections; ++k)
        for (u32 j = 0; j + 1 < ring; ++j) {
            const u32 a = base + k * ring + j;
            // j runs from port (-z) under the keel to starboard (+z); k runs
            // toward the bow (+x): the outward quad is a, a+1, next+1, next
            // reversed.
            m.quad(a, a + ring, a + ring + 1, a + 1);
        }
    // Transom: a fan over the stern section, facing aft.
    {
        // The fan's centre sits halfway between the stern's sheer and keel and reuses the stern
        // ring's vertices.
        const double x0 = -0.5 * length, ym = (sheerAt(0) - draughtAt(0)) / 2;
        const u32 centre = m.vertex(x0, ym, 0, 0.5, 0.5);
        for (u32 j = 0; j + 1 < ring; ++j) m.triangle(centre, base + j, base + j + 1);
    }
    // Deck: a strip between port and starboard edges, facing up.
    const u32 deck = static_cast<u32>(m.vertices.size());
    for (u32 k = 0; k <= sections; ++k) {
        // p is the port deck edge (the ring's first vertex) and s the starboard one (its last).
        const GenVertex& p = m.vertices[base + k * ring];
        const GenVertex& s = m.vertices[base + k * ring + ring - 1];
        // The deck sits 8% of the depth below the edge; u = x / length × 4 runs from −2 to 2.
        m.vertex(p.x, p.y - depth * 0.08, p.z, p.x / length * 4, 0);
        m.vertex(s.x, s.y - depth * 0.08, s.z, s.x / length * 4, 1);
    }
    for (u32 k = 0; k < sections; ++k) {
        const u32 a = deck + 2 * k;
        m.quad(a, a + 1, a + 3, a + 2);
    }
    return true;
}

bool rod(GenMesh& m, GenVec a, GenVec b, double radius, u32 sides, std::string& error) {
    if (!positive(radius)) return fail(error, "rod: radius must be above 0");
    if (sides < 3 || sides > 32) return fail(error, "rod: sides must be 3 to 32");
    const GenVec d = sub(b, a);
    const double l = length(d);
    // Written as !(l > 0) so NaN ends are also rejected.
    if (!(l > 0)) return fail(error, "rod: the two ends must differ");
    const GenVec axis = scaled(d, 1 / l);
    const GenVec helper = std::fabs(axis.y) < 0.9 ? GenVec{0, 1, 0} : GenVec{1, 0, 0};
    // e1 and e2 are unit vectors, at right angles to the axis and to each other.
    const GenVec e1 = normalised(cross(axis, helper)), e2 = cross(axis, e1);
    const u32 base = static_cast<u32>(m.vertices.size());
    for (u32 end = 0; end < 2; ++end) {
        const GenVec c = end == 0 ? a : b;
        for (u32 s = 0; s <= sides; ++s) {
            const double t = 2 * kPi * s / sides;
            const GenVec o{e1.x * std::cos(t) + e2.x * std::sin(t), e1.y * std::cos(t) + e2.y * std::sin(t),
                         e1.z * std::cos(t) + e2.z * std::sin(t)};
            // v is 0 at `a` and the rod's length at `b`, so it counts in world units.
            m.vertex(c.x + o.x * radius, c.y + o.y * radius, c.z + o.z * radius, static_cast<double>(s) / sides, end * l);
        }
    }
    const u32 stride = sides + 1;
    // An open tube with no end caps.
    for (u32 s = 0; s < sides; ++s) {
        const u32 p = base + s;
        // e1 x e2 = axis: angle grows counter-clockwise seen from b.
        m.quad(p, p + 1, p + stride + 1, p + stride);
    }
    return true;
}

bool glow(GenMesh& m, double radius, std::string& error) {
    if (!positive(radius)) return fail(error, "glow: radius must be above 0");
    // An octahedron: six points on the axes, eight triangles. u and v come from x and y, so both z
    // points map to the texture's centre.
    const u32 px = m.vertex(radius, 0, 0, 1, 0.5), nx = m.vertex(-radius, 0, 0, 0, 0.5);
    const u32 py = m.vertex(0, radius, 0, 0.5, 1), ny = m.vertex(0, -radius, 0, 0.5, 0);
    const u32 pz = m.vertex(0, 0, radius, 0.5, 0.5), nz = m.vertex(0, 0, -radius, 0.5, 0.5);
    // Four triangles around +z, then four around −z with reversed order.
    m.triangle(px, py, pz);
    m.triangle(py, nx, pz);
    m.triangle(nx, ny, pz);
    m.triangle(ny, px, pz);
    m.triangle(py, px, nz);
    m.triangle(nx, py, nz);
    m.triangle(ny, nx, nz);
    m.triangle(px, ny, nz);
    return true;
}

}  // namespace gen

}  // namespace vela
