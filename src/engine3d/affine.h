// The engine's two small geometric types: the single-precision 3 x 4 affine
// transform (rows of rotation/scale plus a translation column) and the
// axis-aligned box, with the handful of operations units, meshes and the
// render pipeline share. Everything is computed in single precision.
#pragma once

#include "std/_def.h"

namespace vela {

struct Vec3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

// m[r][0..2] is the 3x3 part, m[r][3] the translation of row r.
struct Affine34 {
    float m[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};

    Vec3 translation() const { return {m[0][3], m[1][3], m[2][3]}; }
    // True when all twelve entries are finite numbers.
    bool finite() const;
};

void identity(Affine34& m);
// out := a * b (apply b first, then a); out may alias a or b.
void multiply(Affine34& out, const Affine34& a, const Affine34& b);
// Inline: the render pipeline runs it on every vertex.
inline Vec3 transformPoint(const Affine34& m, const Vec3& p) {
    return {m.m[0][0] * p.x + m.m[0][1] * p.y + m.m[0][2] * p.z + m.m[0][3],
            m.m[1][0] * p.x + m.m[1][1] * p.y + m.m[1][2] * p.z + m.m[1][3],
            m.m[2][0] * p.x + m.m[2][1] * p.y + m.m[2][2] * p.z + m.m[2][3]};
}
// m := m * T(v)
void postTranslate(Affine34& m, const Vec3& v);
// m := m * S(s): column k of the 3x3 part times s[k].
void scaleColumns(Affine34& m, const Vec3& s);
// Row r (all four entries) times s[r], then m[r][3] += t[r].
void scaleRows(Affine34& m, const Vec3& s, const Vec3& t);

struct Box {
    static constexpr float kEmpty = 1.0e30f;
    Vec3 min{kEmpty, kEmpty, kEmpty};
    Vec3 max{-kEmpty, -kEmpty, -kEmpty};

    bool empty() const { return min.x > max.x || min.y > max.y || min.z > max.z; }
};

void emptyBox(Box& b);
// NaN components leave the box as it was (comparisons with NaN are false).
void extendBox(Box& b, const Vec3& p);
void mergeBox(Box& b, const Box& d);
void translateBox(Box& b, const Affine34& m);
void offsetBox(Box& b, const Vec3& v);
void scaleBox(Box& b, const Vec3& s);

}  // namespace vela
