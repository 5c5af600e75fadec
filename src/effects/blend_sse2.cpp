// SSE2 kernels of the compositing routines (the x86-64 baseline).
//
// Weights: a byte x widened to 16 bits as x << 8 (unpack with zero as the
// low byte) times a weight w of 0..256 keeps (x * w) >> 8 in the high half,
// so one unsigned high multiply gives the table's entry. The tail of each
// row (less than a vector) goes through the scalar row functions.
#include "effects/blend_internal.h"

#if defined(VELA_BLEND_SIMD)

#include <emmintrin.h>

#include <cstring>

namespace vela::blend_detail {

namespace {

inline __m128i load(const u8* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store(u8* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Four mask bytes from p (no alignment needed).
inline u32 load4(const u8* p) {
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}

// Mask bytes m0..m3 as 16-bit lanes: {m0 x4, m1 x4} and {m2 x4, m3 x4}.
inline void spreadMask(u32 m4, __m128i& low, __m128i& high) {
    const __m128i zero = _mm_setzero_si128();
    __m128i m = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(m4)), zero);
    m = _mm_unpacklo_epi16(m, m);
    low = _mm_unpacklo_epi32(m, m);
    high = _mm_unpackhi_epi32(m, m);
}

inline __m128i gather4(const u32* table, const u8* m) {
    return _mm_setr_epi32(static_cast<int>(table[m[0]]), static_cast<int>(table[m[1]]),
                          static_cast<int>(table[m[2]]), static_cast<int>(table[m[3]]));
}

// Mixes two 4-byte-per-pixel images byte by byte as d = ((s * ws) >> 8) + ((d * wd) >> 8). For
// example s = 200, ws = 128 gives 100, and d = 100, wd = 128 gives 50, so the result is 150. The
// vector loop does four pixels at a time, and the saturating pack clamps any sum above 255.
void blend(const Area& area, u32 ws, u32 wd) {
    const __m128i zero = _mm_setzero_si128();
    // The weights are truncated to 16-bit lanes; 256 becomes 0x0100, and the high multiply then
    // returns x unchanged.
    const __m128i vs = _mm_set1_epi16(static_cast<short>(ws));
    const __m128i vd = _mm_set1_epi16(static_cast<short>(wd));
    for (u32 j = 0; j < area.rows; ++j) {
        const u8* s = area.src + j * area.srcStride;
        u8* d = area.dst + j * area.dstStride;
        // Kept in 64 bits so width * 4 cannot wrap a 32-bit count.
        const u64 bytes = u64{area.width} * 4;
        u64 i = 0;
        for (; i + 16 <= bytes; i += 16) {
            const __m128i S = load(s + i), D = load(d + i);
            // The low eight bytes are widened as x << 8, and the two high products are added lane
            // by lane.
            const __m128i lo = _mm_add_epi16(_mm_mulhi_epu16(_mm_unpacklo_epi8(zero, S), vs),
                                             _mm_mulhi_epu16(_mm_unpacklo_epi8(zero, D), vd));
            const __m128i hi = _mm_add_epi16(_mm_mulhi_epu16(_mm_unpackhi_epi8(zero, S), vs),
                                             _mm_mulhi_epu16(_mm_unpackhi_epi8(zero, D), vd));
            store(d + i, _mm_packus_epi16(lo, hi));
        }
        // The 0 to 3 pixels that remain go through the scalar row function. When the row is a
        // multiple of four pixels it gets a count of 0.
        blendRow(s + i, d + i, (bytes - i) / 4, ws, wd);
    }
}

// Writes d = ((s * ws) >> 8) + addend for each byte. addend holds the four channel bytes of one
// pixel, and set1_epi32 repeats it for all four pixels of a vector. The add is modulo 256, not
// saturating. For example s = 100, ws = 128 and an addend byte of 20 give 70.
void fade(const Area& area, u32 ws, u32 addend) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i vs = _mm_set1_epi16(static_cast<short>(ws));
    const __m128i add = _mm_set1_epi32(static_cast<int>(addend));
    for (u32 j = 0; j < area.rows; ++j) {
        const u8* s = area.src + j * area.srcStride;
        u8* d = area.dst + j * area.dstStride;
        const u64 bytes = u64{area.width} * 4;
        u64 i = 0;
        for (; i + 16 <= bytes; i += 16) {
            const __m128i S = load(s + i);
            const __m128i lo = _mm_mulhi_epu16(_mm_unpacklo_epi8(zero, S), vs);
            const __m128i hi = _mm_mulhi_epu16(_mm_unpackhi_epi8(zero, S), vs);
            store(d + i, _mm_add_epi8(_mm_packus_epi16(lo, hi), add));
        }
        fadeRow(s + i, d + i, (bytes - i) / 4, ws, addend);
    }
}

// src is a mask with one byte per pixel, and dst has four bytes per pixel. Each step covers four
// pixels, so i counts pixels and the destination offset is 4 * i. Each channel becomes (d * m) >>
// 8 for that pixel's mask byte m. Then gradient[m] is added bytewise, wrapping modulo 256.
void maskShade(const Area& area, const u32* gradient) {
    const __m128i zero = _mm_setzero_si128();
    for (u32 j = 0; j < area.rows; ++j) {
        const u8* m = area.src + j * area.srcStride;
        u8* d = area.dst + j * area.dstStride;
        u64 i = 0;
        for (; i + 4 <= area.width; i += 4) {
            __m128i mlo, mhi;
            // Here the mask byte is the plain multiplier, not shifted. A mask byte of 255
            // therefore keeps 255/256 of each channel.
            spreadMask(load4(m + i), mlo, mhi);
            const __m128i D = load(d + 4 * i);
            const __m128i lo = _mm_mulhi_epu16(_mm_unpacklo_epi8(zero, D), mlo);
            const __m128i hi = _mm_mulhi_epu16(_mm_unpackhi_epi8(zero, D), mhi);
            // The pack clamps first, and then the gradient entry is added with a non-saturating
            // byte add.
            store(d + 4 * i, _mm_add_epi8(_mm_packus_epi16(lo, hi), gather4(gradient, m + i)));
        }
        maskShadeRow(m + i, d + 4 * i, area.width - i, gradient);
    }
}

// Adds gradient[m] to each pixel with per-byte saturation at 255, four pixels per step, and does
// no scaling.
void maskAdd(const Area& area, const u32* gradient) {
    for (u32 j = 0; j < area.rows; ++j) {
        const u8* m = area.src + j * area.srcStride;
        u8* d = area.dst + j * area.dstStride;
        u64 i = 0;
        for (; i + 4 <= area.width; i += 4)
            store(d + 4 * i, _mm_adds_epu8(load(d + 4 * i), gather4(gradient, m + i)));
        maskAddRow(m + i, d + 4 * i, area.width - i, gradient);
    }
}

// Works on one byte per pixel: d = sat(d - sat(s - a)) - b, where every subtraction stops at 0.
// For example s = 50, a = 20 gives 30, d = 100 becomes 70, and then b = 10 leaves 60. Any s below
// a subtracts nothing.
void greySub(const Area& area, u32 a, u32 b) {
    // Only the low byte of a and b is used.
    const __m128i va = _mm_set1_epi8(static_cast<char>(a));
    const __m128i vb = _mm_set1_epi8(static_cast<char>(b));
    for (u32 j = 0; j < area.rows; ++j) {
        const u8* s = area.src + j * area.srcStride;
        u8* d = area.dst + j * area.dstStride;
        u64 i = 0;
        for (; i + 16 <= area.width; i += 16)
            store(d + i, _mm_subs_epu8(_mm_subs_epu8(load(d + i), _mm_subs_epu8(load(s + i), va)), vb));
        greySubRow(s + i, d + i, area.width - i, a, b);
    }
}

// Adds the source to the destination with per-byte saturation at 255, sixteen one-byte pixels per
// step.
void greyAdd(const Area& area) {
    for (u32 j = 0; j < area.rows; ++j) {
        const u8* s = area.src + j * area.srcStride;
        u8* d = area.dst + j * area.dstStride;
        u64 i = 0;
        for (; i + 16 <= area.width; i += 16) store(d + i, _mm_adds_epu8(load(d + i), load(s + i)));
        greyAddRow(s + i, d + i, area.width - i);
    }
}

// Eight sums of 2c + l + r + u + d in 16 bits, then (sum - 1) / 6 as
// ((sum - 1) * 10923) >> 16, exact for sums up to 1530.
inline __m128i blurHalf(__m128i c, __m128i l, __m128i r, __m128i u, __m128i dn) {
    // The saturating subtract keeps a sum of 0 at 0 instead of wrapping it to 65535. For example,
    // a sum of 600 gives (599 * 10923) >> 16 = 99, which equals 599 / 6 rounded down. The largest
    // sum, 1530, gives 254.
    const __m128i one = _mm_set1_epi16(1), sixth = _mm_set1_epi16(10923);
    __m128i sum = _mm_add_epi16(_mm_add_epi16(c, c), _mm_add_epi16(l, r));
    sum = _mm_add_epi16(sum, _mm_add_epi16(u, dn));
    return _mm_mulhi_epu16(_mm_subs_epu16(sum, one), sixth);
}

// Blurs count bytes of a plane with one byte per pixel. It reads the byte before and the byte
// after each position, plus the rows one stride above and below. The caller must keep all of these
// readable. Unlike the blend kernels, bytes are widened with zero as the high byte, so the lanes
// hold plain values.
void blurRun(const u8* in, u8* out, u64 count, u64 stride) {
    const __m128i zero = _mm_setzero_si128();
    // A signed offset, so the row above is reached as p - up.
    const auto up = static_cast<std::ptrdiff_t>(stride);
    u64 i = 0;
    for (; i + 16 <= count; i += 16) {
        const u8* p = in + i;
        const __m128i c = load(p), l = load(p - 1), r = load(p + 1), u = load(p - up), dn = load(p + up);
        const __m128i lo = blurHalf(_mm_unpacklo_epi8(c, zero), _mm_unpacklo_epi8(l, zero), _mm_unpacklo_epi8(r, zero),
                                    _mm_unpacklo_epi8(u, zero), _mm_unpacklo_epi8(dn, zero));
        const __m128i hi = blurHalf(_mm_unpackhi_epi8(c, zero), _mm_unpackhi_epi8(l, zero), _mm_unpackhi_epi8(r, zero),
                                    _mm_unpackhi_epi8(u, zero), _mm_unpackhi_epi8(dn, zero));
        store(out + i, _mm_packus_epi16(lo, hi));
    }
    blurRow(in + i, out + i, count - i, stride);
}

// acc[i] receives the sum of column i over rows rows. The vector part handles sixteen columns at
// once, and a scalar loop handles the rest. Sums are kept in 16 bits, so they are exact while rows
// * 255 fits, which is up to 257 rows.
void columnSums(const u8* src, u64 stride, u32 rows, u32 bytes, u16* acc) {
    const __m128i zero = _mm_setzero_si128();
    u32 i = 0;
    for (; i + 16 <= bytes; i += 16) {
        __m128i lo = zero, hi = zero;
        const u8* p = src + i;
        for (u32 r = 0; r < rows; ++r, p += stride) {
            const __m128i v = load(p);
            lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(v, zero));
            hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(v, zero));
        }
        // lo holds columns i to i + 7, and hi holds columns i + 8 to i + 15.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(acc + i), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(acc + i + 8), hi);
    }
    for (; i < bytes; ++i) {
        u32 sum = 0;
        for (u32 r = 0; r < rows; ++r) sum += src[r * stride + i];
        acc[i] = static_cast<u16>(sum);
    }
}

// The four channel totals of a block: 16-bit sums while n * n * 255 fits.
inline __m128i blockTotals(const u16* column, u32 n) {
    const __m128i zero = _mm_setzero_si128();
    if (n <= 16) {
        __m128i total = zero;
        for (u32 x = 0; x < n; ++x)
            total = _mm_add_epi16(total, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(column + 4 * x)));
        // Both paths return the four totals in 32-bit lanes.
        return _mm_unpacklo_epi16(total, zero);
    }
    __m128i total = zero;
    for (u32 x = 0; x < n; ++x)
        total = _mm_add_epi32(total, _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(column + 4 * x)), zero));
    return total;
}

}  // namespace

// Shared with the AVX2 kernels: a block is one 128-bit vector either way.
// (sum * reciprocal) >> 32 as two 64-bit products per multiply; the sum is
// at most 255 n^2 and the reciprocal at most 2^32 / n^2, so nothing is lost.
void mosaicLineSse2(const u16* sums, u32 blocks, u32 n, u64 reciprocal, u32 ws, u32 addend, u8* line) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i r = _mm_set1_epi64x(static_cast<long long>(reciprocal));
    const __m128i highHalves = _mm_set1_epi64x(static_cast<long long>(0xFFFFFFFF00000000ull));
    const __m128i colourLanes = _mm_setr_epi16(-1, -1, -1, 0, 0, 0, 0, 0);
    const __m128i weight = _mm_set1_epi16(static_cast<short>(ws));
    const __m128i add = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(addend)), zero);
    for (u32 b = 0; b < blocks; ++b) {
        const __m128i total = blockTotals(sums + u64{b} * n * 4, n);
        const __m128i even = _mm_srli_epi64(_mm_mul_epu32(total, r), 32);
        const __m128i odd = _mm_and_si128(_mm_mul_epu32(_mm_srli_epi64(total, 32), r), highHalves);
        // Lane 3, the fourth channel, is cleared, so that channel ends up with only the addend's
        // fourth byte.
        __m128i value = _mm_and_si128(_mm_packs_epi32(_mm_or_si128(even, odd), zero), colourLanes);
        // Applies the same (x * ws) >> 8 weighting as the other kernels, then adds the addend's
        // bytes widened to 16 bits.
        value = _mm_add_epi16(_mm_mulhi_epu16(_mm_slli_epi16(value, 8), weight), add);
        // Packs back to bytes and repeats the one resulting pixel into all four 32-bit lanes, so
        // each store writes four identical pixels.
        const __m128i pixels = _mm_shuffle_epi32(_mm_packus_epi16(value, zero), 0);
        u8* out = line + u64{b} * n * 4;
        for (u32 x = 0; x < n; x += 4) store(out + 4 * x, pixels);
    }
}

namespace {

}  // namespace

// Aggregate initialisation fills Kernels in member declaration order, so this list must follow
// that order.
const Kernels kSse2Kernels = {blend, fade, maskShade, maskAdd, greySub, greyAdd, blurRun, columnSums, mosaicLineSse2};

}  // namespace vela::blend_detail

#endif
