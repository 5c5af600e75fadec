// The fast rasteriser: edges and spans stepped by integer additions, the
// perspective divisions of u and v in one instruction every 8 pixels, spans
// made ready row by row before their pixels are drawn, pixel loops
// specialised per fill mode (and for 256 × 256 textures), eight-pixel AVX2
// blocks for the translucent and filtered fills. Weights are (a × b) >> 8,
// from the multiplication table or computed exactly in 16-bit lanes. Same
// bytes as the reference.
#include <immintrin.h>

#include "engine3d/poly_raster_internal.h"

namespace vela {

namespace {

using namespace raster_detail;

// What a span loop reads, gathered once per triangle.
struct SpanContext {
    u32* pixels;
    u32* depth;
    u32 width;
    u64 count;  // pixels of the target
    const u32* texels;
    u32 uShift, vShift;  // 16 - log2 of the texture's width and height
    u32 uMask, vMask;    // texture width - 1, height - 1
    u32 widthLog2;
    const u8* keep;  // mul row of the weight of what lies behind (alpha)
    const u8* take;  // mul row of the texel's weight (255 - alpha)
    u32 alpha;
    const __m128i* pairWeights;  // PairWeights::w
};

// Texel number of (u, v). S256: the texture is 256 × 256, the shifts are
// known (the common case, and the only one the filter takes).
template <bool S256>
inline u32 texelIndex(const SpanContext& c, u32 u, u32 v) {
    if constexpr (S256) return (v & 0xFF00) | ((u >> 8) & 0xFF);
    return (((v >> c.vShift) & c.vMask) << c.widthLog2) | ((u >> c.uShift) & c.uMask);
}

// One pixel of each fill mode, given what lies behind it.
template <FillMode M, bool S256>
requires(M == FillMode::Plain) inline u32 shadePixel(const SpanContext& c, u32 u, u32 v, u32) {
    return c.texels[texelIndex<S256>(c, u, v)];
}

template <FillMode M, bool S256>
requires(M == FillMode::Translucent) inline u32 shadePixel(const SpanContext& c, u32 u, u32 v, u32 behind) {
    const u32 t = c.texels[texelIndex<S256>(c, u, v)];
    const u32 b = c.keep[behind & 0xFF] + c.take[t & 0xFF];
    const u32 g = c.keep[(behind >> 8) & 0xFF] + c.take[(t >> 8) & 0xFF];
    const u32 r = c.keep[(behind >> 16) & 0xFF] + c.take[(t >> 16) & 0xFF];
    return b | (g << 8) | (r << 16);
}

// For every fraction f: eight 16-bit lanes (255 - f) × 4, f × 4, the
// weights of a texel pair.
struct PairWeights {
    __m128i w[256];
    PairWeights() {
        for (int f = 0; f < 256; ++f)
            w[f] = _mm_setr_epi16(static_cast<short>(255 - f), static_cast<short>(255 - f), static_cast<short>(255 - f),
                                  static_cast<short>(255 - f), static_cast<short>(f), static_cast<short>(f),
                                  static_cast<short>(f), static_cast<short>(f));
    }
};
const PairWeights& pairWeightTable() {
    static const PairWeights table;
    return table;
}

// Two neighbouring texels n and (n + 1) mod 65536 as one 64-bit value: one
// load, except for the very last texel, whose neighbour is the first.
inline __m128i texelPair(const u32* texels, u32 n) {
    if (n != 0xFFFF) return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(texels + n));
    return _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(texels[n])),
                              _mm_cvtsi32_si128(static_cast<int>(texels[0])));
}

template <FillMode M, bool S256>
requires(M == FillMode::Filtered) inline u32 shadePixel(const SpanContext& c, u32 u, u32 v, u32) {
    const u32 n = (v & 0xFF00) | ((u >> 8) & 0xFF);
    const u32 fu = u & 0xFF, fv = v & 0xFF;
    const __m128i zero = _mm_setzero_si128();
    // Texels as 16-bit lanes, [t00 | t10] and [t01 | t11]; (a * b) >> 8 of
    // two bytes is exact in 16 bits.
    const __m128i upper = _mm_unpacklo_epi8(texelPair(c.texels, n), zero);
    const __m128i lower = _mm_unpacklo_epi8(texelPair(c.texels, (n + 256) & 0xFFFF), zero);
    // Weights (255 - f) for the first four lanes and f for the last four.
    const __m128i weightU = _mm_load_si128(c.pairWeights + fu);
    const __m128i weightV = _mm_load_si128(c.pairWeights + fv);
    const __m128i top2 = _mm_srli_epi16(_mm_mullo_epi16(upper, weightU), 8);
    const __m128i bottom2 = _mm_srli_epi16(_mm_mullo_epi16(lower, weightU), 8);
    // [top | bottom], weighed by (255 - fv, fv), halves added.
    const __m128i rows = _mm_unpacklo_epi64(_mm_add_epi16(top2, _mm_srli_si128(top2, 8)),
                                            _mm_add_epi16(bottom2, _mm_srli_si128(bottom2, 8)));
    const __m128i mixed2 = _mm_srli_epi16(_mm_mullo_epi16(rows, weightV), 8);
    const __m128i mixed = _mm_add_epi16(mixed2, _mm_srli_si128(mixed2, 8));
    return static_cast<u32>(_mm_cvtsi128_si32(_mm_packus_epi16(mixed, zero))) & 0x00FFFFFF;
}

// Pixels [k, k + n) of a span: depth stepping by addition.
template <FillMode M, bool S256>
inline void runPixels(const SpanContext& c, u32* px, u32* dp, u32 n, u32& depth, u32 depthStep, u32& u, u32 du, u32& v,
                      u32 dv) {
    // A local copy of the context: the stores below cannot change it.
    const SpanContext local = c;
    u32 d = depth, uu = u, vv = v;
    for (u32 i = 0; i < n; ++i) {
        // Written without a branch: depth tests that go either way within
        // a span cost no mispredictions.
        const u32 behind = px[i], nearest = dp[i];
        const u32 colour = shadePixel<M, S256>(local, uu, vv, behind);
        const bool pass = d >= nearest;
        dp[i] = pass ? d : nearest;
        px[i] = pass ? colour : behind;
        d += depthStep;
        uu += du;
        vv += dv;
    }
    depth = d;
    u = uu;
    v = vv;
}

template <FillMode M, bool S256>
void blockScalar(const SpanContext& c, u32* px, u32* dp, u32 n, u32 depth, u32 depthStep, u32 u, u32 du, u32 v,
                 u32 dv) {
    runPixels<M, S256>(c, px, dp, n, depth, depthStep, u, du, v, dv);
}

#define VELA_AVX2 __attribute__((target("avx2")))

// Lanes 0..7 of a block: which are inside the span and pass the depth test
// (unsigned >=), their depth values and texture coordinates, and the depth
// buffer's values there.
//
// Whole: the eight pixels lie inside the target, and all eight are loaded
// and stored back, those outside the block or failing the test unchanged
// (cheaper than masked loads and stores). Otherwise only the block's lanes
// are touched.
struct Lanes {
    __m256i pass;
    __m256i depth;
    __m256i u, v;
    __m256i old;
};

template <bool Whole>
VELA_AVX2 inline bool lanesOf(const u32* dp, u32 n, u32 depth, u32 depthStep, u32 u, u32 du, u32 v, u32 dv, Lanes& l) {
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i live = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(n)), lane);
    l.depth = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(depth)),
                               _mm256_mullo_epi32(lane, _mm256_set1_epi32(static_cast<int>(depthStep))));
    if constexpr (Whole)
        l.old = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dp));
    else
        l.old = _mm256_maskload_epi32(reinterpret_cast<const int*>(dp), live);
    l.pass = _mm256_and_si256(live, _mm256_cmpeq_epi32(_mm256_max_epu32(l.depth, l.old), l.depth));
    if (_mm256_testz_si256(l.pass, l.pass)) return false;
    l.u = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(u)),
                           _mm256_mullo_epi32(lane, _mm256_set1_epi32(static_cast<int>(du))));
    l.v = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(v)),
                           _mm256_mullo_epi32(lane, _mm256_set1_epi32(static_cast<int>(dv))));
    return true;
}

VELA_AVX2 inline __m256i texelIndexAvx2(const SpanContext& c, __m256i u, __m256i v) {
    const __m256i column = _mm256_and_si256(_mm256_srl_epi32(u, _mm_cvtsi32_si128(static_cast<int>(c.uShift))),
                                            _mm256_set1_epi32(static_cast<int>(c.uMask)));
    const __m256i row =
        _mm256_sll_epi32(_mm256_and_si256(_mm256_srl_epi32(v, _mm_cvtsi32_si128(static_cast<int>(c.vShift))),
                                          _mm256_set1_epi32(static_cast<int>(c.vMask))),
                         _mm_cvtsi32_si128(static_cast<int>(c.widthLog2)));
    return _mm256_or_si256(column, row);
}

template <bool S256>
VELA_AVX2 inline __m256i texelIndexWide(const SpanContext& c, __m256i u, __m256i v) {
    if constexpr (S256)
        return _mm256_or_si256(_mm256_and_si256(v, _mm256_set1_epi32(0xFF00)),
                               _mm256_and_si256(_mm256_srli_epi32(u, 8), _mm256_set1_epi32(0xFF)));
    return texelIndexAvx2(c, u, v);
}

VELA_AVX2 inline __m256i gatherTexels(const SpanContext& c, __m256i index, __m256i pass) {
    return _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), reinterpret_cast<const int*>(c.texels), index, pass, 4);
}

// What lies behind the passing lanes (others may read 0).
template <bool Whole>
VELA_AVX2 inline __m256i pixelsBehind(const u32* px, const Lanes& l) {
    if constexpr (Whole) return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(px));
    return _mm256_maskload_epi32(reinterpret_cast<const int*>(px), l.pass);
}

// Depth and colour of the passing lanes written.
template <bool Whole>
VELA_AVX2 inline void storeLanes(u32* px, u32* dp, const Lanes& l, __m256i colour) {
    if constexpr (Whole) {
        const __m256i behind = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(px));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dp), _mm256_blendv_epi8(l.old, l.depth, l.pass));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(px), _mm256_blendv_epi8(behind, colour, l.pass));
    } else {
        _mm256_maskstore_epi32(reinterpret_cast<int*>(dp), l.pass, l.depth);
        _mm256_maskstore_epi32(reinterpret_cast<int*>(px), l.pass, colour);
    }
}

// (a * b) >> 8 per 16-bit lane: exact for bytes.
VELA_AVX2 inline __m256i mulBytes(__m256i a, __m256i b) { return _mm256_srli_epi16(_mm256_mullo_epi16(a, b), 8); }

template <bool S256, bool Whole>
VELA_AVX2 inline void blockPlainLanes(const SpanContext& c, u32* px, u32* dp, u32 n, u32 depth, u32 depthStep, u32 u,
                                      u32 du, u32 v, u32 dv) {
    Lanes l;
    if (!lanesOf<Whole>(dp, n, depth, depthStep, u, du, v, dv, l)) return;
    storeLanes<Whole>(px, dp, l, gatherTexels(c, texelIndexWide<S256>(c, l.u, l.v), l.pass));
}

template <bool S256, bool Whole>
VELA_AVX2 inline void blockTranslucentLanes(const SpanContext& c, u32* px, u32* dp, u32 n, u32 depth, u32 depthStep,
                                            u32 u, u32 du, u32 v, u32 dv) {
    Lanes l;
    if (!lanesOf<Whole>(dp, n, depth, depthStep, u, du, v, dv, l)) return;
    const __m256i texel = gatherTexels(c, texelIndexWide<S256>(c, l.u, l.v), l.pass);
    const __m256i behind = pixelsBehind<Whole>(px, l);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i keep = _mm256_set1_epi16(static_cast<short>(c.alpha));
    const __m256i take = _mm256_set1_epi16(static_cast<short>(255 - c.alpha));
    const __m256i low = _mm256_add_epi16(mulBytes(_mm256_unpacklo_epi8(behind, zero), keep),
                                         mulBytes(_mm256_unpacklo_epi8(texel, zero), take));
    const __m256i high = _mm256_add_epi16(mulBytes(_mm256_unpackhi_epi8(behind, zero), keep),
                                          mulBytes(_mm256_unpackhi_epi8(texel, zero), take));
    storeLanes<Whole>(px, dp, l, _mm256_and_si256(_mm256_packus_epi16(low, high), _mm256_set1_epi32(0x00FFFFFF)));
}

// The bilinear filter by gathered texels: for blocks that touch the very
// last texel, whose right neighbour is the first.
template <bool Whole>
VELA_AVX2 __attribute__((noinline)) void filteredGathered(const SpanContext& c, u32* px, u32* dp, const Lanes& l) {
    const __m256i byteMask = _mm256_set1_epi32(0xFF);
    const __m256i wrap = _mm256_set1_epi32(0xFFFF);
    const __m256i index = _mm256_or_si256(_mm256_and_si256(l.v, _mm256_set1_epi32(0xFF00)),
                                          _mm256_and_si256(_mm256_srli_epi32(l.u, 8), byteMask));
    const __m256i t00 = gatherTexels(c, index, l.pass);
    const __m256i t10 = gatherTexels(c, _mm256_and_si256(_mm256_add_epi32(index, _mm256_set1_epi32(1)), wrap), l.pass);
    const __m256i t01 =
        gatherTexels(c, _mm256_and_si256(_mm256_add_epi32(index, _mm256_set1_epi32(256)), wrap), l.pass);
    const __m256i t11 =
        gatherTexels(c, _mm256_and_si256(_mm256_add_epi32(index, _mm256_set1_epi32(257)), wrap), l.pass);
    // Each pixel's fractions spread over its four 16-bit channel lanes, for
    // the low (pixels 0, 1 of each half) and high (2, 3) unpacked halves.
    const __m256i fu = _mm256_and_si256(l.u, byteMask), fv = _mm256_and_si256(l.v, byteMask);
    const __m256i spreadLow = _mm256_setr_epi8(0, -1, 0, -1, 0, -1, 0, -1, 4, -1, 4, -1, 4, -1, 4, -1, 0, -1, 0, -1, 0,
                                               -1, 0, -1, 4, -1, 4, -1, 4, -1, 4, -1);
    const __m256i spreadHigh = _mm256_setr_epi8(8, -1, 8, -1, 8, -1, 8, -1, 12, -1, 12, -1, 12, -1, 12, -1, 8, -1, 8,
                                                -1, 8, -1, 8, -1, 12, -1, 12, -1, 12, -1, 12, -1);
    const __m256i full = _mm256_set1_epi16(255);
    const __m256i zero = _mm256_setzero_si256();
    __m256i half[2];
    for (int h = 0; h < 2; ++h) {
        const __m256i spread = h ? spreadHigh : spreadLow;
        const __m256i wu = _mm256_shuffle_epi8(fu, spread), wv = _mm256_shuffle_epi8(fv, spread);
        const __m256i iu = _mm256_sub_epi16(full, wu), iv = _mm256_sub_epi16(full, wv);
        const __m256i a00 = h ? _mm256_unpackhi_epi8(t00, zero) : _mm256_unpacklo_epi8(t00, zero);
        const __m256i a10 = h ? _mm256_unpackhi_epi8(t10, zero) : _mm256_unpacklo_epi8(t10, zero);
        const __m256i a01 = h ? _mm256_unpackhi_epi8(t01, zero) : _mm256_unpacklo_epi8(t01, zero);
        const __m256i a11 = h ? _mm256_unpackhi_epi8(t11, zero) : _mm256_unpacklo_epi8(t11, zero);
        const __m256i top = _mm256_add_epi16(mulBytes(a00, iu), mulBytes(a10, wu));
        const __m256i bottom = _mm256_add_epi16(mulBytes(a01, iu), mulBytes(a11, wu));
        half[h] = _mm256_add_epi16(mulBytes(top, iv), mulBytes(bottom, wv));
    }
    storeLanes<Whole>(px, dp, l,
                      _mm256_and_si256(_mm256_packus_epi16(half[0], half[1]), _mm256_set1_epi32(0x00FFFFFF)));
}

// Each pixel's fraction f spread over the eight 16-bit lanes of a texel pair
// as (255 - f) × 4, f × 4: for the pixel in the low (part 0) or high (part 1)
// quadword of each 128-bit half of `quad`, which holds one pixel per 64 bits.
VELA_AVX2 inline __m256i pairWeights(__m256i quad, int part) {
    const __m256i spread0 = _mm256_setr_epi8(0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 0,
                                             -1, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1);
    const __m256i spread1 = _mm256_setr_epi8(8, -1, 8, -1, 8, -1, 8, -1, 8, -1, 8, -1, 8, -1, 8, -1, 8, -1, 8, -1, 8,
                                             -1, 8, -1, 8, -1, 8, -1, 8, -1, 8, -1);
    const __m256i f = _mm256_shuffle_epi8(quad, part ? spread1 : spread0);
    return _mm256_blend_epi16(_mm256_sub_epi16(_mm256_set1_epi16(255), f), f, 0xF0);
}

// Four pixels: `top` and `bottom` hold their texel pairs (p0, p1 | p2, p3),
// fu4 and fv4 their fractions. The result: p0, p1 | p2, p3 as 16-bit lanes.
VELA_AVX2 inline __m256i filterFour(__m256i top, __m256i bottom, __m128i fu4, __m128i fv4) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i fu = _mm256_cvtepu32_epi64(fu4), fv = _mm256_cvtepu32_epi64(fv4);
    __m256i result[2];
    for (int part = 0; part < 2; ++part) {
        const __m256i wu = pairWeights(fu, part), wv = pairWeights(fv, part);
        const __m256i t = part ? _mm256_unpackhi_epi8(top, zero) : _mm256_unpacklo_epi8(top, zero);
        const __m256i b = part ? _mm256_unpackhi_epi8(bottom, zero) : _mm256_unpacklo_epi8(bottom, zero);
        const __m256i tw = mulBytes(t, wu), bw = mulBytes(b, wu);
        // [top | bottom] of the pixel, then weighed by (255 - fv, fv).
        const __m256i rows = _mm256_unpacklo_epi64(_mm256_add_epi16(tw, _mm256_srli_si256(tw, 8)),
                                                   _mm256_add_epi16(bw, _mm256_srli_si256(bw, 8)));
        const __m256i mixed = mulBytes(rows, wv);
        result[part] = _mm256_add_epi16(mixed, _mm256_srli_si256(mixed, 8));
    }
    return _mm256_unpacklo_epi64(result[0], result[1]);
}

VELA_AVX2 inline __m256i pairsOf(const u32* texels, const u32* index) {
    const __m128i p01 = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(texels + index[0])),
                                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(texels + index[1])));
    const __m128i p23 = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(texels + index[2])),
                                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(texels + index[3])));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(p01), p23, 1);
}

template <bool Whole>
VELA_AVX2 inline void blockFilteredLanes(const SpanContext& c, u32* px, u32* dp, u32 n, u32 depth, u32 depthStep,
                                         u32 u, u32 du, u32 v, u32 dv) {
    Lanes l;
    if (!lanesOf<Whole>(dp, n, depth, depthStep, u, du, v, dv, l)) return;
    const __m256i byteMask = _mm256_set1_epi32(0xFF);
    // Texel numbers of the pairs (t00, t10) and (t01, t11); lanes that do
    // not draw read texel 0.
    const __m256i upper = _mm256_and_si256(_mm256_or_si256(_mm256_and_si256(l.v, _mm256_set1_epi32(0xFF00)),
                                                           _mm256_and_si256(_mm256_srli_epi32(l.u, 8), byteMask)),
                                           l.pass);
    const __m256i lower = _mm256_and_si256(_mm256_add_epi32(upper, _mm256_set1_epi32(256)), _mm256_set1_epi32(0xFFFF));
    const __m256i last = _mm256_set1_epi32(0xFFFF);
    if (!_mm256_testz_si256(_mm256_or_si256(_mm256_cmpeq_epi32(upper, last), _mm256_cmpeq_epi32(lower, last)),
                            l.pass)) {
        filteredGathered<Whole>(c, px, dp, l);
        return;
    }
    alignas(32) u32 up[8], down[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(up), upper);
    _mm256_store_si256(reinterpret_cast<__m256i*>(down), lower);
    const __m256i fu = _mm256_and_si256(l.u, byteMask), fv = _mm256_and_si256(l.v, byteMask);
    const __m256i first = filterFour(pairsOf(c.texels, up), pairsOf(c.texels, down), _mm256_castsi256_si128(fu),
                                     _mm256_castsi256_si128(fv));
    // A block of four pixels or fewer leaves the second four alone.
    const __m256i second = n <= 4 ? _mm256_setzero_si256()
                                  : filterFour(pairsOf(c.texels, up + 4), pairsOf(c.texels, down + 4),
                                               _mm256_extracti128_si256(fu, 1), _mm256_extracti128_si256(fv, 1));
    // packus gives p0 p1 p4 p5 | p2 p3 p6 p7: put them back in order.
    const __m256i packed =
        _mm256_permutevar8x32_epi32(_mm256_packus_epi16(first, second), _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
    storeLanes<Whole>(px, dp, l, _mm256_and_si256(packed, _mm256_set1_epi32(0x00FFFFFF)));
}

// A block in eight lanes: whole where the eight pixels lie inside the target.
template <FillMode M, bool S256, bool Whole>
VELA_AVX2 inline void blockLanes(const SpanContext& c, u32* px, u32* dp, u32 n, u32 depth, u32 depthStep, u32 u, u32 du,
                                 u32 v, u32 dv) {
    if constexpr (M == FillMode::Plain) blockPlainLanes<S256, Whole>(c, px, dp, n, depth, depthStep, u, du, v, dv);
    if constexpr (M == FillMode::Translucent)
        blockTranslucentLanes<S256, Whole>(c, px, dp, n, depth, depthStep, u, du, v, dv);
    if constexpr (M == FillMode::Filtered) blockFilteredLanes<Whole>(c, px, dp, n, depth, depthStep, u, du, v, dv);
}
template <FillMode M, bool S256>
VELA_AVX2 inline void blockWide(const SpanContext& c, u32* px, u32* dp, u32 n, u32 depth, u32 depthStep, u32 u, u32 du,
                                u32 v, u32 dv) {
    if (static_cast<u64>(dp - c.depth) + 8 <= c.count)
        blockLanes<M, S256, true>(c, px, dp, n, depth, depthStep, u, du, v, dv);
    else
        blockLanes<M, S256, false>(c, px, dp, n, depth, depthStep, u, du, v, dv);
}

// Blocks of this many pixels or more take eight lanes.
constexpr u32 kWideFrom = 4;

// Up to four plain pixels in four lanes, loaded and stored back whole (the
// caller makes sure that the four lie inside the target): the texels read
// one by one, no loop whose end the processor must guess.
template <bool S256>
VELA_AVX2 inline void blockPlainFour(const SpanContext& c, u32* px, u32* dp, u32 n, u32 depth, u32 depthStep, u32 u,
                                     u32 du, u32 v, u32 dv) {
    const __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
    const __m128i live = _mm_cmpgt_epi32(_mm_set1_epi32(static_cast<int>(n)), lane);
    const __m128i d = _mm_add_epi32(_mm_set1_epi32(static_cast<int>(depth)),
                                    _mm_mullo_epi32(lane, _mm_set1_epi32(static_cast<int>(depthStep))));
    const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dp));
    const __m128i pass = _mm_and_si128(live, _mm_cmpeq_epi32(_mm_max_epu32(d, old), d));
    const u32 t0 = c.texels[texelIndex<S256>(c, u, v)];
    const u32 t1 = c.texels[texelIndex<S256>(c, u + du, v + dv)];
    const u32 t2 = c.texels[texelIndex<S256>(c, u + 2 * du, v + 2 * dv)];
    const u32 t3 = c.texels[texelIndex<S256>(c, u + 3 * du, v + 3 * dv)];
    const __m128i texel =
        _mm_setr_epi32(static_cast<int>(t0), static_cast<int>(t1), static_cast<int>(t2), static_cast<int>(t3));
    const __m128i behind = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dp), _mm_blendv_epi8(old, d, pass));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(px), _mm_blendv_epi8(behind, texel, pass));
}

// A span made ready for its pixels: everything up to the first block's
// perspective points. Rows are made ready in batches, so that the divisions
// of one row overlap with those of the next instead of waiting in turn.
struct ReadySpan {
    u32* px;
    u32* dp;
    // The first block: n pixels from depth, (u, v), stepping by du, dv.
    u32 n, depth, u, v, du, dv;
    bool more;  // further blocks follow, or the depth leaves the u32 range
    // What further blocks need.
    SpanPerspective p;
    i64 depth0;
    i64 k, kEnd;  // visible pixels k .. kEnd - 1 of the span
    u32 u8, v8;   // the point that ends the first block
};

// The perspective points k and k + 8 of a span in one division of four
// lanes: the same operations per lane as perspectivePoint. Rounded to 32
// bits, the low bits of the 64-bit rounding wherever the value fits; where
// one may not (the conversion's 0x80000000), all four are rounded in 64 bits.
VELA_AVX2 inline void perspectivePair(const SpanPerspective& p, i64 k, u32& u0, u32& v0, u32& u8, u32& v8) {
    const double k0 = static_cast<double>(k), k8 = static_cast<double>(k + 8);
    const __m256d at = _mm256_setr_pd(k0, k0, k8, k8);
    const __m256d num = _mm256_add_pd(_mm256_set_m128d(p.overZ, p.overZ),
                                      _mm256_mul_pd(_mm256_set_m128d(p.overZStep, p.overZStep), at));
    const __m256d den = _mm256_add_pd(_mm256_set1_pd(p.invZ), _mm256_mul_pd(_mm256_set1_pd(p.invZStep), at));
    const __m256d q = _mm256_div_pd(num, den);
    const __m128i rounded = _mm256_cvtpd_epi32(q);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(rounded, _mm_set1_epi32(static_cast<int>(0x80000000u)))) == 0) {
        u0 = static_cast<u32>(_mm_cvtsi128_si32(rounded));
        v0 = static_cast<u32>(_mm_extract_epi32(rounded, 1));
        u8 = static_cast<u32>(_mm_extract_epi32(rounded, 2));
        v8 = static_cast<u32>(_mm_extract_epi32(rounded, 3));
        return;
    }
    const __m128d first = _mm256_castpd256_pd128(q), second = _mm256_extractf128_pd(q, 1);
    u0 = static_cast<u32>(_mm_cvtsd_si64(first));
    v0 = static_cast<u32>(_mm_cvtsd_si64(_mm_unpackhi_pd(first, first)));
    u8 = static_cast<u32>(_mm_cvtsd_si64(second));
    v8 = static_cast<u32>(_mm_cvtsd_si64(_mm_unpackhi_pd(second, second)));
}

// False when the span has no visible pixel.
__attribute__((always_inline)) inline bool readySpan(const SpanContext& c, const TriangleSetup& t, u32 y, i64 xl,
                                                     i64 xr, double invZ, double uOverZ, double vOverZ, ReadySpan& r) {
    const i64 first = xl >> 16;
    const i64 end = xr >> 16;
    const i64 from = first > 0 ? first : 0;
    const i64 to = end < c.width ? end : c.width;
    if (to <= from) return false;
    r.p = spanPerspective(invZ, uOverZ, vOverZ, t, xl);
    r.depth0 = spanDepthStart(r.p.invZ);
    const i64 k = from - first, kEnd = to - first;
    r.k = k;
    r.kEnd = kEnd;
    r.px = c.pixels + u64{y} * c.width + static_cast<u64>(from);
    r.dp = c.depth + u64{y} * c.width + static_cast<u64>(from);
    const i64 block = k & ~i64{7};  // k >= 0
    u32 u0, v0;
    perspectivePoint(r.p, block, u0, v0);
    // The next point gives the step; a lone pixel at a point needs none.
    if (kEnd - k > 1 || k > block)
        perspectivePoint(r.p, block + 8, r.u8, r.v8);
    else
        r.u8 = u0, r.v8 = v0;
    r.du = perspectiveStep(u0, r.u8);
    r.dv = perspectiveStep(v0, r.v8);
    const u32 inBlock = static_cast<u32>(k - block);
    r.u = u0 + inBlock * r.du;
    r.v = v0 + inBlock * r.dv;
    r.n = static_cast<u32>(std::min<i64>(block + 8, kEnd) - k);
    const i64 dFirst = r.depth0 + k * t.depthStep;
    const i64 dLast = r.depth0 + (kEnd - 1) * t.depthStep;
    r.depth = static_cast<u32>(dFirst);
    r.more = block + 8 < kEnd || dFirst < 0 || dLast < 0 || dFirst > 0xFFFFFFFFll || dLast > 0xFFFFFFFFll;
    return true;
}

template <FillMode M, bool S256, bool Wide>
__attribute__((always_inline)) inline void drawBlock(const SpanContext& c, u32* px, u32* dp, u32 n, u32 depth,
                                                     u32 depthStep, u32 u, u32 du, u32 v, u32 dv) {
    if (Wide && M == FillMode::Plain && n <= 4 && static_cast<u64>(dp - c.depth) + 4 <= c.count)
        blockPlainFour<S256>(c, px, dp, n, depth, depthStep, u, du, v, dv);
    else if (Wide && n >= kWideFrom)
        blockWide<M, S256>(c, px, dp, n, depth, depthStep, u, du, v, dv);
    else
        blockScalar<M, S256>(c, px, dp, n, depth, depthStep, u, du, v, dv);
}

// A span of several blocks, or one whose depth leaves the u32 range.
template <FillMode M, bool S256, bool Wide>
__attribute__((always_inline)) inline void drawReadySpanBody(const SpanContext& c, const TriangleSetup& t,
                                                             const ReadySpan& r) {
    const u32 depthStep = static_cast<u32>(t.depthStep);
    i64 k = r.k;
    const i64 kEnd = r.kEnd;
    u32* px = r.px;
    u32* dp = r.dp;
    const i64 dFirst = r.depth0 + k * t.depthStep;
    const i64 dLast = r.depth0 + (kEnd - 1) * t.depthStep;
    const bool saturates = dFirst < 0 || dLast < 0 || dFirst > 0xFFFFFFFFll || dLast > 0xFFFFFFFFll;
    u32 depth = r.depth;
    i64 blockStart = k & ~i64{7};
    u32 u8 = r.u8, v8 = r.v8;
    u32 n = r.n, u = r.u, v = r.v, du = r.du, dv = r.dv;
    for (;;) {
        if (!saturates) {
            drawBlock<M, S256, Wide>(c, px, dp, n, depth, depthStep, u, du, v, dv);
            depth += n * depthStep;
        } else {
            // Distant geometry whose stepped depth leaves the u32 range.
            for (u32 i = 0; i < n; ++i) {
                const u32 d = saturateDepth(r.depth0 + (k + static_cast<i64>(i)) * t.depthStep);
                if (d >= dp[i]) {
                    dp[i] = d;
                    px[i] = shadePixel<M, S256>(c, u, v, px[i]);
                }
                u += du;
                v += dv;
            }
        }
        px += n;
        dp += n;
        k += n;
        if (k >= kEnd) break;
        // The next block starts at its perspective point.
        blockStart += 8;
        u = u8;
        v = v8;
        perspectivePoint(r.p, blockStart + 8, u8, v8);
        du = perspectiveStep(u, u8);
        dv = perspectiveStep(v, v8);
        n = static_cast<u32>(std::min<i64>(blockStart + 8, kEnd) - k);
    }
}

template <FillMode M, bool S256>
__attribute__((noinline)) void drawReadySpan(const SpanContext& c, const TriangleSetup& t, const ReadySpan& r) {
    drawReadySpanBody<M, S256, false>(c, t, r);
}
template <FillMode M, bool S256>
VELA_AVX2 __attribute__((noinline)) void drawReadySpanAvx2(const SpanContext& c, const TriangleSetup& t,
                                                           const ReadySpan& r) {
    drawReadySpanBody<M, S256, true>(c, t, r);
}

// Spans of one block are drawn here; the others go the long way.
template <FillMode M, bool S256>
__attribute__((always_inline)) inline void drawReadySpans(const SpanContext& c, const TriangleSetup& t,
                                                          const ReadySpan* ready, u32 count) {
    const u32 depthStep = static_cast<u32>(t.depthStep);
    for (u32 i = 0; i < count; ++i) {
        const ReadySpan& r = ready[i];
        if (!r.more)
            drawBlock<M, S256, false>(c, r.px, r.dp, r.n, r.depth, depthStep, r.u, r.du, r.v, r.dv);
        else
            drawReadySpan<M, S256>(c, t, r);
    }
}

template <FillMode M, bool S256, bool Wide>
__attribute__((always_inline)) inline void fillTriangleBody(const RasterState& s, const TriangleSetup& t) {
    SpanContext c;
    c.pixels = s.pixels;
    c.depth = s.depth;
    c.width = s.width;
    c.count = u64{s.width} * s.height;
    c.texels = s.texels;
    c.widthLog2 = s.texWidthLog2;
    c.uShift = 16 - s.texWidthLog2;
    c.vShift = 16 - s.texHeightLog2;
    c.uMask = (1u << s.texWidthLog2) - 1;
    c.vMask = (1u << s.texHeightLog2) - 1;
    c.keep = mulTable() + s.alpha * 256;
    c.take = mulTable() + (255 - s.alpha) * 256;
    c.alpha = s.alpha;
    c.pairWeights = pairWeightTable().w;

    const i64 height = s.height;
    const i64 r0 = std::max<i64>(0, t.topRow);
    if (r0 >= t.bottomRow || r0 >= height) return;
    const bool longLeft = t.longEdgeLeft;
    Edge longEdge;
    setupEdge(longEdge, *t.top, *t.bottom, r0, longLeft);
    i64 longX = longEdge.x;
    i64 longRows = 0;
    // The one-row path makes spans ready in batches (the AVX2 build uses the
    // first record only, for spans of several blocks).
    constexpr u32 kBatch = Wide ? 1 : 32;
    ReadySpan ready[kBatch];
    u32 count = 0;
    const i64 upperEnd = std::min<i64>(t.middleRow, height);
    const i64 lowerFirst = std::max<i64>(r0, t.middleRow);
    const i64 lowerEnd = std::min<i64>(t.bottomRow, height);
    // The upper part with the edge from top to middle, the lower part with
    // the edge from middle to bottom; the long edge runs through both. All
    // edges are set up before any row, so that their divisions overlap.
    Edge shortEdges[2];
    if (upperEnd > r0) setupEdge(shortEdges[0], *t.top, *t.middle, r0, !longLeft);
    if (lowerEnd > lowerFirst) setupEdge(shortEdges[1], *t.middle, *t.bottom, lowerFirst, !longLeft);
    for (int part = 0; part < 2; ++part) {
        const i64 firstRow = part == 0 ? r0 : lowerFirst;
        const i64 endRow = part == 0 ? upperEnd : lowerEnd;
        if (endRow <= firstRow) continue;
        const Edge& shortEdge = shortEdges[part];
        const Edge& attributeEdge = longLeft ? longEdge : shortEdge;
        i64 shortX = shortEdge.x;
        if constexpr (Wide) {
            // Each span drawn as soon as it is ready, its numbers kept in
            // registers; only spans of several blocks go the long way.
            const u32 depthStep = static_cast<u32>(t.depthStep);
            for (i64 r = firstRow, n = 0; r < endRow; ++r, ++n, ++longRows) {
                const i64 rowsDown = longLeft ? longRows : n;
                const i64 xl = longLeft ? longX : shortX, xr = longLeft ? shortX : longX;
                longX += longEdge.slope;
                shortX += shortEdge.slope;
                const i64 first = xl >> 16;
                const i64 end = xr >> 16;
                const i64 from = first > 0 ? first : 0;
                const i64 to = end < c.width ? end : c.width;
                if (to <= from) continue;
                const SpanPerspective p = spanPerspective(edgeAttribute(attributeEdge, 0, rowsDown),
                                                          edgeAttribute(attributeEdge, 1, rowsDown),
                                                          edgeAttribute(attributeEdge, 2, rowsDown), t, xl);
                const i64 depth0 = spanDepthStart(p.invZ);
                const i64 k = from - first, kEnd = to - first;
                const i64 block = k & ~i64{7};
                u32 u0, v0, u8, v8;
                perspectivePair(p, block, u0, v0, u8, v8);
                const u32 du = perspectiveStep(u0, u8), dv = perspectiveStep(v0, v8);
                const u32 inBlock = static_cast<u32>(k - block);
                const u32 count1 = static_cast<u32>(std::min<i64>(block + 8, kEnd) - k);
                const i64 dFirst = depth0 + k * t.depthStep;
                const i64 dLast = depth0 + (kEnd - 1) * t.depthStep;
                const u64 at = static_cast<u64>(r) * c.width + static_cast<u64>(from);
                if (block + 8 >= kEnd && dFirst >= 0 && dLast >= 0 && dFirst <= 0xFFFFFFFFll && dLast <= 0xFFFFFFFFll) {
                    drawBlock<M, S256, Wide>(c, c.pixels + at, c.depth + at, count1, static_cast<u32>(dFirst),
                                             depthStep, u0 + inBlock * du, du, v0 + inBlock * dv, dv);
                    continue;
                }
                ReadySpan& rs = ready[0];
                rs.p = p;
                rs.depth0 = depth0;
                rs.k = k;
                rs.kEnd = kEnd;
                rs.px = c.pixels + at;
                rs.dp = c.depth + at;
                rs.u8 = u8;
                rs.v8 = v8;
                rs.du = du;
                rs.dv = dv;
                rs.u = u0 + inBlock * du;
                rs.v = v0 + inBlock * dv;
                rs.n = count1;
                rs.depth = static_cast<u32>(dFirst);
                rs.more = true;
                drawReadySpanAvx2<M, S256>(c, t, rs);
            }
        } else {
            for (i64 r = firstRow, n = 0; r < endRow; ++r, ++n, ++longRows) {
                const i64 rowsDown = longLeft ? longRows : n;
                const i64 xl = longLeft ? longX : shortX, xr = longLeft ? shortX : longX;
                if (readySpan(c, t, static_cast<u32>(r), xl, xr, edgeAttribute(attributeEdge, 0, rowsDown),
                              edgeAttribute(attributeEdge, 1, rowsDown), edgeAttribute(attributeEdge, 2, rowsDown),
                              ready[count]) &&
                    ++count == kBatch) {
                    drawReadySpans<M, S256>(c, t, ready, count);
                    count = 0;
                }
                longX += longEdge.slope;
                shortX += shortEdge.slope;
            }
        }
    }
    if constexpr (!Wide) drawReadySpans<M, S256>(c, t, ready, count);
}

template <FillMode M, bool S256>
void fillTriangle(const RasterState& s, const TriangleSetup& t) {
    fillTriangleBody<M, S256, false>(s, t);
}
// The same, built for AVX2: VEX-coded arithmetic and eight-lane blocks.
template <FillMode M, bool S256>
VELA_AVX2 void fillTriangleAvx2(const RasterState& s, const TriangleSetup& t) {
    fillTriangleBody<M, S256, true>(s, t);
}

template <FillMode M, bool S256>
inline void fillTriangleAt(const RasterState& s, const TriangleSetup& t) {
    if (simd_level() == SimdLevel::Avx2)
        fillTriangleAvx2<M, S256>(s, t);
    else
        fillTriangle<M, S256>(s, t);
}

}  // namespace

void drawTriangle(const RenderVertex& a, const RenderVertex& b, const RenderVertex& c) {
    // Back faces (about half of a closed mesh) leave first.
    TriangleSetup t;
    if (!setupTriangle(a, b, c, t)) return;
    const RasterState& s = state();
    if (!hasTarget() || s.mode == FillMode::None) return;
    const bool square = s.texWidthLog2 == 8 && s.texHeightLog2 == 8;
    switch (s.mode) {
        case FillMode::Plain:
            square ? fillTriangleAt<FillMode::Plain, true>(s, t) : fillTriangleAt<FillMode::Plain, false>(s, t);
            break;
        case FillMode::Translucent:
            square ? fillTriangleAt<FillMode::Translucent, true>(s, t)
                   : fillTriangleAt<FillMode::Translucent, false>(s, t);
            break;
        case FillMode::Filtered:
            fillTriangleAt<FillMode::Filtered, true>(s, t);
            break;
        case FillMode::None:
            break;
    }
}

void drawPolygon(const RenderVertex* const* corners, u32 n) {
    if (corners == nullptr || n < 3) return;
    n = std::min<u32>(n, 32);
    for (u32 i = 2; i < n; ++i) drawTriangle(*corners[0], *corners[i - 1], *corners[i]);
}

void drawSprite(i32 x, i32 y, i32 w, i32 h, i32 level, u32 depth) {
    const RasterState& s = state();
    if (!hasTarget() || s.spriteTexels == nullptr) return;
    SpriteSetup p;
    if (!setupSprite(s, x, y, w, h, p)) return;
    const i64 left = p.left, right = p.right, top = p.top, bottom = p.bottom, du = p.du, dv = p.dv, u0 = p.u0;
    i64 v = p.v0;
    const u32 shift = 255 - static_cast<u32>(std::clamp(level, 0, 255));
    // Ramp index of every texel value: min(255, texel + 255 - level).
    u32 rampOf[256];
    for (u32 texel = 0; texel < 256; ++texel) rampOf[texel] = s.spriteRamp[std::min<u32>(255, texel + shift)];
    const u32 columns = static_cast<u32>(right - left + 1);
    const u64 lastColumn = s.spriteWidth - 1;
    const __m128i keepTop = _mm_cvtsi32_si128(0x00FFFFFF);
    for (i64 r = top; r <= bottom; ++r, v += dv) {
        const u8* texRow =
            s.spriteTexels + std::min<u64>(static_cast<u64>(v >> 16), s.spriteHeight - 1) * s.spriteStride;
        u32* px = s.pixels + static_cast<u64>(r) * s.width + static_cast<u64>(left);
        const u32* dp = s.depth + static_cast<u64>(r) * s.width + static_cast<u64>(left);
        i64 u = u0;
        for (u32 i = 0; i < columns; ++i, u += du) {
            if (depth < dp[i]) continue;
            const u32 ramp = rampOf[texRow[std::min<u64>(static_cast<u64>(u >> 16), lastColumn)]];
            const __m128i sum = _mm_adds_epu8(_mm_cvtsi32_si128(static_cast<int>(px[i])),
                                              _mm_and_si128(_mm_cvtsi32_si128(static_cast<int>(ramp)), keepTop));
            px[i] = static_cast<u32>(_mm_cvtsi128_si32(sum));
        }
    }
}

namespace {

// The weight a of four pixels spread over their channels' 16-bit lanes: the
// first two pixels (low) or the last two (high) of a 32-bit lane vector.
inline __m128i spreadLow(__m128i a) {
    const __m128i x = _mm_unpacklo_epi32(a, a);
    return _mm_or_si128(x, _mm_slli_epi32(x, 16));
}
inline __m128i spreadHigh(__m128i a) {
    const __m128i x = _mm_unpackhi_epi32(a, a);
    return _mm_or_si128(x, _mm_slli_epi32(x, 16));
}

// mul(a, channel) + ramp a per channel, saturating, for four pixels. A
// weight of 0 gives the ramp's first colour: what a pixel far beyond the
// ramp (e < 0) becomes as well.
inline __m128i fogFour(__m128i pixels, __m128i weight, const u32* ramp) {
    alignas(16) u32 a[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(a), weight);
    const __m128i colours = _mm_setr_epi32(static_cast<int>(ramp[a[0]]), static_cast<int>(ramp[a[1]]),
                                           static_cast<int>(ramp[a[2]]), static_cast<int>(ramp[a[3]]));
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(pixels, zero), spreadLow(weight)), 8);
    const __m128i high = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(pixels, zero), spreadHigh(weight)), 8);
    return _mm_adds_epu8(_mm_packus_epi16(low, high), colours);
}

// e >> 8 of four distances, held to 0 .. limit (limit + 1 a power of two):
// negative e gives 0.
inline __m128i fogWeight(__m128i distance, u32 shift, i32 offset, i32 limit) {
    const __m128i e = _mm_add_epi32(_mm_sra_epi32(distance, _mm_cvtsi32_si128(static_cast<int>(shift))),
                                    _mm_set1_epi32(offset));
    const __m128i a = _mm_srai_epi32(e, 8);
    return _mm_and_si128(_mm_andnot_si128(_mm_srai_epi32(a, 31), a), _mm_set1_epi32(limit));
}

}  // namespace

void raster_detail::fogPassFast(PolyImage& image) {
    const u8* mul = mulTable();
    u32 ramp[256] = {};
    for (u32 k = 0; k < 256 && k < image.fogRamp.count; ++k) ramp[k] = image.fogRamp[k + 1] & 0x00FFFFFF;
    const u32 start = image.fogStart;
    const u32 shift = std::min<u32>(image.fogShift, 31);
    const u32 shiftTrail = image.fogShift >= 30 ? 31 : image.fogShift + 1;
    const u64 count = u64{image.width()} * image.height();
    u32* pixels = reinterpret_cast<u32*>(image.pixels);
    const u32* depth = image.depth;
    const __m128i halfMask = _mm_set1_epi8(0x7F);
    const __m128i colourMask = _mm_set1_epi32(0x00FFFFFF);
    const __m128i starts = _mm_set1_epi32(static_cast<int>(start));
    const __m128i minusOne = _mm_set1_epi32(-1);
    const u64 fours = count & ~u64{3};
    if (image.trail == nullptr) {
        for (u64 i = 0; i < fours; i += 4) {
            const __m128i distance =
                _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(depth + i)), starts);
            // Pixels at or beyond the fog start stay as they are.
            const __m128i stays = _mm_cmpgt_epi32(distance, minusOne);
            if (_mm_movemask_epi8(stays) == 0xFFFF) continue;
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + i));
            const __m128i fogged =
                _mm_and_si128(fogFour(p, fogWeight(distance, shift, 65536, 255), ramp), colourMask);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + i),
                             _mm_or_si128(_mm_and_si128(stays, p), _mm_andnot_si128(stays, fogged)));
        }
        for (u64 i = fours; i < count; ++i) {
            const i32 distance = static_cast<i32>(depth[i] - start);
            if (distance >= 0) continue;
            const i32 e = (distance >> shift) + 65536;
            if (e < 0) {
                pixels[i] = ramp[0];
                continue;
            }
            const u32 a = static_cast<u32>(e) >> 8;
            const u8* row = mul + a * 256;
            const u32 p = pixels[i];
            const u32 weighed = row[p & 0xFF] | (u32{row[(p >> 8) & 0xFF]} << 8) | (u32{row[(p >> 16) & 0xFF]} << 16);
            pixels[i] = static_cast<u32>(_mm_cvtsi128_si32(_mm_adds_epu8(
                _mm_cvtsi32_si128(static_cast<int>(weighed)), _mm_cvtsi32_si128(static_cast<int>(ramp[a])))));
        }
        return;
    }
    const u32* trail = image.trail;
    for (u64 i = 0; i < fours; i += 4) {
        const __m128i distance = _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(depth + i)), starts);
        const __m128i stays = _mm_cmpgt_epi32(distance, minusOne);
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + i));
        const __m128i half = _mm_and_si128(
            _mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(trail + i)), 1), halfMask);
        const __m128i halfPixel = _mm_and_si128(_mm_srli_epi16(p, 1), halfMask);
        const __m128i fogged = fogFour(p, fogWeight(distance, shiftTrail, 32768, 127), ramp);
        const __m128i base = _mm_or_si128(_mm_and_si128(stays, halfPixel), _mm_andnot_si128(stays, fogged));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + i), _mm_and_si128(_mm_adds_epu8(base, half), colourMask));
    }
    for (u64 i = fours; i < count; ++i) {
        const i32 distance = static_cast<i32>(depth[i] - start);
        const u32 p = pixels[i];
        const __m128i half = _mm_and_si128(_mm_srli_epi16(_mm_cvtsi32_si128(static_cast<int>(trail[i])), 1), halfMask);
        __m128i base;
        if (distance >= 0) {
            base = _mm_and_si128(_mm_srli_epi16(_mm_cvtsi32_si128(static_cast<int>(p)), 1), halfMask);
        } else {
            const i32 e = (distance >> shiftTrail) + 32768;
            if (e < 0) {
                base = _mm_cvtsi32_si128(static_cast<int>(ramp[0]));
            } else {
                const u32 a = static_cast<u32>(e) >> 8;
                const u8* row = mul + a * 256;
                const u32 weighed =
                    row[p & 0xFF] | (u32{row[(p >> 8) & 0xFF]} << 8) | (u32{row[(p >> 16) & 0xFF]} << 16);
                base = _mm_adds_epu8(_mm_cvtsi32_si128(static_cast<int>(weighed)),
                                     _mm_cvtsi32_si128(static_cast<int>(ramp[a])));
            }
        }
        pixels[i] = static_cast<u32>(_mm_cvtsi128_si32(_mm_and_si128(_mm_adds_epu8(base, half), colourMask)));
    }
}

}  // namespace vela
