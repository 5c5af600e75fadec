// AVX2 kernels of the compositing routines, compiled for AVX2 function by
// function (target attribute) and used only where the processor has it.
// The arithmetic is the SSE2 kernels' (see there), eight pixels or 32 bytes
// at a time; unpacks and packs work within 128-bit lanes, so a pack undoes
// its unpack and the byte order is kept. Mask colours come by gather.
#include "effects/blend_internal.h"

#if defined(VELA_BLEND_SIMD)

#include <immintrin.h>

// Each function marked with this is compiled for AVX2 whatever the build's default target is, so
// it must be reached only on a processor that has AVX2.
#define VELA_AVX2 __attribute__((target("avx2")))

namespace vela::blend_detail {

namespace {

// Unaligned loads and stores, because rows may start at any byte and strides need not be multiples
// of 32.
VELA_AVX2 inline __m256i load(const u8* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
VELA_AVX2 inline void store(u8* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// Unpacking with zero as the low byte gives each channel as s << 8, and the high 16 bits of (s <<
// 8) * ws are exactly (ws * s) >> 8. For s = 200 and ws = 128: 51200 * 128 >> 16 = 100 =
// weigh(128, 200). A weight of 256 still fits a 16-bit lane and returns s unchanged.
VELA_AVX2 void blend(const Area& area, u32 ws, u32 wd) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i vs = _mm256_set1_epi16(static_cast<short>(ws));
    const __m256i vd = _mm256_set1_epi16(static_cast<short>(wd));
    for (u32 j = 0; j < area.rows; ++j) {
        const u8* s = area.src + j * area.srcStride;
        u8* d = area.dst + j * area.dstStride;
        // Width times four is taken in 64 bits. A step of 32 bytes is eight pixels, and the scalar
        // row finishes the last zero to seven pixels.
        const u64 bytes = u64{area.width} * 4;
        u64 i = 0;
        for (; i + 32 <= bytes; i += 32) {
            const __m256i S = load(s + i), D = load(d + i);
            const __m256i lo = _mm256_add_epi16(_mm256_mulhi_epu16(_mm256_unpacklo_epi8(zero, S), vs),
                                                _mm256_mulhi_epu16(_mm256_unpacklo_epi8(zero, D), vd));
            const __m256i hi = _mm256_add_epi16(_mm256_mulhi_epu16(_mm256_unpackhi_epi8(zero, S), vs),
                                                _mm256_mulhi_epu16(_mm256_unpackhi_epi8(zero, D), vd));
            store(d + i, _mm256_packus_epi16(lo, hi));
        }
        blendRow(s + i, d + i, (bytes - i) / 4, ws, wd);
    }
}

VELA_AVX2 void fade(const Area& area, u32 ws, u32 addend) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i vs = _mm256_set1_epi16(static_cast<short>(ws));
    // The addend is the same 32-bit pixel at every position, and the byte-wise add keeps each
    // channel's sum in its own byte with no carry into its neighbour.
    const __m256i add = _mm256_set1_epi32(static_cast<int>(addend));
    for (u32 j = 0; j < area.rows; ++j) {
        const u8* s = area.src + j * area.srcStride;
        u8* d = area.dst + j * area.dstStride;
        const u64 bytes = u64{area.width} * 4;
        u64 i = 0;
        for (; i + 32 <= bytes; i += 32) {
            const __m256i S = load(s + i);
            const __m256i lo = _mm256_mulhi_epu16(_mm256_unpacklo_epi8(zero, S), vs);
            const __m256i hi = _mm256_mulhi_epu16(_mm256_unpackhi_epi8(zero, S), vs);
            store(d + i, _mm256_add_epi8(_mm256_packus_epi16(lo, hi), add));
        }
        fadeRow(s + i, d + i, (bytes - i) / 4, ws, addend);
    }
}

// Eight mask bytes as dword indices.
VELA_AVX2 inline __m256i maskIndices(const u8* m) {
    // Reads exactly eight mask bytes, so the caller's loop runs only while eight remain in the
    // row.
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(m)));
}

VELA_AVX2 void maskShade(const Area& area, const u32* gradient) {
    const __m256i zero = _mm256_setzero_si256();
    const int* table = reinterpret_cast<const int*>(gradient);
    for (u32 j = 0; j < area.rows; ++j) {
        const u8* m = area.src + j * area.srcStride;
        u8* d = area.dst + j * area.dstStride;
        u64 i = 0;
        for (; i + 8 <= area.width; i += 8) {
            const __m256i index = maskIndices(m + i);
            // Gathers gradient[m] as whole dwords for the eight pixels, so the gradient must hold
            // an entry for every mask value 0..255.
            const __m256i g = _mm256_i32gather_epi32(table, index, 4);
            // {m, m} in each dword, then each pixel's m in its four 16-bit lanes.
            const __m256i pair = _mm256_or_si256(index, _mm256_slli_epi32(index, 16));
            // Within each 128-bit lane the dwords are pixels 0..3 (or 4..7). unpacklo turns pixels
            // 0 and 1 into words m0 m0 m0 m0 m1 m1 m1 m1, matching the unpack of that lane's first
            // eight destination bytes, and unpackhi does the same for pixels 2 and 3.
            const __m256i mlo = _mm256_unpacklo_epi32(pair, pair);
            const __m256i mhi = _mm256_unpackhi_epi32(pair, pair);
            const __m256i D = load(d + 4 * i);
            const __m256i lo = _mm256_mulhi_epu16(_mm256_unpacklo_epi8(zero, D), mlo);
            const __m256i hi = _mm256_mulhi_epu16(_mm256_unpackhi_epi8(zero, D), mhi);
            // The byte-wise add wraps as the scalar row's cast does, so both parts agree where
            // weigh(m, d) + g passes 255.
            store(d + 4 * i, _mm256_add_epi8(_mm256_packus_epi16(lo, hi), g));
        }
        maskShadeRow(m + i, d + 4 * i, area.width - i, gradient);
    }
}

VELA_AVX2 void maskAdd(const Area& area, const u32* gradient) {
    const int* table = reinterpret_cast<const int*>(gradient);
    for (u32 j = 0; j < area.rows; ++j) {
        const u8* m = area.src + j * area.srcStride;
        u8* d = area.dst + j * area.dstStride;
        u64 i = 0;
        for (; i + 8 <= area.width; i += 8) {
            const __m256i g = _mm256_i32gather_epi32(table, maskIndices(m + i), 4);
            // Saturates each byte on its own, so 200 + 100 gives 255.
            store(d + 4 * i, _mm256_adds_epu8(load(d + 4 * i), g));
        }
        maskAddRow(m + i, d + 4 * i, area.width - i, gradient);
    }
}

VELA_AVX2 void greySub(const Area& area, u32 a, u32 b) {
    // a and b are repeated as bytes. With d = 100, s = 90, a = 40 and b = 0 the result is 100 -
    // (90 - 40) = 50, and every subtraction stops at 0.
    const __m256i va = _mm256_set1_epi8(static_cast<char>(a));
    const __m256i vb = _mm256_set1_epi8(static_cast<char>(b));
    for (u32 j = 0; j < area.rows; ++j) {
        const u8* s = area.src + j * area.srcStride;
        u8* d = area.dst + j * area.dstStride;
        u64 i = 0;
        for (; i + 32 <= area.width; i += 32)
            store(d + i, _mm256_subs_epu8(_mm256_subs_epu8(load(d + i), _mm256_subs_epu8(load(s + i), va)), vb));
        greySubRow(s + i, d + i, area.width - i, a, b);
    }
}

VELA_AVX2 void greyAdd(const Area& area) {
    for (u32 j = 0; j < area.rows; ++j) {
        const u8* s = area.src + j * area.srcStride;
        u8* d = area.dst + j * area.dstStride;
        u64 i = 0;
        for (; i + 32 <= area.width; i += 32) store(d + i, _mm256_adds_epu8(load(d + i), load(s + i)));
        greyAddRow(s + i, d + i, area.width - i);
    }
}

// Zero-extended 16-bit lanes hold sums up to 6 * 255 = 1530. Subtracting 1 with saturation and
// taking the high half of the product with 10923 gives (sum - 1) / 6, and 0 for a sum of 0, as
// blurDivide does. For sum = 600: 599 * 10923 >> 16 = 99.
VELA_AVX2 inline __m256i blurHalf(__m256i c, __m256i l, __m256i r, __m256i u, __m256i dn) {
    const __m256i one = _mm256_set1_epi16(1), sixth = _mm256_set1_epi16(10923);
    __m256i sum = _mm256_add_epi16(_mm256_add_epi16(c, c), _mm256_add_epi16(l, r));
    sum = _mm256_add_epi16(sum, _mm256_add_epi16(u, dn));
    return _mm256_mulhi_epu16(_mm256_subs_epu16(sum, one), sixth);
}

// Each position reads the byte before and after it and one stride above and below, so readable
// bytes must lie a row away on each side of the run.
VELA_AVX2 void blurRun(const u8* in, u8* out, u64 count, u64 stride) {
    const __m256i zero = _mm256_setzero_si256();
    const auto up = static_cast<std::ptrdiff_t>(stride);
    u64 i = 0;
    for (; i + 32 <= count; i += 32) {
        const u8* p = in + i;
        const __m256i c = load(p), l = load(p - 1), r = load(p + 1), u = load(p - up), dn = load(p + up);
        const __m256i lo = blurHalf(_mm256_unpacklo_epi8(c, zero), _mm256_unpacklo_epi8(l, zero),
                                    _mm256_unpacklo_epi8(r, zero), _mm256_unpacklo_epi8(u, zero),
                                    _mm256_unpacklo_epi8(dn, zero));
        const __m256i hi = blurHalf(_mm256_unpackhi_epi8(c, zero), _mm256_unpackhi_epi8(l, zero),
                                    _mm256_unpackhi_epi8(r, zero), _mm256_unpackhi_epi8(u, zero),
                                    _mm256_unpackhi_epi8(dn, zero));
        store(out + i, _mm256_packus_epi16(lo, hi));
    }
    blurRow(in + i, out + i, count - i, stride);
}

// Each 32-byte strip is summed down the rows in two sets of sixteen 16-bit lanes. cvtepu8 widens
// across the whole register, so lane order stays byte order. Sums are kept in 16 bits here and in
// the tail, so they are exact while rows * 255 <= 65535.
VELA_AVX2 void columnSums(const u8* src, u64 stride, u32 rows, u32 bytes, u16* acc) {
    u32 i = 0;
    for (; i + 32 <= bytes; i += 32) {
        __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
        const u8* p = src + i;
        for (u32 r = 0; r < rows; ++r, p += stride) {
            lo = _mm256_add_epi16(lo, _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
            hi = _mm256_add_epi16(hi, _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16))));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(acc + i), lo);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(acc + i + 16), hi);
    }
    for (; i < bytes; ++i) {
        u32 sum = 0;
        for (u32 r = 0; r < rows; ++r) sum += src[r * stride + i];
        acc[i] = static_cast<u16>(sum);
    }
}

// column holds n pixels' sums, four u16 each, and each 8-byte load takes one pixel's four
// channels. For n <= 16 a block total is at most 16 * 16 * 255 = 65280, which fits 16 bits; a
// larger n widens each load before adding.
VELA_AVX2 inline __m128i blockTotals(const u16* column, u32 n) {
    __m128i total = _mm_setzero_si128();
    if (n <= 16) {
        for (u32 x = 0; x < n; ++x)
            total = _mm_add_epi16(total, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(column + 4 * x)));
        return _mm_cvtepu16_epi32(total);
    }
    for (u32 x = 0; x < n; ++x)
        total = _mm_add_epi32(total, _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(column + 4 * x))));
    return total;
}

// Writes four pixels per store, so when n is not a multiple of four up to three pixels spill past
// the block. The next block's fill comes afterwards and writes over that spill.
VELA_AVX2 inline void fillBlock(u8* out, u32 n, __m128i pixel) {
    const __m128i pixels = _mm_shuffle_epi32(pixel, 0);
    for (u32 x = 0; x < n; x += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), pixels);
}

// The SSE2 kernel's arithmetic on two blocks at once, one per 128-bit lane.
VELA_AVX2 void mosaicLine(const u16* sums, u32 blocks, u32 n, u64 reciprocal, u32 ws, u32 addend, u8* line) {
    const __m256i zero = _mm256_setzero_si256();
    // For n >= 2 the reciprocal is at most 2^30 (n = 2 gives exactly 2^30), so one 32 x 32
    // multiply per channel suffices.
    const __m256i r = _mm256_set1_epi64x(static_cast<long long>(reciprocal));
    const __m256i highHalves = _mm256_set1_epi64x(static_cast<long long>(0xFFFFFFFF00000000ull));
    const __m256i colourLanes = _mm256_setr_epi16(-1, -1, -1, 0, 0, 0, 0, 0, -1, -1, -1, 0, 0, 0, 0, 0);
    const __m256i weight = _mm256_set1_epi16(static_cast<short>(ws));
    // The zero-extended 64-bit addend has its bytes in bytes 0..3 and 8..11, which widen into
    // words 0..3 of each 128-bit lane, the place of each block's pixel.
    const __m256i add = _mm256_cvtepu8_epi16(_mm_set1_epi64x(static_cast<long long>(u64{addend})));
    u32 b = 0;
    for (; b + 2 <= blocks; b += 2) {
        const u16* column = sums + u64{b} * n * 4;
        // Block b goes in the low lane and block b + 1 in the high lane, each as four 32-bit
        // channel totals.
        const __m256i total = _mm256_set_m128i(blockTotals(column + n * 4, n), blockTotals(column, n));
        // mul_epu32 uses dwords 0 and 2, so channels 0 and 2 are averaged and shifted down here.
        // Channels 1 and 3 are shifted down first and their averages kept high, and the OR
        // restores a0 a1 a2 a3. For n = 2 and a total of 400: 400 * 2^30 >> 32 = 100.
        const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(total, r), 32);
        const __m256i odd = _mm256_and_si256(_mm256_mul_epu32(_mm256_srli_epi64(total, 32), r), highHalves);
        // packs leaves each lane as words a0 a1 a2 a3 0 0 0 0, and the mask clears channel 3, so
        // that byte ends as the addend's fourth byte alone.
        __m256i value = _mm256_and_si256(_mm256_packs_epi32(_mm256_or_si256(even, odd), zero), colourLanes);
        value = _mm256_add_epi16(_mm256_mulhi_epu16(_mm256_slli_epi16(value, 8), weight), add);
        value = _mm256_packus_epi16(value, zero);
        u8* out = line + u64{b} * n * 4;
        fillBlock(out, n, _mm256_castsi256_si128(value));
        fillBlock(out + n * 4, n, _mm256_extracti128_si256(value, 1));
    }
    // An odd last block goes through the SSE2 line.
    if (b < blocks) mosaicLineSse2(sums + u64{b} * n * 4, blocks - b, n, reciprocal, ws, addend, line + u64{b} * n * 4);
}

}  // namespace

// The initialisation is positional, so this order must follow the fields of Kernels.
const Kernels kAvx2Kernels = {blend, fade, maskShade, maskAdd, greySub, greyAdd, blurRun, columnSums, mosaicLine};

}  // namespace vela::blend_detail

#endif
