// Materials as the scene stores them. Poly_Material is what the rasteriser
// reads (flags, texture, translucency weight); Material adds the 44-byte
// record of the scene file. Preparing a material for a render target and
// the texture cache build on these.
#pragma once

#include "engine3d/scene_io.h"

namespace vela {

class Image;
class PolyImage;
class System;

class Poly_Material {
public:
    static constexpr u32 flagsShadeMask = 0x0007;
    static constexpr u32 flagTextured = 0x0008;
    static constexpr u32 flagTranslucent = 0x0040;
    static constexpr u32 flagConstructed = 0x0080;
    static constexpr u32 flagPrepared = 0x0400;
    static constexpr u32 flagFiltered = 0x1000;
    static constexpr u32 flagSprite = 0x2000;

    u32 flags = flagConstructed;
    Image* texture = nullptr;  // owned by the material manager
    u8 alpha = 0;

    Poly_Material() = default;
    Poly_Material(const Poly_Material&) = delete;
    Poly_Material& operator=(const Poly_Material&) = delete;

    // slot 0
    virtual ~Poly_Material() = default;
    // slot 1: called by the rasteriser the first time the material is used.
    virtual void prepare(PolyImage*) {}
};

class Material : public Poly_Material {
public:
    static constexpr u32 kRecordSize = 44;

    u32 id = 0;
    u32 ambient = 0;   // 0x00RRGGBB
    u32 diffuse = 0;   // 0x00RRGGBB
    u32 specular = 0;  // 0x00RRGGBB
    float selfIllumination = 0;
    float shininess = 1.0f;
    float shininessStrength = 0;
    float transparency = 0;
    float textureAmount = 0;
    u32 textureId = 0;
    System* system = nullptr;

    Material() { flags = 0x82; }

    // The 44-byte record (flags first); clears flagPrepared.
    void load(SceneReader& in);
    void save(SceneWriter& out) const;
};

}  // namespace vela
