// Materials and the texture cache: file naming, the default.raw fallback,
// the power-of-two rule, conversions that keep what materials point at.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine3d/poly_image.h"
#include "engine3d/system.h"
#include "stream/archive.h"

namespace vela {
namespace {

// A RAW picture: indexed with the palette given, or red-green-blue bytes
// when the palette is empty.
std::vector<u8> rawPicture(u32 w, u32 h, const std::vector<u32>& palette, u8 fill) {
    std::vector<u8> bytes(32, 0);
    const char magic[] = "mhwanh";
    std::copy(magic, magic + 6, bytes.begin());
    bytes[7] = 4;
    bytes[8] = static_cast<u8>(w >> 8);
    bytes[9] = static_cast<u8>(w);
    bytes[10] = static_cast<u8>(h >> 8);
    bytes[11] = static_cast<u8>(h);
    bytes[12] = static_cast<u8>(palette.size() >> 8);
    bytes[13] = static_cast<u8>(palette.size());
    for (u32 c : palette) {
        bytes.push_back(static_cast<u8>(redOf(c)));
        bytes.push_back(static_cast<u8>(greenOf(c)));
        bytes.push_back(static_cast<u8>(blueOf(c)));
    }
    const u32 perPixel = palette.empty() ? 3 : 1;
    bytes.insert(bytes.end(), u64{w} * h * perPixel, fill);
    return bytes;
}

class TextureCache : public ::testing::Test {
protected:
    std::filesystem::path dir;
    FileLibary library;
    System system;
    PolyImage target;

    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("vela_textures_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        const std::string pak = (dir / "maps.pak").string();
        library.openArchive(pak.c_str(), Stream::modeRead | Stream::modeWrite | Stream::modeCreate);
        ASSERT_FALSE(library.failed());
        // Picture 5: 128 x 64, indexed, every pixel colour 1 (a red).
        put("maps\\wood.gif", rawPicture(128, 64, {0x000000, 0xC02010}, 1));
        put("maps\\odd.gif", rawPicture(100, 64, {0x000000, 0xFFFFFF}, 1));
        put("maps\\default.raw", rawPicture(4, 4, {}, 0x40));
        // The magic of a RAW picture with a side the reader refuses.
        put("maps\\bad.gif", rawPicture(20000, 4, {0x123456}, 0));
        library.closeArchive();
        library.openArchive(pak.c_str(), Stream::modeRead);
        ASSERT_FALSE(library.failed());
        library.allowPlainFiles = false;
        library.ignoreDirectories = false;

        system.registerName(System::kindTextureFile, "wood.raw", 5);
        system.registerName(System::kindTextureFile, "odd.raw", 6);
        system.registerName(System::kindTextureFile, "missing.raw", 7);
        system.registerName(System::kindTextureFile, "bad.raw", 8);
        system.registerName(System::kindTextureFile, "wood", 9);
        system.materialManager.archive = &library;
        system.materialManager.setFolder("maps\\");
        target.create(Point(16, 8), Bgrx32, 0, nullptr, 0);
        target.useAsTarget();
        system.setTarget(&target);
    }
    void TearDown() override {
        library.closeArchive();
        std::filesystem::remove_all(dir);
    }
    void put(const char* name, const std::vector<u8>& bytes) {
        std::unique_ptr<Stream> s(library.createStream());
        s->open(name, Stream::modeWrite | Stream::modeCreate | Stream::modeTruncate);
        s->write(bytes.data(), static_cast<u32>(bytes.size()));
        s->close();
        ASSERT_FALSE(s->failed()) << name;
    }
    Mat_Manager& cache() { return system.materialManager; }
    u32 firstPixel(Image* image) { return reinterpret_cast<u32*>(static_cast<MemImage*>(image)->pixels)[0]; }
};

TEST_F(TextureCache, FileNamesTakeTheFolderAndTheGifExtension) {
    struct Case {
        u32 id;
        const char* folder;
        const char* expected;
    } cases[] = {{5, "maps\\", "maps\\wood.gif"},
                 {9, "maps\\", "maps\\wood.gif"},
                 {5, "", "wood.gif"},
                 {5, "textures\\maps\\x", "textures\\maps\\wood.gif"},
                 {77, "maps\\", "maps\\.gif"}};
    for (const auto& k : cases) {
        cache().setFolder(k.folder);
        char name[kPathSize];
        cache().fileNameOf(k.id, name);
        EXPECT_STREQ(name, k.expected);
    }
}

TEST_F(TextureCache, LoadsPowersOfTwoAndFallsBackToDefault) {
    Image* wood = cache().load(5, -1);
    ASSERT_NE(wood, nullptr);
    EXPECT_EQ(wood->width(), 128u);
    EXPECT_EQ(wood->height(), 64u);
    EXPECT_EQ(wood->format(), static_cast<u32>(Indexed8));
    // The indexed copy keeps its palette.
    ASSERT_EQ(wood->palette().count, 2u);
    EXPECT_EQ(wood->palette()[2], 0xC02010u);
    EXPECT_EQ(cache().load(6, -1), nullptr);  // 100 wide: dropped
    // No maps\missing.gif: default.raw, read on a stream of its own.
    Image* fallback = cache().load(7, -1);
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(fallback->width(), 4u);
    // A picture whose header fails is dropped, not read at a size never set.
    EXPECT_EQ(cache().load(8, -1), nullptr);
    // Only what was cached is in the cache.
    EXPECT_EQ(cache().pictureIds.count, 2u);
    EXPECT_FALSE(isPowerOfTwo(0));
    EXPECT_TRUE(isPowerOfTwo(1));
    EXPECT_FALSE(isPowerOfTwo(100));
}

TEST_F(TextureCache, ConversionsReplaceEntriesButKeepThemAlive) {
    Image* indexed = cache().load(5, -1);
    ASSERT_NE(indexed, nullptr);
    Image* colour = cache().get(5, Bgrx32);
    ASSERT_NE(colour, nullptr);
    EXPECT_NE(colour, indexed);
    EXPECT_EQ(colour->format(), static_cast<u32>(Bgrx32));
    // Converted through the kept palette: red, not black.
    EXPECT_EQ(firstPixel(colour) & 0xFFFFFF, 0xC02010u);
    // The converted copy took the indexed one's place...
    EXPECT_EQ(cache().get(5, -1), colour);
    EXPECT_EQ(cache().pictureIds.count, 1u);
    // ...which stays readable for whoever still points at it.
    EXPECT_EQ(static_cast<MemImage*>(indexed)->pixels[0], 1);
    // A conversion is made from the picture as it was loaded: going through
    // InvGrey8 and back gives the colour again, not a grey.
    Image* grey = cache().get(5, InvGrey8);
    ASSERT_NE(grey, nullptr);
    EXPECT_EQ(static_cast<MemImage*>(grey)->pixels[0], 255 - ((0xC0 + 0x20 + 0x10) * 21845 >> 16));
    Image* again = cache().get(5, Bgrx32);
    EXPECT_EQ(firstPixel(again) & 0xFFFFFF, 0xC02010u);
    EXPECT_EQ(firstPixel(colour) & 0xFFFFFF, 0xC02010u);
}

TEST_F(TextureCache, LoadTexturesReadsEveryTextureName) {
    system.loadTextures(-1);
    // wood.raw, missing.raw (default.raw) and wood (a second copy of wood.gif).
    ASSERT_EQ(cache().pictureIds.count, 3u);
    EXPECT_EQ(cache().pictureIds[1], 5u);
    EXPECT_EQ(cache().pictureIds[2], 7u);
    EXPECT_EQ(cache().pictureIds[3], 9u);
}

TEST_F(TextureCache, PreparedMaterialsGetTheFormatsTheRasteriserReads) {
    struct Case {
        u32 flags;
        u32 format;
    } cases[] = {
        {0x82 | Poly_Material::flagTextured, Bgrx32},  // shade bits set: still 32-bit
        {Poly_Material::flagTextured | Poly_Material::flagTranslucent, Bgrx32},
        {Poly_Material::flagTextured | Poly_Material::flagSprite, InvGrey8},
    };
    for (const auto& k : cases) {
        auto* m = new Material;
        system.addMaterial(m, "m");
        m->flags = k.flags;
        m->textureId = 5;
        m->transparency = 0.5f;
        target.setMaterial(m);
        EXPECT_TRUE(m->flags & Poly_Material::flagPrepared);
        ASSERT_NE(m->texture, nullptr);
        EXPECT_EQ(m->texture->format(), k.format);
        EXPECT_EQ(m->alpha, 127);
    }
    // No render target: only the flag.
    system.setTarget(nullptr);
    auto* m = new Material;
    system.addMaterial(m, "late");
    m->flags = Poly_Material::flagTextured;
    m->textureId = 5;
    m->prepare(&target);
    EXPECT_TRUE(m->flags & Poly_Material::flagPrepared);
    EXPECT_EQ(m->texture, nullptr);
}

TEST(Material, AlphaFromTransparency) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float transparency;
        u8 alpha;
    } cases[] = {{0.5f, 127}, {1.0f, 255}, {0.0f, 0}, {nan, 0}, {-3.0f, 0}, {7.5f, 255}, {1e30f, 255}};
    for (const auto& k : cases) EXPECT_EQ(alphaOf(k.transparency), k.alpha) << k.transparency;
}

}  // namespace
}  // namespace vela
