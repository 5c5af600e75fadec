// The reference rasteriser: every pixel computed on its own from the
// definitions, with plain arithmetic instead of tables. The fast routines
// must give the same bytes.
#include "engine3d/poly_raster_internal.h"

namespace vela::reference {

namespace {

using namespace raster_detail;

// Weights run 0..255 and the product is divided by 256, so a full weight slightly darkens:
// mul(255, 200) = 51000 >> 8 = 199, and mul(128, 100) = 50.
u32 mul(u32 a, u32 b) { return (a * b) >> 8; }
// Channel 0 is the lowest byte; every caller here asks only for channels 0 to 2.
u32 channelOf(u32 colour, u32 i) { return (colour >> (8 * i)) & 0xFF; }
// A fog channel: sums that a ramp not made by setFog could push past 255
// stop there instead of carrying into the next channel.
u32 fogChannel(u32 value, u32 i) { return std::min<u32>(value, 255) << (8 * i); }

// The top log2 bits of the low 16 bits of u and v pick the column and row, so coordinates wrap
// every 65536 units: with texWidthLog2 = 6, u = 0x18000 gives 0x8000 >> 10 = column 32. Rows are
// 2^texWidthLog2 texels apart.
u32 texelAt(const RasterState& s, u32 u, u32 v) {
    const u32 column = (u & 0xFFFF) >> (16 - s.texWidthLog2);
    const u32 row = (v & 0xFFFF) >> (16 - s.texHeightLog2);
    return s.texels[(row << s.texWidthLog2) + column];
}

// d is the pixel already in the target and the result replaces it. Plain copies the texel with its
// top byte, while the blended modes build only channels 0 to 2 and leave the top byte 0.
u32 shade(const RasterState& s, u32 u, u32 v, u32 d) {
    switch (s.mode) {
        case FillMode::Plain:
            return texelAt(s, u, v);
        // alpha weights the destination and 255 - alpha the texel: alpha 128, destination 200,
        // texel 100 gives 100 + 49 = 149. The two products sum to at most 254, so no channel
        // carries into the next.
        case FillMode::Translucent: {
            const u32 t = texelAt(s, u, v);
            u32 out = 0;
            for (u32 i = 0; i < 3; ++i)
                out |= (mul(s.alpha, channelOf(d, i)) + mul(255 - s.alpha, channelOf(t, i))) << (8 * i);
            return out;
        }
        case FillMode::Filtered: {
            // Filtered reads a 256 by 256 layout whatever texWidthLog2 is: the high bytes of u and
            // v pick the texel, and the low bytes weight it against its right, lower and
            // lower-right neighbours. Indices wrap modulo 65536, so the right neighbour of column
            // 255 is column 0 of the next row.
            const u32 n = ((v & 0xFFFF) >> 8) * 256 + ((u & 0xFFFF) >> 8);
            const u32 fu = u & 0xFF, fv = v & 0xFF;
            const u32 t00 = s.texels[n], t10 = s.texels[(n + 1) % 65536];
            const u32 t01 = s.texels[(n + 256) % 65536], t11 = s.texels[(n + 257) % 65536];
            u32 out = 0;
            for (u32 i = 0; i < 3; ++i) {
                // The horizontal blend comes first, then the vertical one: fu = 128 between
                // channels 100 and 200 gives 49 + 100 = 149.
                const u32 top = mul(255 - fu, channelOf(t00, i)) + mul(fu, channelOf(t10, i));
                const u32 bottom = mul(255 - fu, channelOf(t01, i)) + mul(fu, channelOf(t11, i));
                out |= (mul(255 - fv, top) + mul(fv, bottom)) << (8 * i);
            }
            return out;
        }
        // None leaves the destination as it is; drawTriangle returns before reaching here in that
        // mode.
        case FillMode::None:
            break;
    }
    return d;
}

// xl and xr are 16.16 edge positions, and the span covers columns xl >> 16 up to but not including
// xr >> 16, cut to the target width. k counts from the unclipped first column, so depth and
// texture coordinates at a column do not depend on how much of the span is off screen.
void drawSpan(const RasterState& s, const TriangleSetup& t, i64 y, i64 xl, i64 xr, const Attributes& left) {
    const i64 first = xl >> 16;
    const i64 end = xr >> 16;
    if (end <= first) return;
    const SpanPerspective p = spanPerspective(left.a[0], left.a[1], left.a[2], t, xl);
    const i64 depth0 = spanDepthStart(p.invZ);
    const i64 from = std::max<i64>(first, 0);
    const i64 to = std::min<i64>(end, s.width);
    for (i64 c = from; c < to; ++c) {
        const i64 k = c - first;
        const u32 depth = saturateDepth(depth0 + k * t.depthStep);
        // Exact perspective coordinates are taken every eighth column from the span start and
        // stepped linearly between them: k = 13 lies in the block 8..16, 5 steps after column 8.
        const i64 block = k - k % 8;
        u32 u0, v0, u8, v8;
        perspectivePoint(p, block, u0, v0);
        perspectivePoint(p, block + 8, u8, v8);
        const u32 inBlock = static_cast<u32>(k - block);
        const u32 u = u0 + inBlock * perspectiveStep(u0, u8);
        const u32 v = v0 + inBlock * perspectiveStep(v0, v8);
        const u64 at = static_cast<u64>(y) * s.width + static_cast<u64>(c);
        // Larger depth wins and equal depth also passes, so a later triangle at the same depth
        // overwrites the earlier one.
        if (depth >= s.depth[at]) {
            s.depth[at] = depth;
            s.pixels[at] = shade(s, u, v, s.pixels[at]);
        }
    }
}

}  // namespace

// Rows run from topRow, or 0 if that is above the target, to bottomRow exclusive, cut at the
// target height. The long edge from the top to the bottom vertex serves every row, and the short
// edge runs top to middle for the upper part and middle to bottom for the lower part. Each edge is
// set up at the first row actually drawn, so rows above the target cost nothing.
void drawTriangle(const RenderVertex& a, const RenderVertex& b, const RenderVertex& c) {
    const RasterState& s = state();
    if (!hasTarget() || s.mode == FillMode::None) return;
    TriangleSetup t;
    if (!setupTriangle(a, b, c, t)) return;
    const i64 height = s.height;
    const i64 r0 = std::max<i64>(0, t.topRow);
    if (r0 >= t.bottomRow || r0 >= height) return;
    Edge longEdge;
    setupEdge(longEdge, *t.top, *t.bottom, r0);
    // n is the number of rows since that edge's own start row. Attributes come only from the left
    // edge and become the span's start values.
    auto row = [&](i64 r, const Edge& shortEdge, i64 shortFirst) {
        const Edge& left = t.longEdgeLeft ? longEdge : shortEdge;
        const Edge& right = t.longEdgeLeft ? shortEdge : longEdge;
        const i64 nLeft = r - (t.longEdgeLeft ? r0 : shortFirst);
        const i64 nRight = r - (t.longEdgeLeft ? shortFirst : r0);
        Attributes attributes;
        for (int i = 0; i < 3; ++i) attributes.a[i] = edgeAttribute(left, i, nLeft);
        drawSpan(s, t, r, edgeX(left, nLeft), edgeX(right, nRight), attributes);
    };
    const i64 upperEnd = std::min<i64>(t.middleRow, height);
    if (upperEnd > r0) {
        Edge upper;
        setupEdge(upper, *t.top, *t.middle, r0);
        for (i64 r = r0; r < upperEnd; ++r) row(r, upper, r0);
    }
    // When the middle vertex is above the target, the lower edge starts at r0 rather than at
    // middleRow.
    const i64 lowerFirst = std::max<i64>(r0, t.middleRow);
    const i64 lowerEnd = std::min<i64>(t.bottomRow, height);
    if (lowerEnd > lowerFirst) {
        Edge lower;
        setupEdge(lower, *t.middle, *t.bottom, lowerFirst);
        for (i64 r = lowerFirst; r < lowerEnd; ++r) row(r, lower, lowerFirst);
    }
}

// A fan from the first corner: n = 5 draws (0,1,2), (0,2,3) and (0,3,4). Corners past the 32nd are
// ignored, so at most 30 triangles are drawn.
void drawPolygon(const RenderVertex* const* corners, u32 n) {
    if (corners == nullptr || n < 3) return;
    n = std::min<u32>(n, 32);
    for (u32 i = 2; i < n; ++i) reference::drawTriangle(*corners[0], *corners[i - 1], *corners[i]);
}

// The sprite is tested against the depth buffer but does not write it. It adds a ramp colour to
// each target channel, stopping at 255, and keeps the pixel's top byte.
void drawSprite(i32 x, i32 y, i32 w, i32 h, i32 level, u32 depth) {
    const RasterState& s = state();
    if (!hasTarget() || s.spriteTexels == nullptr) return;
    SpriteSetup p;
    if (!setupSprite(s, x, y, w, h, p)) return;
    const i64 left = p.left, right = p.right, top = p.top, bottom = p.bottom, du = p.du, dv = p.dv, u0 = p.u0,
              v0 = p.v0;
    const u32 levelUsed = static_cast<u32>(std::clamp(level, 0, 255));
    for (i64 r = top; r <= bottom; ++r) {
        const i64 v = v0 + (r - top) * dv;
        // Rows and columns past the sprite's last are clamped to it.
        const u64 texRow = std::min<u64>(static_cast<u64>(v >> 16), s.spriteHeight - 1);
        for (i64 c = left; c <= right; ++c) {
            const u64 at = static_cast<u64>(r) * s.width + static_cast<u64>(c);
            if (depth < s.depth[at]) continue;
            const i64 u = u0 + (c - left) * du;
            const u64 texColumn = std::min<u64>(static_cast<u64>(u >> 16), s.spriteWidth - 1);
            const u32 texel = s.spriteTexels[texRow * s.spriteStride + texColumn];
            // Level 255 indexes the ramp by the texel itself; lower levels shift the index up and
            // it stops at 255: texel 40 at level 200 reads ramp[95].
            const u32 ramp = s.spriteRamp[std::min<u32>(255, texel + 255 - levelUsed)];
            u32 out = s.pixels[at] & 0xFF000000u;
            for (u32 i = 0; i < 3; ++i)
                out |= std::min<u32>(255, channelOf(s.pixels[at], i) + channelOf(ramp, i)) << (8 * i);
            s.pixels[at] = out;
        }
    }
}

// Pixels at or above fogStart in depth are near and, without a trail, left alone. Farther pixels
// get weight a = ((distance >> shift) + 65536) >> 8, keep mul(a, colour) and gain ramp[a]. With
// shift 8, distance -2560 gives a = 255, and -16777216 gives a = 0, leaving only ramp[0]. Every
// written pixel has top byte 0.
void fogPass(PolyImage& image) {
    if (image.depth == nullptr || image.pixels == nullptr) return;
    u32 ramp[256] = {};
    // fogRamp is read from index 1, and entries past its count stay 0.
    for (u32 k = 0; k < 256 && k < image.fogRamp.count; ++k) ramp[k] = image.fogRamp[k + 1];
    const u32 start = image.fogStart;
    // An arithmetic shift by 31 already gives 0 or -1: larger shifts act as 31.
    const u32 shift = std::min<u32>(image.fogShift, 31);
    // fogShift + 1 is taken as 31 when it would wrap.
    const u32 shiftTrail = std::min<u32>(image.fogShift + 1 < image.fogShift ? 31 : image.fogShift + 1, 31);
    const u64 count = u64{image.width()} * image.height();
    auto* pixels = reinterpret_cast<u32*>(image.pixels);
    for (u64 i = 0; i < count; ++i) {
        const i32 distance = static_cast<i32>(image.depth[i] - start);
        const u32 p = pixels[i];
        if (image.trail == nullptr) {
            if (distance >= 0) continue;
            const i32 e = (distance >> shift) + 65536;
            if (e < 0) {
                pixels[i] = ramp[0] & 0x00FFFFFF;
                continue;
            }
            const u32 a = static_cast<u32>(e) >> 8;
            u32 out = 0;
            for (u32 c = 0; c < 3; ++c) out |= fogChannel(mul(a, channelOf(p, c)) + channelOf(ramp[a], c), c);
            pixels[i] = out;
        } else {
            const u32 t = image.trail[i];
            u32 out = 0;
            if (distance >= 0) {
                for (u32 c = 0; c < 3; ++c) out |= fogChannel(channelOf(p, c) / 2 + channelOf(t, c) / 2, c);
            } else {
                const i32 e = (distance >> shiftTrail) + 32768;
                if (e < 0) {
                    for (u32 c = 0; c < 3; ++c) out |= fogChannel(channelOf(ramp[0], c) + channelOf(t, c) / 2, c);
                } else {
                    const u32 a = static_cast<u32>(e) >> 8;
                    for (u32 c = 0; c < 3; ++c)
                        out |= fogChannel(mul(a, channelOf(p, c)) + channelOf(ramp[a], c) + channelOf(t, c) / 2, c);
                }
            }
            pixels[i] = out;
        }
    }
}

}  // namespace vela::reference
