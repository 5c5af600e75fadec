// One record of the scene's vertex pool: the transformed, projected form of
// a mesh vertex that the render pipeline writes and the rasteriser reads.
// Screen positions are 16.16 fixed point; invZ is the depth reciprocal.
#pragma once

#include "std/_def.h"

namespace vela {

struct RenderVertex {
    i32 screenY = 0;
    i32 screenX = 0;
    float invZ = 0;
    float uOverZ = 0;
    float vOverZ = 0;
    i32 row = 0;
    u32 outcode = 0;
    float x = 0, y = 0, z = 0;
    float u = 0, v = 0;
    u32 reserved[4] = {};
};
static_assert(sizeof(RenderVertex) == 64, "pool records are 64 bytes");

}  // namespace vela
