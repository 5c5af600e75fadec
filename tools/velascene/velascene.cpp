// velascene: shows what a scene file holds, for the people who make scenes.
// `info` prints the tree (names, materials, meshes, animations and their
// units), `eval` every unit's world transform at a frame, evaluated the way
// a render brings units to a frame, `render` one frame as the show draws it
// and `sheet` a picture of frames spread over an animation. FILE is a scene
// file or ARCHIVE:ENTRY, an entry of a "KOV0" archive. Failures print one
// line and exit with 1 (a scene or file that cannot be used) or 2 (bad
// usage).
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <filesystem>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "engine3d/camera.h"
#include "engine3d/particle_unit.h"
#include "engine3d/poly_image.h"
#include "engine3d/system.h"
#include "stream/archive.h"
#include "stream/buffer.h"

using namespace vela;

namespace {

const char* const kUsage =
    "usage: velascene COMMAND FILE [arguments]\n"
    "\n"
    "commands:\n"
    "  info FILE                    the scene's tree: names, materials, meshes (counts,\n"
    "                               bounds), animations (frames, camera) and their units\n"
    "                               (kind, parent, render class, track lengths as\n"
    "                               segments/frames, L when the track loops) and what\n"
    "                               loading had to repair\n"
    "  eval FILE ANIMATION FRAME    every unit's world transform in animation number\n"
    "                               ANIMATION (from 1) at FRAME (from 0); a frame past\n"
    "                               the end shows the last one, as the show does\n"
    "  render FILE ANIMATION FRAME OUT.png\n"
    "                               the frame as the show draws it; the animation runs\n"
    "                               frame by frame up to FRAME first (particles, trail)\n"
    "  sheet FILE ANIMATION OUT.png  frames spread evenly over the animation, each\n"
    "                               labelled with its number, in one picture\n"
    "\n"
    "FILE is a scene file (vela.3dk) or ARCHIVE:ENTRY, an entry of an archive,\n"
    "for example vela.pak:vela.3dk.\n"
    "\n"
    "options:\n"
    "  --size WxH    size of a frame (render: 320x240, sheet: 160x120)\n"
    "  --maps PATH   archive or folder holding the textures (default: the archive\n"
    "                the scene came from, or the folder maps beside a scene file)\n"
    "  --fog         draw as the fog scene does: white fog and the trail\n"
    "  --frames N    sheet: the number of frames (default 12)\n"
    "  -h, --help    this text\n"
    "\n"
    "exit status: 0 done, 1 the scene or a file cannot be used, 2 bad usage\n";

// status is what main returns: 1 for a scene or file that cannot be used, 2 for bad usage.
struct Failure {
    std::string message;
    int status;
};

// A scene or file that cannot be used.
[[noreturn]] void fail(const std::string& message) { throw Failure{message, 1}; }
// Arguments that make no sense.
[[noreturn]] void usage(const std::string& message) { throw Failure{message, 2}; }

// stat follows links; only paths that end at a regular file count.
bool isFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Reads the scene through a block buffer, as the show does.
void readScene(Stream& source, System& system, const std::string& what) {
    // The 4096-byte buffer wraps the caller's stream and lives only for this call, so it never
    // outlives the source.
    BufferStream buffer(&source, 4096);
    system.load(buffer);
    if (system.failed()) fail(what + ": not a scene file (" + errorMessage(system.errorCode) + ")");
}

// Where the scene was read from: the archive path when it came from one.
std::string sceneArchive;

void loadScene(const std::string& location, System& system) {
    // The whole location is tried as a file first, so a scene whose file name contains a colon
    // loads directly.
    if (isFile(location)) {
        DiskStream disk;
        disk.open(location.c_str(), Stream::modeRead);
        if (disk.failed()) fail(location + ": cannot open (" + errorMessage(disk.errorCode) + ")");
        readScene(disk, system, location);
        disk.close();
        return;
    }
    // ARCHIVE:ENTRY, split at the first colon whose left part is a file.
    for (size_t at = location.find(':'); at != std::string::npos; at = location.find(':', at + 1)) {
        const std::string archive = location.substr(0, at), entry = location.substr(at + 1);
        if (!isFile(archive)) continue;
        FileLibary library;
        library.openArchive(archive.c_str(), Stream::modeRead);
        // Once a left part is a file, every problem fails at once and later colons are not tried.
        if (!library.archiveOpen()) fail(archive + ": not an archive (" + errorMessage(library.errorCode) + ")");
        if (entry.empty()) fail(location + ": no entry name after the colon");
        // The entry is looked up first so a missing entry gets its own message, not a stream
        // error.
        if (library.findEntry(entry.c_str()) == 0) fail(archive + ": no entry '" + entry + "'");
        std::unique_ptr<Stream> stream(library.createStream());
        stream->open(entry.c_str(), Stream::modeRead);
        if (stream->failed()) fail(location + ": cannot open (" + errorMessage(stream->errorCode) + ")");
        readScene(*stream, system, location);
        stream->close();
        // Set only after a successful load. Stage::open uses it as the default source of textures.
        sceneArchive = archive;
        return;
    }
    fail(location + ": no such file");
}

u32 parseNumber(const std::string& text, const char* what) {
    char* end = nullptr;
    // Base 10 only. Overflow makes strtoull return its maximum, which the 32-bit bound then
    // rejects. '-' is refused because strtoull would wrap a negative number to a large one.
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || text[0] == '-' || *end != '\0' || v > 0xFFFFFFFFull)
        usage(std::string("invalid ") + what + " '" + text + "' (a whole number from 0)");
    return static_cast<u32>(v);
}

const char* kindName(u32 kind) {
    switch (kind) {
        case kindPlain: return "plain";
        case kindObject: return "object";
        case kindLightRamp: return "light-ramp";
        case kindCamera: return "camera";
        case kindParticle: return "particle";
        // Kinds outside the five known ones print as "?".
        default: return "?";
    }
}

std::string quoted(const System& s, u32 id) {
    const char* name = s.nameOf(id);
    // An id without a name gives an empty string, so callers can append the result
    // unconditionally.
    return name ? std::string(" \"") + name + "\"" : std::string();
}

std::string trackText(const char* label, const KF_Track& t) {
    // Segment lengths are summed as u64 so many long segments cannot overflow. For example, three
    // segments of 40 frames on a looping track print " position 3/120L".
    u64 total = 0;
    for (u32 i = 1; i <= t.segmentLengths.count; ++i) total += t.segmentLengths[i];
    char line[96];
    std::snprintf(line, sizeof line, " %s %u/%llu%s", label, t.segmentLengths.count,
                  static_cast<unsigned long long>(total), t.loop ? "L" : "");
    return line;
}

std::string materialFlags(u32 f) {
    std::string out;
    const std::pair<u32, const char*> bits[] = {{Poly_Material::flagTextured, "textured"},
                                                {Poly_Material::flagTranslucent, "translucent"},
                                                {Poly_Material::flagFiltered, "filtered"},
                                                {Poly_Material::flagSprite, "sprite"}};
    // Only the four named bits are listed, comma-separated, with "-" when none is set. The caller
    // prints the full value in hex as well.
    for (auto [bit, name] : bits)
        if (f & bit) out += std::string(out.empty() ? "" : ",") + name;
    return out.empty() ? "-" : out;
}

// The class the unit's materials call for (what an authoring step would
// store); playback draws with the stored class.
u32 suggestedClass(Unit& u) {
    // classify overwrites renderClass, so the stored value is saved and put back. info then
    // reports the suggestion without changing what would be drawn.
    const u32 stored = u.renderClass;
    u.classify();
    const u32 suggested = u.renderClass;
    u.renderClass = stored;
    return suggested;
}

void printUnit(const System& s, Unit& u, int depth) {
    // Indentation is capped at 24 levels (48 spaces) so very deep trees stay readable.
    const int indent = depth < 24 ? depth : 24;
    std::printf("    %*s%s %u%s", 2 * indent, "", kindName(u.kind()), u.id, quoted(s, u.id).c_str());
    // A parent pointer means prepare resolved the parent. A nonzero parentId without one means the
    // unit was left as a root.
    if (u.parent) std::printf("  parent %u", u.parent->id);
    else if (u.parentId != 0) std::printf("  root (parent %u not found or in a loop)", u.parentId);
    std::printf("  class %u", u.renderClass);
    // Only a class that differs from the stored one is mentioned.
    if (const u32 c = suggestedClass(u); c != u.renderClass) std::printf(" (materials suggest %u)", c);
    // Only flag bits outside the kind bits are worth printing.
    if (u.flags & ~Unit::kindMask) std::printf("  flags 0x%X", u.flags);
    std::string tracks = trackText("hidden", u.hiddenTrack) + trackText("position", u.positionTrack);
    if (auto* o = dynamic_cast<const Object*>(&u)) {
        // "(missing)" marks a mesh id that is set but was not resolved to a mesh.
        std::printf("  mesh %u%s", o->meshId, o->meshId && !o->mesh ? " (missing)" : "");
        tracks += trackText("rotation", o->rotationTrack) + trackText("scale", o->scaleTrack);
        if (o->pivot[0] != 0 || o->pivot[1] != 0 || o->pivot[2] != 0)
            std::printf("  pivot (%g, %g, %g)", o->pivot[0], o->pivot[1], o->pivot[2]);
    }
    if (auto* c = dynamic_cast<const Camera*>(&u)) {
        std::printf("  target %u%s", c->targetId, c->target ? "" : " (none)");
        tracks += trackText("fov", c->fovTrack) + trackText("roll", c->rollTrack);
    }
    if (auto* l = dynamic_cast<const LightRamp*>(&u)) {
        std::printf("  target %u%s  ranges %g %g", l->targetId, l->target ? "" : " (none)", l->rangeA, l->rangeB);
        tracks += trackText("value", l->valueTrack);
    }
    if (auto* p = dynamic_cast<const ParticleUnit*>(&u)) {
        const ParticleParams& q = p->params;
        std::printf("  rate %u slots %u material %u", q.rate, q.slotCount, q.materialId);
    }
    std::printf("\n    %*s  tracks (segments/frames):%s\n", 2 * indent, "", tracks.c_str());
}

// Depth-first over the hierarchy without recursion.
template <typename F>
void walkTree(const Animation& a, F visit) {
    // Iterative pre-order over the roots chained by nextSibling. After a unit without children, it
    // climbs through parents until one has a next sibling, lowering depth per step. Climbing past
    // the last root reaches null and ends the loop.
    Unit* u = a.firstRoot;
    int depth = 0;
    while (u != nullptr) {
        visit(*u, depth);
        if (u->firstChild) {
            u = u->firstChild;
            ++depth;
            continue;
        }
        while (u != nullptr && u->nextSibling == nullptr) {
            u = u->parent;
            --depth;
        }
        if (u != nullptr) u = u->nextSibling;
    }
}

int info(const std::string& file) {
    System s;
    loadScene(file, s);
    // prepare runs before printing, so parents, meshes, cameras and targets are resolved.
    s.prepare();
    std::printf("%s: %u animations, %u materials, %u meshes, %u names\n", file.c_str(), s.animations.count(),
                s.materials.count(), s.meshes.count(), s.nameCount());
    std::printf("names:\n");
    // Names are numbered from 1, with nameIds, nameKinds and nameText indexed in parallel.
    for (u32 i = 1; i <= s.nameCount(); ++i)
        std::printf("  %u  kind %u  \"%s\"\n", s.nameIds[i], s.nameKinds[i], s.nameText(i));
    std::printf("materials:\n");
    for (u32 i = 1; i <= s.materials.count(); ++i) {
        const Material& m = *s.materials[i];
        std::printf("  %u%s  flags 0x%X (%s)  diffuse %06X  specular %06X  transparency %g", m.id,
                    quoted(s, m.id).c_str(), m.flags, materialFlags(m.flags).c_str(), m.diffuse, m.specular,
                    m.transparency);
        if (m.textureId) std::printf("  texture %u%s", m.textureId, quoted(s, m.textureId).c_str());
        std::printf("\n");
    }
    std::printf("meshes:\n");
    for (u32 i = 1; i <= s.meshes.count(); ++i) {
        const Mesh& m = *s.meshes[i];
        std::printf("  %u%s  %u vertices%s  %u faces  %u groups", m.id, quoted(s, m.id).c_str(), m.vertices.count,
                    (m.meshFlags & Mesh::flagMapped) ? " (mapped)" : "", m.faces.count, m.groups.count);
        if (m.box.empty())
            std::printf("  no bounds\n");
        else
            std::printf("  bounds (%g, %g, %g)..(%g, %g, %g)  radius %g\n", m.box.min.x, m.box.min.y, m.box.min.z,
                        m.box.max.x, m.box.max.y, m.box.max.z, m.radius);
        for (u32 g = 1; g <= m.groups.count; ++g) {
            const MaterialGroup& grp = m.group(g);
            // The face range is inclusive. For example firstFace 10 with 5 faces prints "faces
            // 10..14".
            if (grp.faceCount == 0)
                std::printf("    group %u: no faces", g);
            else
                std::printf("    group %u: faces %u..%u", g, grp.firstFace, grp.firstFace + grp.faceCount - 1);
            std::printf("  material %u%s\n", grp.material->id, quoted(s, grp.material->id).c_str());
        }
    }
    std::printf("animations:\n");
    for (u32 i = 1; i <= s.animations.count(); ++i) {
        const Animation& a = *s.animations[i];
        // lastCamera is the camera that Stage::open gives each animation for rendering, so info
        // reports the camera a render uses.
        const Camera* cam = a.lastCamera();
        std::printf("  animation %u: %u frames, %u units, ", i, a.frameCount, a.units.count());
        if (cam)
            std::printf("camera %u%s\n", cam->id, quoted(s, cam->id).c_str());
        else
            std::printf("no camera (draws nothing)\n");
        walkTree(a, [&](Unit& u, int depth) { printUnit(s, u, depth); });
    }
    if (!s.notes.empty()) {
        std::printf("repairs:\n");
        for (const std::string& n : s.notes) std::printf("  %s\n", n.c_str());
        if (s.notesDropped) std::printf("  ... and %u more\n", s.notesDropped);
    }
    return 0;
}

int eval(const std::string& file, const std::string& animText, const std::string& frameText) {
    // Both numbers are parsed before the file is read, so bad numbers exit with 2 without loading
    // anything.
    const u32 number = parseNumber(animText, "animation number");
    const u32 frame = parseNumber(frameText, "frame");
    System s;
    loadScene(file, s);
    // The animation number is checked after loading but before prepare, since only the scene knows
    // how many animations it has.
    if (number < 1 || number > s.animations.count())
        usage("no animation " + animText + " (the scene has " + std::to_string(s.animations.count()) + ")");
    s.prepare();
    Animation& a = *s.animations[number];
    // updateUnits leaves in a.frame the frame it actually used, which is printed below when the
    // requested one is past the end.
    a.updateUnits(frame);
    std::printf("animation %u, frame %u of %u", number, frame, a.frameCount);
    if (a.frameCount == 0)
        std::printf(" (no frames: units stay as prepared)");
    else if (frame >= a.frameCount)
        std::printf(" (past the end: frame %u shown)", a.frame);
    std::printf("\n");
    walkTree(a, [&](const Unit& u, int) {
        std::printf("%s %u%s%s%s\n", kindName(u.kind()), u.id, quoted(s, u.id).c_str(),
                    (u.hidden & 0xFF) ? "  hidden" : "", u.worldUsable ? "" : "  UNUSABLE (not finite)");
        for (const auto& row : u.world.m)
            std::printf("  %12.6f %12.6f %12.6f  %12.6f\n", row[0], row[1], row[2], row[3]);
        if (auto* c = dynamic_cast<const Camera*>(&u)) {
            Affine34 view;
            // The view matrix is printed even when viewTransform reports it unusable.
            const bool ok = c->viewTransform(view);
            std::printf("  fov %g  roll %g  view%s\n", c->fov, c->roll, ok ? "" : " UNUSABLE (not finite)");
            for (const auto& row : view.m)
                std::printf("  %12.6f %12.6f %12.6f  %12.6f\n", row[0], row[1], row[2], row[3]);
        }
    });
    return 0;
}

struct RenderOptions {
    u32 width = 0, height = 0;  // 0: the command's default
    std::string maps;
    bool fog = false;
    u32 frames = 12;
};

// The frame size argument WxH, each side 1 to 4096.
void parseSize(const std::string& text, RenderOptions& o) {
    // The text is split at the first 'x', for example "320x240" into "320" and "240".
    const size_t x = text.find('x');
    if (x == std::string::npos) usage("invalid size '" + text + "' (WxH, for example 320x240)");
    char* end = nullptr;
    const std::string ws = text.substr(0, x), hs = text.substr(x + 1);
    const unsigned long w = std::strtoul(ws.c_str(), &end, 10);
    // strtoul would accept leading blanks and a sign, so the first character must be a digit. end
    // is reused and checked right after each parse.
    const bool wOk = !ws.empty() && std::isdigit(static_cast<unsigned char>(ws[0])) && *end == '\0';
    const unsigned long h = std::strtoul(hs.c_str(), &end, 10);
    const bool hOk = !hs.empty() && std::isdigit(static_cast<unsigned char>(hs[0])) && *end == '\0';
    if (!wOk || !hOk || w < 1 || h < 1 || w > 4096 || h > 4096)
        usage("invalid size '" + text + "' (WxH, each side 1 to 4096)");
    o.width = static_cast<u32>(w);
    o.height = static_cast<u32>(h);
}

bool isFolder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A scene made ready the way the show makes it: textures from an archive's
// "maps\" folder (or from a folder of loose files), a Bgrx32 target, the
// last camera of every animation.
struct Stage {
    System scene;
    FileLibary textures;
    PolyImage target;

    void open(const std::string& file, const RenderOptions& o, u32 width, u32 height) {
        // The scene is loaded first because loading sets sceneArchive, which picks the default
        // texture source below.
        loadScene(file, scene);
        std::string maps = o.maps;
        // Without --maps, textures come from the scene's archive, else from a "maps" folder beside
        // a loose scene file, else from nowhere.
        if (maps.empty()) {
            if (!sceneArchive.empty())
                maps = sceneArchive;
            else if (const std::string beside = (std::filesystem::path(file).parent_path() / "maps").string();
                     isFolder(beside))
                maps = beside;
        }
        if (!maps.empty()) {
            if (isFolder(maps)) {
                // Loose texture files are opened by their bare names.
                if (::chdir(maps.c_str()) != 0) fail(maps + ": cannot enter the folder");
            } else if (isFile(maps)) {
                textures.openArchive(maps.c_str(), Stream::modeRead);
                if (!textures.archiveOpen())
                    fail(maps + ": not an archive (" + errorMessage(textures.errorCode) + ")");
                // Textures are then looked up in the archive under the "maps\" folder.
                scene.materialManager.archive = &textures;
                scene.materialManager.setFolder("maps\\");
            } else {
                fail(maps + ": no such archive or folder");
            }
        }
        // writePng reads each pixel of this target with bits 16 to 23 as red, 8 to 15 as green and
        // 0 to 7 as blue.
        target.create(Point(static_cast<i32>(width), static_cast<i32>(height)), Bgrx32, 0, nullptr, 0);
        target.useAsTarget();
        // Fog is set on the target before the scene is bound to it and prepared.
        if (o.fog) target.setFog(0xFFFFFF, 10000000, 7, true);
        scene.setTarget(&target);
        // The target is bound before prepare and texture loading, and cameras are assigned last.
        scene.prepare();
        scene.loadTextures(-1);
        for (u32 i = 1; i <= scene.animations.count(); ++i) scene.animations[i]->camera = scene.animations[i]->lastCamera();
    }

    Animation& animation(const std::string& text) {
        const u32 number = parseNumber(text, "animation number");
        // Animations are numbered from 1 here, as in eval and info.
        if (number < 1 || number > scene.animations.count())
            usage("no animation " + text + " (the scene has " + std::to_string(scene.animations.count()) + ")");
        return *scene.animations[number];
    }

    void draw(Animation& a, u32 frame) {
        target.beginFrame();
        a.render(frame);
        target.finishFrame();
    }
};

// Frames before a wanted one that are stepped through in order, so that
// particles and the trail look as they do in a running show. Bounded, so
// that a huge frame number costs little.
constexpr u32 kLeadIn = 20000;
// Frames of the trail drawn before a wanted one (each keeps half of the
// previous frame: after 8 nothing of the older ones is left to see).
constexpr u32 kTrail = 8;

// Runs the animation from `from` up to `frame`, drawing the last frames.
void runTo(Stage& st, Animation& a, u32 from, u32 frame, bool fog) {
    // Only the last kTrail frames before the wanted one are drawn, and only with fog; earlier
    // frames are just updated. For example with fog, from 0 and frame 100, frames 0 to 91 are
    // updated, 92 to 99 drawn, then 100 drawn. With from equal to frame, only frame is drawn.
    for (u32 f = from; f < frame; ++f) {
        if (fog && frame - f <= kTrail)
            st.draw(a, f);
        else
            a.updateUnits(f);
    }
    st.draw(a, frame);
}

void writePng(const std::string& path, const u32* pixels, u32 width, u32 height) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) fail(path + ": cannot be written");
    // 3 bytes per pixel, matching the RGB colour type set below.
    std::vector<u8> row(size_t{width} * 3);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports errors by longjmp to this setjmp. The branch then runs again with a nonzero
    // value, frees the structs and closes the file before fail throws.
    if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        fail(path + ": PNG write error");
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (u32 y = 0; y < height; ++y) {
        const u32* p = pixels + size_t{y} * width;
        for (u32 x = 0; x < width; ++x) {
            // The top byte of each pixel is ignored.
            row[3 * x] = static_cast<u8>(p[x] >> 16);
            row[3 * x + 1] = static_cast<u8>(p[x] >> 8);
            row[3 * x + 2] = static_cast<u8>(p[x]);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // fclose is checked because buffered data is only written out there.
    if (std::fclose(file) != 0) fail(path + ": cannot be written");
}

std::string outputPath(const std::string& out) {
    // At least one character must come before ".png", and the suffix is compared case-sensitively.
    if (out.size() < 5 || out.compare(out.size() - 4, 4, ".png") != 0) usage("the picture must be a .png file: " + out);
    // Made absolute now because Stage::open may change the working directory.
    return std::filesystem::absolute(out).string();
}

int renderCommand(const std::vector<std::string>& a, const RenderOptions& o) {
    // The frame and output path are checked before loading. The animation number can only be
    // checked after the scene is open.
    const u32 frame = parseNumber(a[3], "frame");
    const std::string out = outputPath(a[4]);
    Stage st;
    st.open(a[1], o, o.width ? o.width : 320, o.height ? o.height : 240);
    Animation& anim = st.animation(a[2]);
    // The wanted frame is clamped to the last one. For example 50 frames and frame 80 give 49; no
    // frames gives 0.
    const u32 last = anim.frameCount ? anim.frameCount - 1 : 0;
    const u32 shown = frame < last ? frame : last;
    // At most kLeadIn frames are stepped through. For example, shown 30000 starts at frame 10000.
    runTo(st, anim, shown > kLeadIn ? shown - kLeadIn : 0, shown, o.fog);
    writePng(out, st.target.pixelRow(0), st.target.width(), st.target.height());
    std::printf("animation %s, frame %u of %u%s -> %s\n", a[2].c_str(), anim.frameCount ? anim.frame : 0,
                anim.frameCount,
                !anim.camera ? " (no camera: nothing drawn)" : anim.frameCount ? "" : " (no frames: units as prepared)",
                out.c_str());
    return 0;
}

// Digits 0-9 in a 3 x 5 grid, one row per 3 bits (top row first).
constexpr u16 kDigits[10] = {0x7B6F, 0x2C97, 0x73E7, 0x73CF, 0x5BC9, 0x79CF, 0x79EF, 0x7249, 0x7BEF, 0x7BCF};

// The frame number in the tile's top left corner, when it fits the tile.
void label(std::vector<u32>& sheet, u32 sheetWidth, u32 x0, u32 y0, u32 tileWidth, u32 tileHeight, u32 number) {
    const std::string text = std::to_string(number);
    // Each digit takes 3 columns plus a 1-column gap, and a margin of one scaled pixel surrounds
    // the text. Height is 5 rows plus top and bottom margin. For example "12" gives w = 2*4*2+2 =
    // 18 and h = 14.
    const u32 scale = 2, w = static_cast<u32>(text.size()) * 4 * scale + scale, h = 7 * scale;
    // A label that does not fit the tile is left out.
    if (w > tileWidth || h > tileHeight) return;
    for (u32 y = 0; y < h; ++y)
        for (u32 x = 0; x < w; ++x) sheet[size_t{y0 + y} * sheetWidth + x0 + x] = 0x000000;
    for (size_t i = 0; i < text.size(); ++i) {
        const u16 glyph = kDigits[text[i] - '0'];
        for (u32 r = 0; r < 5; ++r)
            for (u32 c = 0; c < 3; ++c) {
                // Bit 14 is row 0, column 0 and bit 0 is row 4, column 2, reading the rows left to
                // right.
                if (!((glyph >> (14 - (r * 3 + c))) & 1)) continue;
                for (u32 dy = 0; dy < scale; ++dy)
                    for (u32 dx = 0; dx < scale; ++dx) {
                        const u32 px = x0 + scale + static_cast<u32>(i) * 4 * scale + c * scale + dx;
                        const u32 py = y0 + scale + r * scale + dy;
                        sheet[size_t{py} * sheetWidth + px] = 0xFFFFFF;
                    }
            }
    }
}

int sheetCommand(const std::vector<std::string>& a, const RenderOptions& o) {
    const std::string out = outputPath(a[3]);
    const u32 n = o.frames;
    const u32 tw = o.width ? o.width : 160, th = o.height ? o.height : 120;
    Stage st;
    st.open(a[1], o, tw, th);
    Animation& anim = st.animation(a[2]);
    // A near-square grid: columns = ceil(sqrt(n)), rows = ceil(n / columns). For example n = 12
    // with 160x120 tiles gives 4 columns, 3 rows and a 646x364 sheet.
    const u32 columns = static_cast<u32>(std::ceil(std::sqrt(static_cast<double>(n))));
    const u32 rows = (n + columns - 1) / columns;
    const u32 gap = 2, sw = columns * (tw + gap) - gap, sh = rows * (th + gap) - gap;
    // The cap is 2^26 pixels, 256 MiB at 4 bytes each.
    if (u64{sw} * sh > (u64{1} << 26)) usage("the sheet would be too large (fewer frames or a smaller size)");
    // The grey fill remains visible in the gaps between tiles.
    std::vector<u32> sheet(size_t{sw} * sh, 0x404040);
    const u32 last = anim.frameCount ? anim.frameCount - 1 : 0;
    u32 previous = 0;
    bool started = false;
    for (u32 i = 0; i < n; ++i) {
        // Tile frames run evenly from 0 to last, both included. For example last 99 and n 12 give
        // 0, 9, 18, ..., 99. u64 keeps last * i from overflowing.
        const u32 f = n == 1 ? 0 : static_cast<u32>(u64{last} * i / (n - 1));
        u32 from = f > kLeadIn ? f - kLeadIn : 0;
        // Frames already run for the previous tile are not repeated. When the gap exceeds kLeadIn,
        // the run restarts kLeadIn frames before f. When there are more tiles than frames, f can
        // repeat and is only drawn again.
        if (started && previous < f && f - previous <= kLeadIn) from = previous + 1;
        if (started && f == previous) from = f;
        runTo(st, anim, from, f, o.fog);
        previous = f;
        started = true;
        const u32 x0 = (i % columns) * (tw + gap), y0 = (i / columns) * (th + gap);
        // Each tile row copies tw 4-byte pixels from the target's row into the sheet.
        for (u32 y = 0; y < th; ++y)
            std::memcpy(&sheet[size_t{y0 + y} * sw + x0], st.target.pixelRow(y), size_t{tw} * 4);
        // The label shows the frame number, not the tile index.
        label(sheet, sw, x0, y0, tw, th, f);
    }
    writePng(out, sheet.data(), sw, sh);
    std::printf("animation %s: %u frames of %u%s -> %s\n", a[2].c_str(), n, anim.frameCount,
                anim.camera ? "" : " (no camera: nothing drawn)", out.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args;
    RenderOptions options;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            // Help is honoured only if no earlier argument already failed.
            if (arg == "-h" || arg == "--help") {
                std::fputs(kUsage, stdout);
                return 0;
            }
            // Takes the next argument as the value and advances i past it.
            auto value = [&]() -> std::string {
                if (i + 1 >= argc) usage(arg + " needs a value (see velascene --help)");
                return argv[++i];
            };
            if (arg == "--size") {
                parseSize(value(), options);
            } else if (arg == "--maps") {
                options.maps = value();
            } else if (arg == "--fog") {
                options.fog = true;
            } else if (arg == "--frames") {
                options.frames = parseNumber(value(), "number of frames");
                if (options.frames < 1 || options.frames > 400) usage("--frames takes 1 to 400");
            } else if (arg.size() > 1 && arg[0] == '-' && arg != "--" &&
                       !std::isdigit(static_cast<unsigned char>(arg[1]))) {
                usage("unknown option " + arg + " (see velascene --help)");
            } else if (arg != "--") {
                args.push_back(arg);
            }
        }
        if (args.empty()) usage("no command given (see velascene --help)");
        const std::string& command = args[0];
        if (command == "info") {
            if (args.size() != 2) usage("info takes one FILE (see velascene --help)");
            return info(args[1]);
        }
        if (command == "eval") {
            if (args.size() != 4) usage("eval takes FILE ANIMATION FRAME (see velascene --help)");
            return eval(args[1], args[2], args[3]);
        }
        if (command == "render") {
            if (args.size() != 5) usage("render takes FILE ANIMATION FRAME OUT.png (see velascene --help)");
            return renderCommand(args, options);
        }
        if (command == "sheet") {
            if (args.size() != 4) usage("sheet takes FILE ANIMATION OUT.png (see velascene --help)");
            return sheetCommand(args, options);
        }
        usage("unknown command '" + command + "' (see velascene --help)");
    } catch (const Failure& f) {
        std::fprintf(stderr, "velascene: %s\n", f.message.c_str());
        return f.status;
    }
}
