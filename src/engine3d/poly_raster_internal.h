// The rasteriser's global state and the pieces the fast and the reference
// routines share. Not for users outside src/engine3d.
#pragma once

#include <cmath>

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

// Float to a 64-bit integer, rounded to nearest (ties to even); NaN and
// values that do not fit give 0.
inline i64 roundToI64(float value) {
    if (!(std::fabs(value) < 9.2233715e18f)) return 0;
    return std::llrint(value);
}

// Texture coordinate of a 16.16 value: its low 32 bits (modulo 65536 is all
// the texel fetch uses).
inline u32 wrapCoordinate(float value) { return static_cast<u32>(static_cast<u64>(roundToI64(value))); }

}  // namespace vela::raster_detail
