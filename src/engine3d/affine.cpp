// Affine34 and Box operations, all in single precision.
#include "engine3d/affine.h"

#include <cmath>

namespace vela {

// Stops at the first NaN or infinity.
bool Affine34::finite() const {
    for (const auto& row : m)
        for (float v : row)
            if (!std::isfinite(v)) return false;
    return true;
}

void identity(Affine34& m) { m = Affine34{}; }

void multiply(Affine34& out, const Affine34& a, const Affine34& b) {
    // The product is built in p and copied at the end, because writing straight into an aliased
    // out would change entries that later rows still read.
    Affine34 p;
    for (int r = 0; r < 3; ++r) {
        for (int j = 0; j < 3; ++j)
            p.m[r][j] = a.m[r][0] * b.m[0][j] + a.m[r][1] * b.m[1][j] + a.m[r][2] * b.m[2][j];
        // The translation column is a's 3x3 part applied to b's translation, plus a's own
        // translation, which treats the bottom row as (0, 0, 0, 1).
        p.m[r][3] = a.m[r][0] * b.m[0][3] + a.m[r][1] * b.m[1][3] + a.m[r][2] * b.m[2][3] + a.m[r][3];
    }
    out = p;
}

void postTranslate(Affine34& m, const Vec3& v) {
    // The new translation is m applied to v as a point. For example, an identity m and v = (1, 2,
    // 3) give a translation of (1, 2, 3).
    for (auto& row : m.m) row[3] += row[0] * v.x + row[1] * v.y + row[2] * v.z;
}

void scaleColumns(Affine34& m, const Vec3& s) {
    for (auto& row : m.m) {
        row[0] *= s.x;
        row[1] *= s.y;
        row[2] *= s.z;
    }
}

void scaleRows(Affine34& m, const Vec3& s, const Vec3& t) {
    const float sv[3] = {s.x, s.y, s.z};
    const float tv[3] = {t.x, t.y, t.z};
    for (int r = 0; r < 3; ++r) {
        // The translation is scaled together with its row before t is added. For example,
        // translation 5, s = 2 and t = 1 give 11.
        for (int j = 0; j < 4; ++j) m.m[r][j] *= sv[r];
        m.m[r][3] += tv[r];
    }
}

void emptyBox(Box& b) { b = Box{}; }

void extendBox(Box& b, const Vec3& p) {
    // On an empty box, whose min starts at 1e30 and max at -1e30, the first point becomes both min
    // and max.
    if (p.x < b.min.x) b.min.x = p.x;
    if (p.y < b.min.y) b.min.y = p.y;
    if (p.z < b.min.z) b.min.z = p.z;
    if (p.x > b.max.x) b.max.x = p.x;
    if (p.y > b.max.y) b.max.y = p.y;
    if (p.z > b.max.z) b.max.z = p.z;
}

void mergeBox(Box& b, const Box& d) {
    extendBox(b, d.min);
    extendBox(b, d.max);
}

// Uses only the translation of m; its 3x3 part does not touch the box.
void translateBox(Box& b, const Affine34& m) { offsetBox(b, m.translation()); }

void offsetBox(Box& b, const Vec3& v) {
    b.min.x += v.x;
    b.min.y += v.y;
    b.min.z += v.z;
    b.max.x += v.x;
    b.max.y += v.y;
    b.max.z += v.z;
}

void scaleBox(Box& b, const Vec3& s) {
    b.min.x *= s.x;
    b.min.y *= s.y;
    b.min.z *= s.z;
    b.max.x *= s.x;
    b.max.y *= s.y;
    b.max.z *= s.z;
}

}  // namespace vela
