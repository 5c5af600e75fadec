// The render target and the polygon rasteriser.
//
// PolyImage: a Bgrx32 memory image with a depth buffer (one u32 per pixel; a
// larger value is nearer, 0 means nothing was drawn), the per-frame work
// around rendering (clear, fog, motion trail) and the current material.
//
// The rasteriser draws into one target at a time (useAsTarget). Its state
// (target, fill mode, sprite texture) is global and stays set until changed.
// Triangles are perspective-correct textured spans with a depth test:
// - corners are RenderVertex records: screen positions 16.16, invZ the depth
//   reciprocal, uOverZ/vOverZ the texture coordinates (65536 units span the
//   texture once, used modulo 65536) times invZ;
// - only counter-clockwise faces (x right, y down) are drawn;
// - row r is sampled at y = r + 1, column c at x = c + 1; pixels outside the
//   target are never touched, whatever the corners say;
// - a pixel is written when its depth is >= the stored depth (unsigned), so
//   a later triangle at equal depth wins.
// Fill modes come from the material given to setMaterial: plain texels,
// translucent blending by the material's alpha, bilinear filtering of a
// 256 x 256 texture. A non-sprite material without a usable 32-bit texture
// is filled with its diffuse colour (a Material; a bare Poly_Material without
// texture draws nothing). Sprite materials draw no triangles.
//
// Sprites add colours of a 256-colour ramp picked by an 8-bit texture, tested
// against (but never writing) the depth buffer.
//
// namespace vela::reference holds a plain rasteriser that follows the
// definitions literally; the fast routines give the same bytes in colour and
// depth. They follow the compositing routines' choice of instruction set
// (use_simd_level, effects/blend.h): with AVX2, blocks of eight pixels.
#pragma once

#include "engine3d/material.h"
#include "engine3d/render_vertex.h"
#include "image/image.h"

namespace vela {

class PolyImage : public MemImage {
public:
    u32* depth = nullptr;               // width × height values; owned
    Poly_Material* material = nullptr;  // current material; not owned
    u32 clearColour = 0;                // 0x00RRGGBB
    u32* trail = nullptr;               // previous frame for the motion trail; owned
    u32 fogStart = 0;                   // depth where fog begins; 0: fog off
    u32 fogShift = 0;                   // scale of the fog ramp (shift count)
    ARGB fogRamp;                       // 256 colours, 128 with the trail

    PolyImage() = default;
    ~PolyImage() override;

    // Also allocates the depth buffer; material, clear colour, trail and fog
    // start become none or 0. An image that is not 32 bits per pixel gets no
    // depth buffer and is never drawn into.
    void create(Point size, u32 format, u32 colours, const ARGB* palette, i32 tag) override;
    // Also frees the trail and the depth buffer; stops being the target.
    void release() override;

    // Makes this image the rasteriser's target (after every (re)creation of
    // its storage). An image without depth buffer leaves no target.
    void useAsTarget();
    // Trail := the finished frame (when there is a trail); depth := 0;
    // pixels := clearColour.
    void beginFrame();
    // The fog pass when fogStart is not 0.
    void finishFrame();
    // clearColour := colour; fog from depth `start` down, over a ramp of 256
    // colours (128 with the trail) fading the colour channel by channel.
    void setFog(u32 colour, u32 start, u32 shift, bool withTrail);
    void clearFog();
    // Prepares the material on first use and selects the fill mode.
    void setMaterial(Poly_Material* m);

    u32* pixelRow(u32 y) { return reinterpret_cast<u32*>(row(y)); }
    u32* depthRow(u32 y) { return depth + u64{y} * width(); }
};

// How the current material fills triangles.
enum class FillMode : u32 {
    None = 0,         // sprite material (or nothing usable): triangles draw nothing
    Plain = 1,        // pixel := texel
    Translucent = 2,  // channel := mul(alpha, d) + mul(255 - alpha, t)
    Filtered = 3,     // bilinear, 256 × 256 textures only
};

// The target set by useAsTarget (none: drawing does nothing).
PolyImage* rasterTarget();
// The fill mode selected by the last setMaterial on the target.
FillMode fillMode();

// Fills one triangle with the current fill mode; corners in stored order.
void drawTriangle(const RenderVertex& a, const RenderVertex& b, const RenderVertex& c);
// n < 3: nothing; otherwise the fan (0, 1, 2), (0, 2, 3), ... (0, n - 2, n - 1).
// At most 32 corners are used.
void drawPolygon(const RenderVertex* const* corners, u32 n);

// The sprite material's texture (8-bit) and the ramp of 256 colours (colour
// k is element k + 1; missing elements count as black).
void setSpriteTexture(Poly_Material* m, const ARGB& ramp);
// One sprite: x, y, w, h in 16.16 pixels, level 0..255 (clamped), depth
// tested but not written. Columns floor(x) .. floor(x + w) - 2, rows alike.
void drawSprite(i32 x, i32 y, i32 w, i32 h, i32 level, u32 depth);

namespace reference {

// The same operations, written plainly from the definitions, on the same
// global state (target, fill mode, sprite texture).
void drawTriangle(const RenderVertex& a, const RenderVertex& b, const RenderVertex& c);
void drawPolygon(const RenderVertex* const* corners, u32 n);
void drawSprite(i32 x, i32 y, i32 w, i32 h, i32 level, u32 depth);
// The fog pass of finishFrame (runs whether or not fogStart is 0).
void fogPass(PolyImage& image);

}  // namespace reference

}  // namespace vela
