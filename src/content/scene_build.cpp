// The scene step of the content build: content/scene/*.scene becomes
// "vela.3dk", checked to read back and write again to the same bytes, and
// the scene's line drawings become their GIF pictures.
#include <cstdio>

#include "content/builder.h"
#include "content/gif_writer.h"
#include "content/line_drawing.h"
#include "content/scene_text.h"

namespace vela {

namespace {

// Reads the bytes back into a fresh container and writes it again.
bool sameAfterReload(const std::vector<u8>& bytes, std::string& error) {
    MemStream mem;
    mem.open("vela.3dk", Stream::modeRead | Stream::modeWrite);
    mem.write(bytes.data(), static_cast<u32>(bytes.size()));
    mem.seek(0, 0);
    System again;
    again.load(mem);
    mem.close();
    std::vector<u8> second;
    if (again.failed() || !sceneBytes(again, second, error)) {
        if (error.empty()) error = std::string("the scene file does not read back (") + errorMessage(again.errorCode) + ")";
        return false;
    }
    if (second != bytes) {
        error = "the scene file reads back into something that writes different bytes";
        return false;
    }
    return true;
}

// 32 greys are plenty for soft black lines on white.
IndexedPicture greyToIndexed(const GreyPicture& grey) {
    IndexedPicture p;
    p.width = grey.width;
    p.height = grey.height;
    for (u32 i = 0; i < 32; ++i) {
        const u32 level = i * 255 / 31;
        p.palette.push_back(level << 16 | level << 8 | level);
    }
    p.pixels.resize(grey.pixels.size());
    for (size_t i = 0; i < grey.pixels.size(); ++i) p.pixels[i] = static_cast<u8>((grey.pixels[i] * 31 + 127) / 255);
    return p;
}

}  // namespace

bool buildScene(BuildContext& context, std::string& error) {
    CompiledScene scene;
    if (!compileSceneFolder(context.contentDir + "/scene", scene, error)) return false;
    std::vector<u8> bytes;
    if (!sceneBytes(*scene.system, bytes, error) || !sameAfterReload(bytes, error)) return false;
    if (!context.sink->put("vela.3dk", bytes, error)) return false;
    System& system = *scene.system;
    // One log line per entry: the animations' frames, units and triangles
    // go on the scene's line.
    std::string line = "vela.3dk: " + std::to_string(bytes.size()) + " bytes, " +
                       std::to_string(system.materials.count()) + " materials, " +
                       std::to_string(system.meshes.count()) + " meshes; animations (frames/units/triangles)";
    for (u32 i = 1; i <= system.animations.count(); ++i) {
        Animation& a = *system.animations[i];
        char part[64];
        std::snprintf(part, sizeof part, "%s %u: %u/%u/%u", i == 1 ? "" : ",", i, a.frameCount, a.units.count(),
                      animationTriangles(a));
        line += part;
    }
    context.log.push_back(line);
    system.prepare();
    for (const SceneDrawing& d : scene.drawings) {
        GreyPicture grey;
        if (!drawLines(system, d, 320, 240, grey, error)) return false;
        std::vector<u8> gif;
        if (!writeGif(greyToIndexed(grey), gif, error)) {
            error = d.entry + ": " + error;
            return false;
        }
        if (!context.sink->put(d.entry, gif, error)) return false;
        context.log.push_back(d.entry + ": line drawing of animation " + std::to_string(d.animation) + " at frame " +
                              std::to_string(d.frame) + ", " + std::to_string(gif.size()) + " bytes");
    }
    return true;
}

}  // namespace vela
