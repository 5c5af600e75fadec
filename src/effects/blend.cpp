// The fast compositing routines: placement, then one kernel call over the
// whole rectangle (rows joined when both images are contiguous there). The
// kernels of the best instruction set the processor offers are chosen on
// first use. Weights are computed, (w * b) >> 8, which equals the table's
// entries for every pair (the tests check all 65536).
#include <cstring>

#include "effects/blend_internal.h"

namespace vela {

using blend_detail::Area;
using blend_detail::Kernels;
using blend_detail::levelWeight;
using blend_detail::weigh;

namespace {

bool chosen = false;
SimdLevel activeLevel = SimdLevel::Scalar;
const Kernels* activeKernels = nullptr;  // none: the reference routines

const Kernels* kernels() {
    if (!chosen) use_simd_level(best_simd_level());
    return activeKernels;
}

// One long row when both sides store the rectangle's rows back to back.
Area joined(Area area, u32 sourceBpp, u32 destinationBpp) {
    if (area.rows > 1 && area.srcStride == u64{area.width} * sourceBpp &&
        area.dstStride == u64{area.width} * destinationBpp && u64{area.width} * area.rows <= 0xFFFFFFFFu) {
        area.width *= area.rows;
        area.rows = 1;
    }
    return area;
}

void copyArea(const Area& area, u32 bpp) {
    const Area run = joined(area, bpp, bpp);
    for (u32 j = 0; j < run.rows; ++j)
        std::memmove(run.dst + j * run.dstStride, run.src + j * run.srcStride, u64{run.width} * bpp);
}

u32 fadeAddend(i32 level, u32 colour) {
    const u32 wd = levelWeight(255 - i64{level});
    u32 addend = 0;
    for (u32 k = 0; k < 4; ++k) addend |= weigh(wd, (colour >> (8 * k)) & 0xFF) << (8 * k);
    return addend;
}

// Column sums of n rows held in 16 bits, so blocks up to this size.
constexpr u32 kMosaicFastLimit = 256;
constexpr u32 kMosaicChunkBytes = 4096;

// A colour block's pixel: weigh(weight, average) + addend in bytes 0..2,
// addend's byte in the fourth.
struct ColourValue {
    u32 weight;
    u32 addend;
};

// Whole n x n blocks of `area` (rows of Bpp-byte pixels), a strip of blocks
// at a time: column sums over the n rows, block sums across, the value of
// each block into one row that is then copied into the block's n rows.
// `value` is a ColourValue for 32-bit pixels; for 8-bit ones value(average)
// gives the byte.

template <u32 Bpp, typename ValueOp>
void mosaicBlocks(const Kernels& k, const Area& area, u32 n, ValueOp value) {
    const u64 reciprocal = blend_detail::mosaicReciprocal(n);
    const u32 across = area.width / n, down = area.rows / n;
    if (across == 0 || down == 0) return;
    const u32 chunkBlocks = std::max<u32>(1, kMosaicChunkBytes / Bpp / n);
    alignas(32) u16 sums[kMosaicChunkBytes];
    alignas(32) u8 line[kMosaicChunkBytes + 16];  // the kernels' last store may run over
    for (u32 by = 0; by < down; ++by) {
        const u8* srcRows = area.src + u64{by} * n * area.srcStride;
        u8* dstRows = area.dst + u64{by} * n * area.dstStride;
        for (u32 first = 0; first < across; first += chunkBlocks) {
            const u32 blocks = std::min(chunkBlocks, across - first);
            const u32 bytes = blocks * n * Bpp;
            const u64 offset = u64{first} * n * Bpp;
            k.columnSums(srcRows + offset, area.srcStride, n, bytes, sums);
            if constexpr (Bpp == 4) {
                k.mosaicLine(sums, blocks, n, reciprocal, value.weight, value.addend, line);
            } else {
                for (u32 b = 0; b < blocks; ++b) {
                    const u16* column = sums + b * n;
                    u32 total = 0;
                    for (u32 x = 0; x < n; ++x) total += column[x];
                    const u32 pixel = value(static_cast<u32>((u64{total} * reciprocal) >> 32));
                    std::memset(line + b * n, static_cast<int>(pixel), n);
                }
            }
            for (u32 r = 0; r < n; ++r) std::memcpy(dstRows + r * area.dstStride + offset, line, bytes);
        }
    }
}

}  // namespace

SimdLevel best_simd_level() {
#if defined(VELA_BLEND_SIMD)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? SimdLevel::Avx2 : SimdLevel::Sse2;
#else
    return SimdLevel::Scalar;
#endif
}

SimdLevel simd_level() {
    kernels();
    return activeLevel;
}

SimdLevel use_simd_level(SimdLevel wanted) {
    const SimdLevel best = best_simd_level();
    activeLevel = static_cast<u32>(wanted) < static_cast<u32>(best) ? wanted : best;
    activeKernels = nullptr;
    chosen = true;
#if defined(VELA_BLEND_SIMD)
    if (activeLevel == SimdLevel::Avx2) activeKernels = &blend_detail::kAvx2Kernels;
    if (activeLevel == SimdLevel::Sse2) activeKernels = &blend_detail::kSse2Kernels;
#endif
    return activeLevel;
}

const char* simd_level_name(SimdLevel level) {
    switch (level) {
        case SimdLevel::Scalar: return "scalar";
        case SimdLevel::Sse2: return "sse2";
        case SimdLevel::Avx2: return "avx2";
    }
    return "?";
}

void copy_clipped(const MemImage& source, MemImage& destination) {
    if (kernels() == nullptr) return reference::copy_clipped(source, destination);
    Area area;
    if (blend_detail::placeClipped(source, 4, destination, 4, area)) copyArea(area, 4);
}

// Clipped like copy_clipped: a source out of place cannot write past the
// destination; inside it, the two are the same.
void copy_direct(const MemImage& source, MemImage& destination) { vela::copy_clipped(source, destination); }

void copy_grey(const MemImage& source, MemImage& destination) {
    if (kernels() == nullptr) return reference::copy_grey(source, destination);
    Area area;
    if (blend_detail::placeClipped(source, 1, destination, 1, area)) copyArea(area, 1);
}

void blend_onto(const MemImage& source, MemImage& destination, i32 level) {
    const Kernels* k = kernels();
    if (k == nullptr) return reference::blend_onto(source, destination, level);
    Area area;
    if (!blend_detail::placeClipped(source, 4, destination, 4, area)) return;
    k->blend(joined(area, 4, 4), levelWeight(level), levelWeight(255 - i64{level}));
}

void fade_to_colour(const MemImage& source, MemImage& destination, i32 level, u32 colour) {
    const Kernels* k = kernels();
    if (k == nullptr) return reference::fade_to_colour(source, destination, level, colour);
    Area area;
    if (!blend_detail::placeClipped(source, 4, destination, 4, area)) return;
    k->fade(joined(area, 4, 4), levelWeight(level), fadeAddend(level, colour));
}

void mask_shade(const MemImage& mask, MemImage& destination, const ARGB& gradient) {
    const Kernels* k = kernels();
    if (k == nullptr) return reference::mask_shade(mask, destination, gradient);
    Area area;
    if (!blend_detail::placeClipped(mask, 1, destination, 4, area)) return;
    alignas(32) u32 table[256];
    blend_detail::gradientTable(gradient, 0xFFFFFFFFu, table);
    k->maskShade(joined(area, 1, 4), table);
}

void mask_add(const MemImage& mask, MemImage& destination, const ARGB& gradient) {
    const Kernels* k = kernels();
    if (k == nullptr) return reference::mask_add(mask, destination, gradient);
    Area area;
    if (!blend_detail::placeClipped(mask, 1, destination, 4, area)) return;
    // The fourth byte stays: add 0 there.
    alignas(32) u32 table[256];
    blend_detail::gradientTable(gradient, 0x00FFFFFFu, table);
    k->maskAdd(joined(area, 1, 4), table);
}

void grey_sub(const MemImage& source, MemImage& destination) {
    const Kernels* k = kernels();
    if (k == nullptr) return reference::grey_sub(source, destination);
    Area area;
    if (blend_detail::placeClipped(source, 1, destination, 1, area)) k->greySub(joined(area, 1, 1), 0, 0);
}

void grey_sub_above(const MemImage& source, MemImage& destination, i32 threshold) {
    const Kernels* k = kernels();
    if (k == nullptr) return reference::grey_sub_above(source, destination, threshold);
    Area area;
    if (!blend_detail::placeClipped(source, 1, destination, 1, area)) return;
    if (threshold >= 255) return;  // no source byte lies above
    // d - (s - t): for t >= 0 take s - t (0 when s <= t) from d; for t < 0
    // take s, then -t, both saturating.
    if (threshold >= 0)
        k->greySub(joined(area, 1, 1), static_cast<u32>(threshold), 0);
    else
        k->greySub(joined(area, 1, 1), 0, static_cast<u32>(std::min<i64>(255, -i64{threshold})));
}

void grey_add(const MemImage& source, MemImage& destination) {
    const Kernels* k = kernels();
    if (k == nullptr) return reference::grey_add(source, destination);
    Area area;
    if (blend_detail::placeClipped(source, 1, destination, 1, area)) k->greyAdd(joined(area, 1, 1));
}

void blur_grey(const MemImage& source, MemImage& destination) {
    const Kernels* k = kernels();
    if (k == nullptr) return reference::blur_grey(source, destination);
    Area area;
    if (!blend_detail::placeSame(source, destination, 1, area)) return;
    const u32 w = blend_detail::usableWidth(source, 1);
    const u32 h = blend_detail::usableHeight(source);
    // The neighbours run on across rows, so the source rows must be one run.
    if (source.info.bytesPerLine != w) return reference::blur_grey(source, destination);
    std::memcpy(area.dst, area.src, area.width);
    const u32 lastBlurred = std::min(h - 1, area.rows);  // rows 1 .. lastBlurred - 1
    if (lastBlurred > 1) {
        const u32 rows = lastBlurred - 1;
        if (area.width == w && area.dstStride == w) {
            k->blurRun(area.src + w, area.dst + w, u64{rows} * w, w);
        } else {
            for (u32 y = 1; y <= rows; ++y)
                k->blurRun(area.src + u64{y} * w, area.dst + y * area.dstStride, area.width, w);
        }
    }
    if (h >= 2 && h - 1 < area.rows)
        std::memcpy(area.dst + u64{h - 1} * area.dstStride, area.src + u64{h - 1} * w, area.width);
}

void mosaic(const MemImage& source, MemImage& destination, i32 n) {
    if (n <= 1) return vela::copy_direct(source, destination);
    const Kernels* k = kernels();
    if (k == nullptr || n > static_cast<i32>(kMosaicFastLimit)) return reference::mosaic(source, destination, n);
    Area area;
    if (!blend_detail::placeSame(source, destination, 4, area)) return;
    mosaicBlocks<4>(*k, area, static_cast<u32>(n), ColourValue{256, 0});
}

void mosaic_fade(const MemImage& source, MemImage& destination, i32 n, i32 level, u32 colour) {
    if (n <= 1) return vela::fade_to_colour(source, destination, level, colour);
    const Kernels* k = kernels();
    if (k == nullptr || n > static_cast<i32>(kMosaicFastLimit))
        return reference::mosaic_fade(source, destination, n, level, colour);
    Area area;
    if (!blend_detail::placeSame(source, destination, 4, area)) return;
    const u32 ws = levelWeight(level);
    const u32 addend = (fadeAddend(level, colour) & 0x00FFFFFFu) | (colour & 0xFF000000u);
    mosaicBlocks<4>(*k, area, static_cast<u32>(n), ColourValue{ws, addend});
}

void mosaic_grey(const MemImage& source, MemImage& destination, i32 n, i32 bias) {
    if (n <= 1) return vela::copy_grey(source, destination);
    const Kernels* k = kernels();
    if (k == nullptr || n > static_cast<i32>(kMosaicFastLimit))
        return reference::mosaic_grey(source, destination, n, bias);
    Area area;
    if (!blend_detail::placeSame(source, destination, 1, area)) return;
    mosaicBlocks<1>(*k, area, static_cast<u32>(n), [bias](u32 average) {
        return static_cast<u32>(std::clamp<i64>(i64{average} + bias, 0, 255));
    });
}

}  // namespace vela
