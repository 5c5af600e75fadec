// The render target: depth buffer, per-frame clearing, fog and trail, the
// choice of fill mode, and the rasteriser's global state.
#include <algorithm>
#include <cstring>

#include "engine3d/poly_raster_internal.h"
#include "engine3d/system.h"

namespace vela {

namespace raster_detail {
// One rasteriser state, created on first call, shared by every PolyImage and by the fast and
// reference routines; the target, fill mode and sprite fields written here stay until overwritten.
RasterState& state() {
    static RasterState s;
    return s;
}
}  // namespace raster_detail

using raster_detail::state;

PolyImage* rasterTarget() { return state().target; }
FillMode fillMode() { return state().mode; }

namespace {

// Pointers are nulled after freeing, so the destructor, release and create can each call this
// again without freeing twice.
void freeBuffers(PolyImage& image) {
    freeBlock(image.trail);
    image.trail = nullptr;
    freeBlock(image.depth);
    image.depth = nullptr;
}

// The texture a surface material can be filled with: 32-bit texels, sides
// that are powers of two, rows without padding.
bool fillableTexture(const Image* texture) {
    // Images of any other kind are refused before the cast below reads MemImage fields.
    if (texture == nullptr || const_cast<Image*>(texture)->kind() != 1) return false;
    const auto* mem = static_cast<const MemImage*>(texture);
    const u32 w = mem->width(), h = mem->height();
    // The 65536 limit keeps log2 at most 16, so the rasteriser's shift 16 - log2 never goes
    // negative; power-of-two sides let coordinates wrap by masking.
    return mem->pixels != nullptr && mem->info.bitsPerPixel == 32 && isPowerOfTwo(w) && isPowerOfTwo(h) && w <= 65536 &&
           h <= 65536 && mem->info.bytesPerLine == w * 4;
}

// Smallest k with 2^k >= n, exact for powers of two: 256 gives 8, 1 gives 0.
u32 log2Of(u32 n) {
    u32 k = 0;
    while ((1u << k) < n) ++k;
    return k;
}

}  // namespace

PolyImage::~PolyImage() {
    // Clearing the global target keeps the rasteriser from drawing into a destroyed image.
    if (state().target == this) state().target = nullptr;
    freeBuffers(*this);
}

void PolyImage::create(Point size, u32 format, u32 colours, const ARGB* palette, i32 tag) {
    MemImage::create(size, format, colours, palette, tag);
    // Buffers sized for the old dimensions are dropped before new ones are allocated.
    freeBuffers(*this);
    const u64 count = u64{width()} * height();
    // Only 32-bit pixels without padding can be drawn into.
    if (info.bitsPerPixel == 32 && info.bytesPerLine == u64{width()} * 4 && count > 0) {
        depth = static_cast<u32*>(allocBlock(count * 4));
        // Depth 0 means nothing drawn, so any triangle passes the >= test on a fresh buffer.
        std::memset(depth, 0, count * 4);
    }
    material = nullptr;
    clearColour = 0;
    fogStart = 0;
}

void PolyImage::release() {
    if (state().target == this) state().target = nullptr;
    freeBuffers(*this);
    MemImage::release();
}

void PolyImage::useAsTarget() {
    auto& s = state();
    // Without both buffers there is no target, and every drawing call returns at once.
    if (depth == nullptr || pixels == nullptr) {
        s.target = nullptr;
        return;
    }
    // The blend tables are built before any fill can read them.
    build_blend_tables();  // the fill modes weigh through it; built once
    s.target = this;
    s.width = width();
    s.height = height();
    s.pixels = reinterpret_cast<u32*>(pixels);
    s.depth = depth;
}

void PolyImage::beginFrame() {
    const u64 count = u64{width()} * height();
    // The trail copy must come before the clear so that it holds the finished frame.
    if (trail != nullptr && pixels != nullptr) std::memcpy(trail, pixels, count * 4);
    if (depth != nullptr) {
        std::memset(depth, 0, count * 4);
        // As clear (clearColour) does, in one pass over rows without gaps.
        const PackFunction pack = packFunction();
        // The pack function, when present, converts clearColour to the stored pixel value.
        const u32 value = pack ? pack(*this, clearColour) : clearColour;
        u32* out = reinterpret_cast<u32*>(pixels);
        const __m128i four = _mm_set1_epi32(static_cast<int>(value));
        u64 i = 0;
        // Four pixels per store, the rest one at a time: 10 pixels take two stores and two single
        // writes.
        for (; i + 4 <= count; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), four);
        for (; i < count; ++i) out[i] = value;
        return;
    }
    clear(clearColour);
}

void PolyImage::setFog(u32 colour, u32 start, u32 shift, bool withTrail) {
    // A trail is only allocated for an image that has a depth buffer, since fog runs only then.
    if (withTrail && trail == nullptr && depth != nullptr) {
        const u64 count = u64{width()} * height();
        trail = static_cast<u32*>(allocBlock(count * 4));
        std::memset(trail, 0, count * 4);
    }
    clearColour = colour;
    fogStart = start;
    fogShift = shift;
    // Entry k is colour × (n - k) / 256: red 200 gives 200 at k = 0 and 0 at k = 255; with the
    // trail (n = 128), entry 0 is 100, half brightness.
    const u32 n = withTrail ? 128 : 256;
    fogRamp.clear();
    for (u32 k = 0; k < n; ++k)
        fogRamp.append(
            makeColour(redOf(colour) * (n - k) / 256, greenOf(colour) * (n - k) / 256, blueOf(colour) * (n - k) / 256));
}

void PolyImage::clearFog() {
    fogStart = 0;
    fogRamp.clear();
    freeBlock(trail);
    trail = nullptr;
}

void PolyImage::finishFrame() {
    if (fogStart == 0 || depth == nullptr) return;
    raster_detail::fogPassFast(*this);
}

void PolyImage::setMaterial(Poly_Material* m) {
    if (m != nullptr && !(m->flags & Poly_Material::flagPrepared)) m->prepare(this);
    material = m;
    auto& s = state();
    // The mode falls back to None first, so sprite materials and unusable ones draw no triangles.
    s.mode = FillMode::None;
    s.texels = nullptr;
    if (m == nullptr || (m->flags & Poly_Material::flagSprite)) return;
    s.alpha = m->alpha;
    const bool translucent = (m->flags & Poly_Material::flagTranslucent) != 0;
    if (fillableTexture(m->texture)) {
        auto* texture = static_cast<MemImage*>(m->texture);
        s.texels = reinterpret_cast<const u32*>(texture->pixels);
        s.texWidthLog2 = log2Of(texture->width());
        s.texHeightLog2 = log2Of(texture->height());
        // Filtering is limited to 256 × 256 because the filtered fill uses fixed shifts and masks
        // for that size.
        if ((m->flags & Poly_Material::flagFiltered) && texture->width() == 256 && texture->height() == 256)
            s.mode = FillMode::Filtered;
        else
            s.mode = translucent ? FillMode::Translucent : FillMode::Plain;
        return;
    }
    // No texture to fill with: a material's diffuse colour, so that its
    // shapes still show, through the same depth test and translucency.
    if (auto* full = dynamic_cast<Material*>(m)) {
        // A one-texel texture: both log2 values are 0, so the masks are 0 and every (u, v) reads
        // this texel.
        s.flatTexel = full->diffuse & 0x00FFFFFF;
        s.texels = &s.flatTexel;
        s.texWidthLog2 = 0;
        s.texHeightLog2 = 0;
        s.mode = translucent ? FillMode::Translucent : FillMode::Plain;
    }
}

void setSpriteTexture(Poly_Material* m, const ARGB& ramp) {
    auto& s = state();
    s.spriteTexels = nullptr;
    // Ramp elements are read from index 1 up, so spriteRamp[k] is element k + 1; with 10 elements,
    // entries 10 to 255 are black.
    for (u32 k = 0; k < 256; ++k) s.spriteRamp[k] = k + 1 <= ramp.count ? ramp[k + 1] : 0;
    if (m == nullptr || m->texture == nullptr || m->texture->kind() != 1) return;
    auto* texture = static_cast<MemImage*>(m->texture);
    // Any failed check leaves spriteTexels null, so drawSprite draws nothing; a stride of at least
    // the width keeps each row's reads inside it.
    if (texture->pixels == nullptr || texture->info.bitsPerPixel != 8 || texture->width() == 0 ||
        texture->height() == 0 || texture->info.bytesPerLine < texture->width())
        return;
    s.spriteTexels = texture->pixels;
    s.spriteWidth = texture->width();
    s.spriteHeight = texture->height();
    s.spriteStride = texture->info.bytesPerLine;
}

}  // namespace vela
