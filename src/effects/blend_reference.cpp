// Reference compositing routines: one pixel and one byte at a time, every
// weight looked up in blend_table, exactly as the routines are defined. The
// fast routines must give the same bytes; the tests hold them to it.
#include <cstring>

#include "effects/blend_internal.h"

namespace vela::reference {

using blend_detail::Area;

namespace {

// Builds the table on first use; later calls return the table already built.
const u8* table() {
    if (blend_table == nullptr) build_blend_tables();
    return blend_table;
}

// M[level][b] through the row view of the four pages.
u8 M(i64 level, u32 b) {
    // Clamping keeps the row inside the view's rows -256..767, and the row's page sets the
    // weighting. For example, level 600 lands in page 3 at row 88, giving ((255 - 88) * b) >> 8,
    // and level 300 lands in page 2, giving b unchanged.
    const i64 row = std::clamp<i64>(level, -256, 767);
    return table()[row * 256 + static_cast<i64>(b)];
}

// Byte k of a packed colour, where k = 0 is the lowest byte.
u8 byteOf(u32 colour, u32 k) { return static_cast<u8>(colour >> (8 * k)); }

u8* at(MemImage& image, u32 x, u32 y, u32 bpp) { return image.row(y) + u64{x} * bpp; }
const u8* at(const MemImage& image, u32 x, u32 y, u32 bpp) { return image.row(y) + u64{x} * bpp; }

// Runs pixel(s, d) over the clipped overlap.
template <typename PixelOp>
void eachPlaced(const Area& area, u32 sourceBpp, u32 destinationBpp, PixelOp op) {
    for (u32 j = 0; j < area.rows; ++j) {
        const u8* s = area.src + j * area.srcStride;
        u8* d = area.dst + j * area.dstStride;
        for (u32 i = 0; i < area.width; ++i) op(s + u64{i} * sourceBpp, d + u64{i} * destinationBpp);
    }
}

}  // namespace

void copy_clipped(const MemImage& source, MemImage& destination) {
    Area area;
    if (!blend_detail::placeClipped(source, 4, destination, 4, area)) return;
    // memmove keeps each 4-byte move defined when the two images share memory.
    eachPlaced(area, 4, 4, [](const u8* s, u8* d) { std::memmove(d, s, 4); });
}

// Meant for sources inside the destination; clipped all the same, so that
// a source out of place cannot write past the destination.
void copy_direct(const MemImage& source, MemImage& destination) { reference::copy_clipped(source, destination); }

void copy_grey(const MemImage& source, MemImage& destination) {
    Area area;
    if (!blend_detail::placeClipped(source, 1, destination, 1, area)) return;
    eachPlaced(area, 1, 1, [](const u8* s, u8* d) { *d = *s; });
}

void blend_onto(const MemImage& source, MemImage& destination, i32 level) {
    Area area;
    if (!blend_detail::placeClipped(source, 4, destination, 4, area)) return;
    eachPlaced(area, 4, 4, [level](const u8* s, u8* d) {
        // With level 64, s = 200 and d = 100: (64 * 200) >> 8 + (191 * 100) >> 8 = 50 + 74 = 124.
        // A level of 300 gives s, because 255 - 300 reads page 0.
        for (u32 k = 0; k < 4; ++k) d[k] = static_cast<u8>(M(level, s[k]) + M(255 - i64{level}, d[k]));
    });
}

void fade_to_colour(const MemImage& source, MemImage& destination, i32 level, u32 colour) {
    Area area;
    if (!blend_detail::placeClipped(source, 4, destination, 4, area)) return;
    eachPlaced(area, 4, 4, [level, colour](const u8* s, u8* d) {
        // The colour's fourth byte is weighed into the pixel's fourth byte as well.
        for (u32 k = 0; k < 4; ++k) d[k] = static_cast<u8>(M(level, s[k]) + M(255 - i64{level}, byteOf(colour, k)));
    });
}

void mask_shade(const MemImage& mask, MemImage& destination, const ARGB& gradient) {
    Area area;
    if (!blend_detail::placeClipped(mask, 1, destination, 4, area)) return;
    eachPlaced(area, 1, 4, [&gradient](const u8* s, u8* d) {
        const u32 m = *s;
        // Mask 0 weighs d by 0, so the pixel becomes the gradient colour alone. Mask 255 keeps
        // (255 * d) >> 8 and adds the colour, and the cast keeps the low eight bits.
        const u32 g = m + 1 <= gradient.count ? gradient[m + 1] : 0;
        for (u32 k = 0; k < 4; ++k) d[k] = static_cast<u8>(M(static_cast<i32>(m), d[k]) + byteOf(g, k));
    });
}

void mask_add(const MemImage& mask, MemImage& destination, const ARGB& gradient) {
    Area area;
    if (!blend_detail::placeClipped(mask, 1, destination, 4, area)) return;
    eachPlaced(area, 1, 4, [&gradient](const u8* s, u8* d) {
        const u32 m = *s;
        const u32 g = m + 1 <= gradient.count ? gradient[m + 1] : 0;
        for (u32 k = 0; k < 3; ++k) d[k] = static_cast<u8>(std::min<u32>(255, d[k] + byteOf(g, k)));
    });
}

void grey_sub(const MemImage& source, MemImage& destination) {
    Area area;
    if (!blend_detail::placeClipped(source, 1, destination, 1, area)) return;
    // The difference is taken in int, so a negative result clamps to 0 instead of wrapping.
    eachPlaced(area, 1, 1, [](const u8* s, u8* d) { *d = static_cast<u8>(std::max<i32>(0, *d - *s)); });
}

void grey_sub_above(const MemImage& source, MemImage& destination, i32 threshold) {
    Area area;
    if (!blend_detail::placeClipped(source, 1, destination, 1, area)) return;
    eachPlaced(area, 1, 1, [threshold](const u8* s, u8* d) {
        // Only sources above the threshold subtract, and only by their excess: threshold 100, s =
        // 130 and d = 20 give max(0, 20 - 30) = 0. i64 keeps s - threshold from overflowing when
        // the threshold is near the i32 limits.
        if (i64{*s} > threshold) *d = static_cast<u8>(std::max<i64>(0, *d - (i64{*s} - threshold)));
    });
}

void grey_add(const MemImage& source, MemImage& destination) {
    Area area;
    if (!blend_detail::placeClipped(source, 1, destination, 1, area)) return;
    eachPlaced(area, 1, 1, [](const u8* s, u8* d) { *d = static_cast<u8>(std::min<i32>(255, *d + *s)); });
}

void blur_grey(const MemImage& source, MemImage& destination) {
    Area area;
    if (!blend_detail::placeSame(source, destination, 1, area)) return;
    // w and h are the source's own size, so the copied rows 0 and h - 1 are the source's first and
    // last rows.
    const u32 w = blend_detail::usableWidth(source, 1);
    const u32 h = blend_detail::usableHeight(source);
    // The rows as one run of w-byte rows: position p is pixel (p mod w, p div w).
    auto s = [&](i64 p) -> u32 { return source.row(static_cast<u32>(p / w))[p % w]; };
    for (u32 y = 0; y < area.rows; ++y) {
        for (u32 x = 0; x < area.width; ++x) {
            const i64 p = i64{y} * w + x;
            u32 value = s(p);
            // For every other row, p - w and p + w exist. p - 1 at x = 0 and p + 1 at x = w - 1
            // fall on the end pixels of the neighbouring rows.
            if (y != 0 && y != h - 1) {
                const u32 sum = 2 * s(p) + s(p - 1) + s(p + 1) + s(p - w) + s(p + w);
                // The same constant as blurDivide: a flat area of 100 sums to 600 and gives 99,
                // not 100.
                value = static_cast<u32>((u64{sum} * 715827882u) >> 32);
            }
            destination.row(y)[x] = static_cast<u8>(value);
        }
    }
}

namespace {

// Sums of each byte of the n x n block at (bx, by) pixels.
void blockSums(const MemImage& source, u32 x0, u32 y0, u32 n, u32 bpp, u64* sums) {
    for (u32 k = 0; k < bpp; ++k) sums[k] = 0;
    for (u32 y = y0; y < y0 + n; ++y)
        for (u32 x = x0; x < x0 + n; ++x)
            for (u32 k = 0; k < bpp; ++k) sums[k] += at(source, x, y, bpp)[k];
}

// Calls value(averages) for every whole block and fills the block with the
// pixel it returns.
template <typename ValueOp>
void eachBlock(const MemImage& source, MemImage& destination, const Area& area, u32 n, u32 bpp,
               ValueOp value) {
    const u64 reciprocal = blend_detail::mosaicReciprocal(n);
    // across and down round down, so a width of 10 with n = 3 gives three blocks and leaves column
    // 9 unwritten.
    const u32 across = area.width / n, down = area.rows / n;
    for (u32 by = 0; by < down; ++by) {
        for (u32 bx = 0; bx < across; ++bx) {
            u64 sums[4];
            blockSums(source, bx * n, by * n, n, bpp, sums);
            u32 averages[4] = {0, 0, 0, 0};
            // Colour images average channels 0..2 and grey images channel 0; the other averages
            // stay 0. For n = 3 the reciprocal is 477218588, and nine pixels of 100 (sum 900)
            // average to 99.
            for (u32 k = 0; k < (bpp == 4 ? 3u : 1u); ++k) averages[k] = static_cast<u32>((sums[k] * reciprocal) >> 32);
            const u32 pixel = value(averages);
            for (u32 y = by * n; y < by * n + n; ++y)
                for (u32 x = bx * n; x < bx * n + n; ++x)
                    for (u32 k = 0; k < bpp; ++k) at(destination, x, y, bpp)[k] = byteOf(pixel, k);
        }
    }
}

}  // namespace

void mosaic(const MemImage& source, MemImage& destination, i32 n) {
    if (n <= 1) return reference::copy_direct(source, destination);
    Area area;
    if (!blend_detail::placeSame(source, destination, 4, area)) return;
    // The fourth byte of each block comes out 0.
    eachBlock(source, destination, area, static_cast<u32>(n), 4,
              [](const u32* a) { return a[0] | (a[1] << 8) | (a[2] << 16); });
}

void mosaic_fade(const MemImage& source, MemImage& destination, i32 n, i32 level, u32 colour) {
    if (n <= 1) return reference::fade_to_colour(source, destination, level, colour);
    Area area;
    if (!blend_detail::placeSame(source, destination, 4, area)) return;
    eachBlock(source, destination, area, static_cast<u32>(n), 4, [level, colour](const u32* a) {
        // The fourth byte is the colour's own, unweighted. Channels 0..2 blend the average with
        // the colour, and v keeps only its low eight bits.
        u32 pixel = colour & 0xFF000000u;
        for (u32 k = 0; k < 3; ++k) {
            const u32 v = M(level, a[k]) + M(255 - i64{level}, byteOf(colour, k));
            pixel |= (v & 0xFF) << (8 * k);
        }
        return pixel;
    });
}

void mosaic_grey(const MemImage& source, MemImage& destination, i32 n, i32 bias) {
    if (n <= 1) return reference::copy_grey(source, destination);
    Area area;
    if (!blend_detail::placeSame(source, destination, 1, area)) return;
    eachBlock(source, destination, area, static_cast<u32>(n), 1, [bias](const u32* a) {
        // The bias is added to the average and the result clamped to 0..255, so an average of 250
        // with a bias of 20 gives 255.
        return static_cast<u32>(std::clamp<i64>(i64{a[0]} + bias, 0, 255));
    });
}

}  // namespace vela::reference
