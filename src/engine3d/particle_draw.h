// The screen rectangle of a particle sprite: what a particle unit's draw
// hands the rasteriser, computed on its own so that it can be checked.
#pragma once

#include "std/_def.h"

namespace vela {

struct RenderFrame;
class Poly_Material;

struct SpriteRect {
    i32 x = 0, y = 0, w = 0, h = 0;  // 16.16 pixels
    u32 depth = 0;
};

// The sprite of half size (rx, ry) about the scaled camera-space point
// (x, y, z): false when it is outside the view, nearer than the near
// plane, or not representable in 16.16.
bool spriteRect(const RenderFrame& frame, float x, float y, float z, float rx, float ry, SpriteRect& out);
// trunc(v x 255) within 0..255 (NaN: 0).
u32 spriteLevel(float v);
// A prepared sprite material draws only with an 8-bit picture.
bool spriteTextureUsable(const Poly_Material& material);

}  // namespace vela
