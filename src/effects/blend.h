// Compositing: the shared multiplication table and the pixel routines that
// compose every frame (copies, cross-fades, fades toward a colour, mask
// layers through a gradient, saturating 8-bit arithmetic, blur, mosaic).
//
// Contract:
// - Colour routines work on 32-bit images (Bgrx32: bytes blue, green, red and
//   a fourth byte), mask and grey routines on 8-bit images (Grey8, InvGrey8,
//   treated alike). An image of another pixel size ends the program through
//   its error() with errInvalidFormat; an image without pixels or with an
//   empty size is left alone.
// - Placement: "clipped" routines lay the source onto the destination with
//   its top-left corner at the source's origin and touch only the overlap;
//   "same layout" routines map source pixel (i, j) to destination pixel
//   (i, j) over the size the two images share. copy_direct and copy_grey are
//   clipped too, which changes nothing while the source lies inside.
// - Weighting: M[a][b] = (a * b) >> 8 from blend_table. Levels are read
//   through the table's row view: below 0 give 0, 0..255 weigh, 256..511 give
//   b unchanged, 512..767 weigh by 767 - level; beyond that the view's ends.
// - Results are per byte; where a sum could pass 255 (mask_shade with a
//   gradient not made for it) the byte keeps the low eight bits.
// - Source and destination are different images (the copies alone tolerate
//   overlap). Nothing here allocates memory except build_blend_tables.
//
// The routines in namespace vela are the fast ones (SIMD, chosen at run
// time); namespace vela::reference holds plain versions that follow the
// definitions literally through the table. Both give the same bytes.
#pragma once

#include "image/image.h"

namespace vela {

// The 4 pages of 65536 bytes, page p entry [a][b] at p * 65536 + a * 256 + b:
// 0, (a * b) >> 8, b, ((255 - a) * b) >> 8. None until built.
extern const u8* blend_tables;
// Page 1, the multiplication page; indices -65536 .. 196607 from here are
// valid (the row view of levels -256 .. 767).
extern const u8* blend_table;

// Builds the table once, 65536-aligned; later calls leave it as it is.
void build_blend_tables();

// Whole-pixel copies (all four bytes).
void copy_clipped(const MemImage& source, MemImage& destination);
void copy_direct(const MemImage& source, MemImage& destination);
// 8-bit copy, placed like copy_direct.
void copy_grey(const MemImage& source, MemImage& destination);

// d := M[level][s] + M[255 - level][d], clipped.
void blend_onto(const MemImage& source, MemImage& destination, i32 level);
// d := M[level][s] + M[255 - level][k], k the colour's byte (0xAARRGGBB), clipped.
void fade_to_colour(const MemImage& source, MemImage& destination, i32 level, u32 colour);

// Mask m through a 256-colour gradient (element m + 1; missing elements read
// as 0), clipped. mask_shade: d := M[m][d] + g[m] on all four bytes.
// mask_add: d := min(255, d + g[m]) on bytes 0..2; the fourth byte stays.
void mask_shade(const MemImage& mask, MemImage& destination, const ARGB& gradient);
void mask_add(const MemImage& mask, MemImage& destination, const ARGB& gradient);

// 8-bit saturating arithmetic, clipped.
void grey_sub(const MemImage& source, MemImage& destination);             // max(0, d - s)
void grey_sub_above(const MemImage& source, MemImage& destination, i32 threshold);
void grey_add(const MemImage& source, MemImage& destination);             // min(255, d + s)

// Same layout. Rows 0 and h - 1 are copied; every other pixel becomes
// (sum * 715827882) >> 32 of sum = 2 * centre + left + right + up + down,
// the rows read as one run (x = 0's left is the previous row's last pixel).
void blur_grey(const MemImage& source, MemImage& destination);

// Same layout. Whole n x n blocks get their average (sum * R) >> 32,
// R = floor(floor(2^32 / n)^2 / 2^32); the columns and rows past the last
// whole block are not written. n <= 1: copy_direct, fade_to_colour and
// copy_grey respectively (the bias is then not applied).
void mosaic(const MemImage& source, MemImage& destination, i32 n);
void mosaic_fade(const MemImage& source, MemImage& destination, i32 n, i32 level, u32 colour);
void mosaic_grey(const MemImage& source, MemImage& destination, i32 n, i32 bias);

// Which instruction set the fast routines use. The best one the processor
// offers is chosen on first use; tests and benchmarks may ask for a lower one
// (Scalar runs the reference versions). Returns the level now in use.
enum class SimdLevel : u32 { Scalar = 0, Sse2 = 1, Avx2 = 2 };
SimdLevel best_simd_level();
SimdLevel simd_level();
SimdLevel use_simd_level(SimdLevel wanted);
const char* simd_level_name(SimdLevel level);

namespace reference {

void copy_clipped(const MemImage& source, MemImage& destination);
void copy_direct(const MemImage& source, MemImage& destination);
void copy_grey(const MemImage& source, MemImage& destination);
void blend_onto(const MemImage& source, MemImage& destination, i32 level);
void fade_to_colour(const MemImage& source, MemImage& destination, i32 level, u32 colour);
void mask_shade(const MemImage& mask, MemImage& destination, const ARGB& gradient);
void mask_add(const MemImage& mask, MemImage& destination, const ARGB& gradient);
void grey_sub(const MemImage& source, MemImage& destination);
void grey_sub_above(const MemImage& source, MemImage& destination, i32 threshold);
void grey_add(const MemImage& source, MemImage& destination);
void blur_grey(const MemImage& source, MemImage& destination);
void mosaic(const MemImage& source, MemImage& destination, i32 n);
void mosaic_fade(const MemImage& source, MemImage& destination, i32 n, i32 level, u32 colour);
void mosaic_grey(const MemImage& source, MemImage& destination, i32 n, i32 bias);

}  // namespace reference

}  // namespace vela
