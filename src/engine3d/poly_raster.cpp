// The fast rasteriser.
#include "engine3d/poly_raster_internal.h"

namespace vela {

void raster_detail::fogPassFast(PolyImage& image) { reference::fogPass(image); }

void drawTriangle(const RenderVertex& a, const RenderVertex& b, const RenderVertex& c) {
    reference::drawTriangle(a, b, c);
}

void drawPolygon(const RenderVertex* const* corners, u32 n) { reference::drawPolygon(corners, n); }

void drawSprite(i32 x, i32 y, i32 w, i32 h, i32 level, u32 depth) { reference::drawSprite(x, y, w, h, level, depth); }

}  // namespace vela
