// Shared inner parts of the compositing routines: where a routine works
// (placement of the source on the destination), the weight of a level, the
// 256-entry gradient, and the per-instruction-set kernels the fast routines
// run. Not for users outside src/effects.
#pragma once

#include <algorithm>
#include <cstddef>

#include "effects/blend.h"

namespace vela::blend_detail {

// The rectangle a routine processes: `rows` rows of `width` pixels, the
// first at src and dst, the next ones a stride further.
struct Area {
    const u8* src = nullptr;
    u8* dst = nullptr;
    u64 srcStride = 0;
    u64 dstStride = 0;
    u32 width = 0;
    u32 rows = 0;
};

// Pixels per row an image really has: its width, no more than its rows hold.
inline u32 usableWidth(const MemImage& image, u32 bytesPerPixel) {
    if (image.info.size.x <= 0) return 0;
    return static_cast<u32>(std::min<u64>(static_cast<u64>(image.info.size.x),
                                          image.info.bytesPerLine / bytesPerPixel));
}
inline u32 usableHeight(const MemImage& image) {
    return image.info.size.y > 0 ? static_cast<u32>(image.info.size.y) : 0;
}

// True when the image has pixels to work on; an image of the wrong pixel
// size ends the program (the images' error policy).
bool usable(const MemImage& image, u32 bytesPerPixel);

// Source laid at its origin on the destination, clipped to both. False when
// nothing overlaps (or an image is empty).
bool placeClipped(const MemImage& source, u32 sourceBpp, MemImage& destination, u32 destinationBpp,
                  Area& area);
// Source pixel (i, j) onto destination pixel (i, j), over the shared size.
bool placeSame(const MemImage& source, MemImage& destination, u32 bytesPerPixel, Area& area);

// The row view of the table: the weight, 0..256, that level L puts on b,
// so that M[L][b] = (weight * b) >> 8 for every L (clamped to -256..767).
constexpr u32 levelWeight(i64 level) {
    if (level < 0) return 0;
    if (level <= 255) return static_cast<u32>(level);
    if (level <= 511) return 256;
    if (level <= 767) return static_cast<u32>(767 - level);
    return 0;
}
constexpr u32 weigh(u32 weight, u32 b) { return (weight * b) >> 8; }

// Gradient colour m + 1 for m = 0..255, missing elements as 0.
void gradientTable(const ARGB& gradient, u32 mask, u32* table);

// Divisor of the blur: (sum * 715827882) >> 32, which equals (sum - 1) / 6
// for 1 <= sum <= 1530 and 0 for 0.
constexpr u32 blurDivide(u32 sum) {
    return static_cast<u32>((u64{sum} * 715827882u) >> 32);
}

// The mosaic's reciprocal of n * n.
constexpr u64 mosaicReciprocal(u32 n) {
    const u64 q = (u64{1} << 32) / n;
    return (q * q) >> 32;
}

// Kernels of one instruction set. Sizes are in pixels (bytes for 8-bit).
struct Kernels {
    // d := weigh(ws, s) + weigh(wd, d) on all four bytes.
    void (*blend)(const Area& area, u32 ws, u32 wd);
    // d := weigh(ws, s) + addend's byte (the sum never passes 255).
    void (*fade)(const Area& area, u32 ws, u32 addend);
    // Mask source: d := weigh(m, d) + g[m], bytes wrapping.
    void (*maskShade)(const Area& area, const u32* gradient);
    // Mask source: d := d + g[m] saturating (g[m]'s fourth byte is 0).
    void (*maskAdd)(const Area& area, const u32* gradient);
    // 8-bit: d := sat(sat(d - sat(s - a)) - b).
    void (*greySub)(const Area& area, u32 a, u32 b);
    // 8-bit: d := sat(d + s).
    void (*greyAdd)(const Area& area);
    // out[i] := blurDivide(2 in[i] + in[i-1] + in[i+1] + in[i-stride] + in[i+stride]).
    void (*blurRun)(const u8* in, u8* out, u64 count, u64 stride);
    // acc[i] := sum of src[r * stride + i] over `rows` rows, i < bytes.
    void (*columnSums)(const u8* src, u64 stride, u32 rows, u32 bytes, u16* acc);
    // 32-bit pixels: for each of `blocks` runs of n column sums (4 channels
    // each) the averages a = (sum * reciprocal) >> 32 of channels 0..2, then
    // the pixel weigh(ws, a) + addend (channel 3: addend's byte), written n
    // times into line. Up to 16 bytes past the last block may be written.
    void (*mosaicLine)(const u16* sums, u32 blocks, u32 n, u64 reciprocal, u32 ws, u32 addend, u8* line);
};

// One row of each kernel, a pixel (or byte) at a time: the scalar kernels
// and the tails of the SIMD ones.
inline void blendRow(const u8* s, u8* d, u64 pixels, u32 ws, u32 wd) {
    for (u64 i = 0; i < pixels * 4; ++i) d[i] = static_cast<u8>(weigh(ws, s[i]) + weigh(wd, d[i]));
}
inline void fadeRow(const u8* s, u8* d, u64 pixels, u32 ws, u32 addend) {
    for (u64 i = 0; i < pixels * 4; ++i) d[i] = static_cast<u8>(weigh(ws, s[i]) + ((addend >> (8 * (i & 3))) & 0xFF));
}
inline void maskShadeRow(const u8* m, u8* d, u64 pixels, const u32* gradient) {
    for (u64 i = 0; i < pixels; ++i) {
        const u32 g = gradient[m[i]];
        for (u32 k = 0; k < 4; ++k) d[4 * i + k] = static_cast<u8>(weigh(m[i], d[4 * i + k]) + (g >> (8 * k)));
    }
}
inline void maskAddRow(const u8* m, u8* d, u64 pixels, const u32* gradient) {
    for (u64 i = 0; i < pixels; ++i) {
        const u32 g = gradient[m[i]];
        for (u32 k = 0; k < 4; ++k) d[4 * i + k] = static_cast<u8>(std::min<u32>(255, d[4 * i + k] + ((g >> (8 * k)) & 0xFF)));
    }
}
constexpr u32 subSat(u32 x, u32 y) { return x > y ? x - y : 0; }
inline void greySubRow(const u8* s, u8* d, u64 bytes, u32 a, u32 b) {
    for (u64 i = 0; i < bytes; ++i) d[i] = static_cast<u8>(subSat(subSat(d[i], subSat(s[i], a)), b));
}
inline void greyAddRow(const u8* s, u8* d, u64 bytes) {
    for (u64 i = 0; i < bytes; ++i) d[i] = static_cast<u8>(std::min<u32>(255, d[i] + s[i]));
}
inline void blurRow(const u8* in, u8* out, u64 count, u64 stride) {
    const auto up = static_cast<std::ptrdiff_t>(stride);
    for (u64 i = 0; i < count; ++i) {
        const u8* p = in + i;
        out[i] = static_cast<u8>(blurDivide(2u * p[0] + p[-1] + p[1] + p[-up] + p[up]));
    }
}

#if defined(__SSE2__)
#define VELA_BLEND_SIMD 1
extern const Kernels kSse2Kernels;
extern const Kernels kAvx2Kernels;
// One block per 128-bit vector; the AVX2 set uses it too.
void mosaicLineSse2(const u16* sums, u32 blocks, u32 n, u64 reciprocal, u32 ws, u32 addend, u8* line);
#endif

}  // namespace vela::blend_detail
