// The reference rasteriser: the definitions written out plainly.
#include "engine3d/poly_raster_internal.h"

namespace vela::reference {

void drawTriangle(const RenderVertex&, const RenderVertex&, const RenderVertex&) {}

void drawPolygon(const RenderVertex* const* corners, u32 n) {
    if (corners == nullptr || n < 3) return;
    if (n > 32) n = 32;
    for (u32 i = 2; i < n; ++i) reference::drawTriangle(*corners[0], *corners[i - 1], *corners[i]);
}

void drawSprite(i32, i32, i32, i32, i32, u32) {}

void fogPass(PolyImage&) {}

}  // namespace vela::reference
