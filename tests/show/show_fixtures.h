// Fixtures of the show's tests: pictures and a scene made in code, an
// archive holding everything the show loads, and a show state whose
// scenes can be driven at any tick without a display or a clock.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "effects/blend.h"
#include "engine3d/camera.h"
#include "engine3d/system.h"
#include "show/assets.h"
#include "show/show.h"
#include "show/timeline.h"
#include "stream/archive.h"

namespace vela::show_fixtures {

using Bytes = std::vector<u8>;
using PixelFn = std::function<u32(i32 x, i32 y)>;

// A RAW picture ("mhwanh", version 4, true colour); rgb gives 0x00RRGGBB.
inline Bytes rawPicture(u32 width, u32 height, const PixelFn& rgb) {
    Bytes f = {'m', 'h', 'w', 'a', 'n', 'h', 0, 4, u8(width >> 8), u8(width), u8(height >> 8), u8(height), 0, 0};
    f.resize(32, 0);
    for (u32 y = 0; y < height; ++y)
        for (u32 x = 0; x < width; ++x) {
            const u32 c = rgb(static_cast<i32>(x), static_cast<i32>(y));
            f.push_back(u8(c >> 16));
            f.push_back(u8(c >> 8));
            f.push_back(u8(c));
        }
    return f;
}

// A scene of `count` animations of `frames` frames, each with a camera
// unless `cameras` is false.
inline Bytes sceneFile(u32 count, u32 frames, bool cameras = true) {
    System s;
    s.clear(false);
    for (u32 i = 0; i < count; ++i) {
        auto* a = s.animations.append(new Animation);
        a->system = &s;
        a->frameCount = frames;
        if (cameras) {
            auto* camera = new Camera;
            camera->id = 10 + i;
            a->addUnit(camera);
        }
        a->linkUnits();
    }
    MemStream stream;
    stream.open("scene", Stream::modeRead | Stream::modeWrite);
    s.save(stream);
    Bytes out(stream.data(), stream.data() + stream.size());
    stream.close();
    return out;
}

// What each picture entry holds in the fixture archive: white text-like
// bars on black for the grey pictures, colour gradients for the others, at
// the sizes the show expects.
inline std::map<std::string, Bytes> fixturePictures() {
    std::map<std::string, Bytes> entries;
    const PixelFn gradient = [](i32 x, i32 y) { return u32((x * 255 / 320) << 16 | (y & 255) << 8 | 128); };
    const PixelFn bars = [](i32 x, i32 y) { return ((x / 8 + y / 4) % 3 == 0) ? 0xFFFFFFu : 0u; };
    const std::pair<const char*, u32> colourHeights[] = {
        {"images\\KOVTEXT.gif", 40}, {"images\\SZOBOR.gif", 240}, {"images\\TAVOR.gif", 240},
        {"images\\VELALOGO.gif", 240}, {"images\\TORVEN.gif", 200}, {"images\\MARVO.gif", 240}};
    for (const auto& [name, height] : colourHeights) entries[name] = rawPicture(320, height, gradient);
    for (u32 k = 0; k < kGreyPictureCount; ++k) {
        const std::string name = kGreyPictureNames[k].name;
        u32 width = 320, height = 240;
        if (k <= 4) width = 100, height = 40;
        if (k >= 5 && k <= 22) height = 20;
        if (k == 26) height = 1340;
        if (k == 27) width = 480, height = 600;
        entries[name] = rawPicture(width, height, bars);
    }
    return entries;
}

// Writes an archive of the given entries.
inline void writeArchive(const std::string& path, const std::map<std::string, Bytes>& entries) {
    FileLibary lib;
    lib.openArchive(path.c_str(), Stream::modeRead | Stream::modeWrite | Stream::modeCreate);
    for (const auto& [name, bytes] : entries) {
        std::unique_ptr<Stream> s(lib.createStream());
        s->open(name.c_str(), Stream::modeWrite | Stream::modeCreate | Stream::modeTruncate);
        s->write(bytes.data(), static_cast<u32>(bytes.size()));
        s->close();
    }
    lib.closeArchive();
}

// Every entry of an archive.
inline std::map<std::string, Bytes> readArchive(const std::string& path) {
    std::map<std::string, Bytes> entries;
    FileLibary lib;
    lib.openArchive(path.c_str(), Stream::modeRead);
    for (u32 i = 1; i <= lib.entryCount(); ++i) {
        std::unique_ptr<Stream> s(lib.createStream());
        s->open(lib.entryName(i), Stream::modeRead);
        Bytes bytes(static_cast<size_t>(s->size()));
        if (!bytes.empty()) s->read(bytes.data(), static_cast<u32>(bytes.size()));
        s->close();
        entries[lib.entryName(i)] = bytes;
    }
    lib.closeArchive();
    return entries;
}

// The real archive's entries, with a fixture scene and fixture pictures
// standing in for any that it does not hold (yet).
inline std::map<std::string, Bytes> completeEntries(const std::string& realPak) {
    std::map<std::string, Bytes> entries = readArchive(realPak);
    auto has = [&](const std::string& name) {
        for (const auto& [n, b] : entries)
            if (strcasecmp(n.c_str(), name.c_str()) == 0) return true;
        return false;
    };
    if (!has(kSceneFile)) entries[kSceneFile] = sceneFile(6, 100);
    for (const auto& [name, bytes] : fixturePictures())
        if (!has(name)) entries[name] = bytes;
    return entries;
}

// An image made in code, origin (0, 0).
inline std::unique_ptr<MemImage> image(i32 width, i32 height, u32 format, const PixelFn& value) {
    auto out = std::make_unique<MemImage>();
    out->create(Point{width, height}, format, 0, nullptr, -1);
    const u32 bpp = format == Bgrx32 ? 4 : 1;
    for (i32 y = 0; y < height; ++y)
        for (i32 x = 0; x < width; ++x) {
            const u32 v = value(x, y);
            u8* p = out->row(static_cast<u32>(y)) + static_cast<u32>(x) * bpp;
            for (u32 b = 0; b < bpp; ++b) p[b] = u8(v >> (8 * b));
        }
    return out;
}

// A show as start-up leaves it, with pictures made in code instead of
// loaded (colour pictures a gradient, grey ones blank: 0 for Grey8, 255 for
// the inverted ones), no scene, and a 320 x 240 frame; the scenes can be
// driven at any tick.
struct FixtureShow {
    Show show;
    explicit FixtureShow(i32 pictureWidth = 320, i32 pictureHeight = -1) {
        build_blend_tables();
        show.frame_image = std::make_unique<PolyImage>();
        show.frame_image->create(Point{320, 240}, Bgrx32, 0, nullptr, -1);
        show.frame_image->useAsTarget();
        show.frame_image->clear(0);
        const i32 colourHeights[kColourPictureCount] = {40, 240, 240, 240, 200, 240};
        for (u32 k = 0; k < kColourPictureCount; ++k)
            show.colour_pictures[k] = image(pictureWidth, pictureHeight < 0 ? colourHeights[k] : pictureHeight, Bgrx32,
                                            [k](i32 x, i32 y) { return u32(((x + 40 * k) & 255) << 16 | (y & 255) << 8 | 64); });
        for (u32 k = 0; k < kGreyPictureCount; ++k) {
            i32 height = pictureHeight < 0 ? (k >= 5 && k <= 22 ? 20 : 240) : pictureHeight;
            const bool inverted = kGreyPictureNames[k].inverted;
            show.grey_pictures[k] = image(pictureWidth, height, inverted ? InvGrey8 : Grey8,
                                          [inverted](i32, i32) { return inverted ? 255u : 0u; });
        }
        show.animation_table.assign(1, nullptr);
        create_work_images(show);
        build_gradients(show);
    }
};

}  // namespace vela::show_fixtures
