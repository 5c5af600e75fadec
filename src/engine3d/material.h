// Materials as the scene stores them and the texture cache.
//
// Poly_Material is what the rasteriser reads (flags, texture, translucency
// weight); Material adds the 44-byte record of the scene file and prepares
// itself for a render target: surface materials get their texture in the
// target's 32-bit format, sprite materials in InvGrey8.
//
// Mat_Manager caches texture pictures by name-table identifier, read from
// the archive's texture folder ("maps\" + name with the extension "gif",
// default.raw when that cannot be opened) and converted to the formats
// materials ask for. Every picture it hands out stays valid until the
// manager is cleared or destroyed: materials keep pointing at them.
#pragma once

#include "engine3d/owned_list.h"
#include "engine3d/scene_io.h"
#include "image/image.h"
#include "std/carray.h"
#include "std/pathname.h"

namespace vela {

class FileLibary;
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

    // Sets flagPrepared; with an owning system that has a render target,
    // fetches the texture in the format the rasteriser needs and sets alpha.
    void prepare(PolyImage* target) override;
};

// The translucency weight of a transparency from 0 to 1: the low byte of
// trunc(t * 255); below 0 (and NaN) gives 0, above 1 gives 255.
u8 alphaOf(float transparency);

// Whether n is a power of two (0 is not).
constexpr bool isPowerOfTwo(u32 n) { return n != 0 && (n & (n - 1)) == 0; }

class Mat_Manager {
public:
    // The cache: pictures[i] holds identifier pictureIds[i] in its format.
    OwnedList<Image> pictures;
    ULArray pictureIds;
    System* system = nullptr;       // owner, for the name table
    FileLibary* archive = nullptr;  // none: read from the disk
    char folder[kPathSize] = {};    // prefix of texture file names

    explicit Mat_Manager(System* owner = nullptr) : system(owner) {}
    Mat_Manager(const Mat_Manager&) = delete;
    Mat_Manager& operator=(const Mat_Manager&) = delete;
    virtual ~Mat_Manager();

    // The cached picture of id in format (-1: any format); converted from
    // the picture as it was loaded when only other formats are cached;
    // loaded when none is. None when the picture cannot be had.
    Image* get(u32 id, i32 format);
    // Reads the picture of id (or default.raw) and caches it in format (-1:
    // its own). Pictures whose sides are not powers of two are dropped.
    Image* load(u32 id, i32 format);
    // Frees every picture; only for when no material points at them.
    void clear();
    void setFolder(const char* text) { copyBounded(folder, text ? text : "", kPathSize); }

    // The file name load opens for an identifier.
    void fileNameOf(u32 id, char name[kPathSize]) const;

private:
    // A picture as it was read (palette kept), the source of conversions.
    OwnedList<MemImage> sources_;
    ULArray sourceIds_;
    // Cache entries that a conversion displaced; materials may still use them.
    OwnedList<Image> displaced_;

    MemImage* sourceOf(u32 id);
    // Opens name on a fresh stream; none when it cannot be opened.
    Stream* openFile(const char* name);
    // Converted copy of a source picture (same format: an exact copy).
    MemImage* makeEntry(MemImage& source, i32 format);
};

}  // namespace vela
