// The rasteriser's global state and the pieces the fast and the reference
// routines share. Not for users outside src/engine3d.
#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "effects/blend.h"
#include "engine3d/poly_image.h"

namespace vela::raster_detail {

struct RasterState {
    PolyImage* target = nullptr;
    u32 width = 0;
    u32 height = 0;
    u32* pixels = nullptr;  // row stride: width
    u32* depth = nullptr;   // row stride: width

    FillMode mode = FillMode::None;
    const u32* texels = nullptr;  // row stride: 1 << texWidthLog2
    u32 texWidthLog2 = 0;
    u32 texHeightLog2 = 0;
    u32 alpha = 0;
    u32 flatTexel = 0;  // the one texel of a material filled with its colour

    const u8* spriteTexels = nullptr;
    u32 spriteWidth = 0;
    u32 spriteHeight = 0;
    u64 spriteStride = 0;
    u32 spriteRamp[256] = {};
};

RasterState& state();

// The fog pass of finishFrame, fast form.
void fogPassFast(PolyImage& image);

// Pixels of the target that are drawn on: none without a target.
inline bool hasTarget() {
    const RasterState& s = state();
    return s.target != nullptr && s.pixels != nullptr && s.depth != nullptr && s.width > 0 && s.height > 0;
}

// The multiplication page of the blend tables: mul(a, b) = (a * b) >> 8.
inline const u8* mulTable() { return blend_table; }

// Double to a 64-bit integer, rounded to nearest (ties to even); NaN and
// values of 2^63 or more in size give 0.
inline i64 roundToI64(double value) {
    // The processor's conversion gives 0x8000000000000000 for NaN and for
    // values out of range, and -2^63 itself is out of range here.
    const i64 rounded = _mm_cvtsd_si64(_mm_set_sd(value));
    return rounded == std::numeric_limits<i64>::min() ? 0 : rounded;
}

// Texture coordinate of a 16.16 value: the low 32 bits of the rounded value
// (modulo 65536 is all the texel fetch uses). The processor's conversion
// gives 0x8000000000000000 where roundToI64 gives 0: the same low bits.
inline u32 wrapCoordinate(double value) { return static_cast<u32>(_mm_cvtsd_si64(_mm_set_sd(value))); }

// ---- Triangle set-up, shared by the fast and the reference rasteriser so
// that both start every span from the same numbers. All interpolation runs
// in double precision; w alone is rounded to a float, as it decides the
// back-face test by its sign bit.

inline constexpr i64 kDepthLimit = i64{1} << 40;  // beyond any depth that can be stored

// Attributes carried by the left edge: invZ, uOverZ, vOverZ.
struct Attributes {
    double a[3];
};

inline Attributes attributesOf(const RenderVertex& v) { return {{v.invZ, v.uOverZ, v.vOverZ}}; }

// The corners top to bottom, the orientation and the horizontal gradients.
struct TriangleSetup {
    const RenderVertex* top;
    const RenderVertex* middle;
    const RenderVertex* bottom;
    i32 topRow, middleRow, bottomRow;  // screenY >> 16
    float w;                           // long edge minus middle corner, 16.16 pixels
    bool longEdgeLeft;                 // w < 0 (sign bit)
    double gradient[3];                // per pixel
    i64 depthStep;                     // rounded gradient of invZ, within ±kDepthLimit
};

// False when the triangle draws nothing: no row between top and bottom,
// back-facing, or corners in one line.
inline bool setupTriangle(const RenderVertex& a, const RenderVertex& b, const RenderVertex& c, TriangleSetup& t) {
    // No row between the top and the bottom corner: nothing to draw.
    const i32 minY = std::min(a.screenY, std::min(b.screenY, c.screenY));
    const i32 maxY = std::max(a.screenY, std::max(b.screenY, c.screenY));
    if ((maxY >> 16) <= (minY >> 16)) return false;
    // The orientation of the stored corners, from the exact cross product:
    // a face is drawn when its corners run counter-clockwise on screen (the
    // product is then positive); 0 means the corners lie in one line. This
    // is the rule of w's sign bit and the permutation's parity below, tested
    // before any sorting.
    const i64 abx = i64{b.screenX} - a.screenX, aby = i64{b.screenY} - a.screenY;
    const i64 acx = i64{c.screenX} - a.screenX, acy = i64{c.screenY} - a.screenY;
    constexpr i64 kSmall = i64{1} << 31;
    double cross;
    if (abx < kSmall && abx > -kSmall && aby < kSmall && aby > -kSmall && acx < kSmall && acx > -kSmall &&
        acy < kSmall && acy > -kSmall) {
        const i64 product = aby * acx - abx * acy;  // within 63 bits
        if (product <= 0) return false;
        cross = static_cast<double>(product);
    } else {
        const __int128 product = static_cast<__int128>(aby) * acx - static_cast<__int128>(abx) * acy;
        if (product <= 0) return false;
        cross = static_cast<double>(product);
    }
    const RenderVertex* v[3] = {&a, &b, &c};
    bool odd = false;
    // A corner is moved below another when its screenY is greater or equal.
    auto order = [&](int i, int j) {
        if (v[i]->screenY >= v[j]->screenY) {
            std::swap(v[i], v[j]);
            odd = !odd;
        }
    };
    order(0, 1);
    order(1, 2);
    order(0, 1);
    t.top = v[0];
    t.middle = v[1];
    t.bottom = v[2];
    t.topRow = t.top->screenY >> 16;
    t.middleRow = t.middle->screenY >> 16;
    t.bottomRow = t.bottom->screenY >> 16;
    // w = X(long edge at the middle height) - middle X = the sorted corners'
    // cross product over the long edge's height; an odd reordering turns
    // the product's sign.
    const i64 dyLong = i64{t.bottom->screenY} - t.top->screenY;
    const i64 dyMid = i64{t.middle->screenY} - t.top->screenY;
    t.w = static_cast<float>((odd ? -cross : cross) / static_cast<double>(dyLong));
    t.longEdgeLeft = std::signbit(t.w);
    const double share = static_cast<double>(dyMid) / static_cast<double>(dyLong);
    const Attributes top = attributesOf(*t.top), mid = attributesOf(*t.middle), bot = attributesOf(*t.bottom);
    for (int i = 0; i < 3; ++i) {
        const double onLong = top.a[i] + (bot.a[i] - top.a[i]) * share;
        // w counts 16.16 units: per pixel is 65536 of them.
        t.gradient[i] = (onLong - mid.a[i]) * 65536.0 / static_cast<double>(t.w);
    }
    t.depthStep = std::clamp<i64>(roundToI64(t.gradient[0]), -kDepthLimit, kDepthLimit);
    return true;
}

// An edge from corner A down to corner B, prestepped to its first row.
struct Edge {
    i64 x;      // 16.16 at the first row
    i64 slope;  // 16.16 per row
    Attributes start;
    Attributes step;  // per row
};

// firstRow: the first row the edge is used on (its sample lies at
// firstRow + 1). Edges of half a pixel or less start at A without prestep
// and do not move (they serve one row at most). Right edges carry X only.
inline void setupEdge(Edge& e, const RenderVertex& from, const RenderVertex& to, i64 firstRow,
                      bool withAttributes = true) {
    const i64 dy = i64{to.screenY} - from.screenY;
    e.x = from.screenX;
    e.slope = 0;
    if (withAttributes) {
        e.start = attributesOf(from);
        e.step = {{0, 0, 0}};
    }
    if (dy <= 0x8000) return;
    e.slope = (i64{to.screenX} - from.screenX) * 65536 / dy;
    const i64 prestep = ((firstRow + 1) << 16) - from.screenY;
    e.x += e.slope * prestep / 65536;
    if (!withAttributes) return;
    const Attributes end = attributesOf(to);
    const double rows = static_cast<double>(dy);
    const double preRows = static_cast<double>(prestep) * (1.0 / 65536.0);
    for (int i = 0; i < 3; ++i) {
        e.step.a[i] = (end.a[i] - e.start.a[i]) * 65536.0 / rows;
        e.start.a[i] += e.step.a[i] * preRows;
    }
}

// Values of an edge n rows below its first row.
inline i64 edgeX(const Edge& e, i64 n) { return e.x + e.slope * n; }
inline double edgeAttribute(const Edge& e, int i, i64 n) { return e.start.a[i] + e.step.a[i] * static_cast<double>(n); }

// Where the first pixel of a span (column floor(xl)) is sampled, at its
// right boundary floor(xl) + 1, counted in pixels from xl: 1 - fraction.
inline double spanOffset(i64 xl) { return static_cast<double>((((xl >> 16) + 1) << 16) - xl) * (1.0 / 65536.0); }
// Attribute at the first pixel of a span: left value + gradient × offset.
inline double spanStart(double left, double gradient, double offset) { return left + gradient * offset; }

// Depth value of pixel k of a span: the rounded start plus k steps, held
// between 0 and the largest u32 (distant geometry saturates, never wraps).
inline i64 spanDepthStart(double invZ) { return std::clamp<i64>(roundToI64(invZ), -kDepthLimit, kDepthLimit); }
inline u32 saturateDepth(i64 value) { return static_cast<u32>(std::clamp<i64>(value, 0, 0xFFFFFFFFll)); }

// Texture coordinates (u, v) at the perspective point k (k a multiple of 8)
// of a span that starts with uOverZ, vOverZ and invZ and steps by their
// gradients: both divided in one instruction.
struct SpanPerspective {
    __m128d overZ;      // uOverZ, vOverZ at the span's first pixel
    __m128d overZStep;  // their gradients
    double invZ, invZStep;
};
inline void perspectivePoint(const SpanPerspective& p, i64 k, u32& u, u32& v) {
    const double kd = static_cast<double>(k);
    const __m128d q = _mm_div_pd(_mm_add_pd(p.overZ, _mm_mul_pd(p.overZStep, _mm_set1_pd(kd))),
                                 _mm_set1_pd(p.invZ + p.invZStep * kd));
    u = static_cast<u32>(_mm_cvtsd_si64(q));
    v = static_cast<u32>(_mm_cvtsd_si64(_mm_unpackhi_pd(q, q)));
}
// The span's starting values from the left edge's attributes at its row.
inline SpanPerspective spanPerspective(double invZ, double uOverZ, double vOverZ, const TriangleSetup& t, i64 xl) {
    const double offset = spanOffset(xl);
    SpanPerspective p;
    p.invZ = spanStart(invZ, t.gradient[0], offset);
    p.invZStep = t.gradient[0];
    p.overZ = _mm_set_pd(spanStart(vOverZ, t.gradient[2], offset), spanStart(uOverZ, t.gradient[1], offset));
    p.overZStep = _mm_set_pd(t.gradient[2], t.gradient[1]);
    return p;
}

// Per-pixel step between two perspective points 8 pixels apart (rounded down).
inline u32 perspectiveStep(u32 from, u32 to) { return static_cast<u32>(static_cast<i32>(to - from) >> 3); }

// A sprite's rectangle on the target and where its texture starts, in 64
// bits: a large sprite seen close up reaches far past the 32-bit range.
// du and dv are 16.16 texels per pixel (w and h count 16.16 pixels). False
// when nothing of it is on the target.
struct SpriteSetup {
    i64 left, right, top, bottom;
    i64 du, dv, u0, v0;
};
inline bool setupSprite(const RasterState& s, i32 x, i32 y, i32 w, i32 h, SpriteSetup& p) {
    if (w < 0x8000 || h < 0x8000) return false;
    p.left = x >> 16;
    p.right = ((i64{x} + w) >> 16) - 2;
    p.top = y >> 16;
    p.bottom = ((i64{y} + h) >> 16) - 2;
    const i64 cutLeft = p.left < 0 ? -p.left : 0;
    const i64 cutTop = p.top < 0 ? -p.top : 0;
    p.left += cutLeft;
    p.top += cutTop;
    p.right = std::min<i64>(p.right, i64{s.width} - 1);
    p.bottom = std::min<i64>(p.bottom, i64{s.height} - 1);
    if (p.right < p.left || p.bottom < p.top) return false;
    p.du = (i64{s.spriteWidth} << 32) / w;
    p.dv = (i64{s.spriteHeight} << 32) / h;
    p.u0 = p.du * ((x & 0xFFFF) + cutLeft * 65536) / 65536;
    p.v0 = p.dv * ((y & 0xFFFF) + cutTop * 65536) / 65536;
    return true;
}

}  // namespace vela::raster_detail
