// velascene: shows what a scene file holds, for the people who make scenes.
// `info` prints the tree (names, materials, meshes, animations and their
// units), `eval` every unit's world transform at a frame, evaluated the way
// a render brings units to a frame. FILE is a scene file or ARCHIVE:ENTRY,
// an entry of a "KOV0" archive. Failures print one line and exit with 1.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "engine3d/camera.h"
#include "engine3d/particle_unit.h"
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
    "\n"
    "FILE is a scene file (vela.3dk) or ARCHIVE:ENTRY, an entry of an archive,\n"
    "for example vela.pak:vela.3dk.\n"
    "\n"
    "options:\n"
    "  -h, --help  this text\n";

struct Failure {
    std::string message;
};

[[noreturn]] void fail(const std::string& message) { throw Failure{message}; }

bool isFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Reads the scene through a block buffer, as the show does.
void readScene(Stream& source, System& system, const std::string& what) {
    BufferStream buffer(&source, 4096);
    system.load(buffer);
    if (system.failed()) fail(what + ": not a scene file (" + errorMessage(system.errorCode) + ")");
}

void loadScene(const std::string& location, System& system) {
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
        if (!library.archiveOpen()) fail(archive + ": not an archive (" + errorMessage(library.errorCode) + ")");
        if (entry.empty()) fail(location + ": no entry name after the colon");
        if (library.findEntry(entry.c_str()) == 0) fail(archive + ": no entry '" + entry + "'");
        std::unique_ptr<Stream> stream(library.createStream());
        stream->open(entry.c_str(), Stream::modeRead);
        if (stream->failed()) fail(location + ": cannot open (" + errorMessage(stream->errorCode) + ")");
        readScene(*stream, system, location);
        stream->close();
        return;
    }
    fail(location + ": no such file");
}

u32 parseNumber(const std::string& text, const char* what) {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || text[0] == '-' || *end != '\0' || v > 0xFFFFFFFFull)
        fail(std::string("invalid ") + what + " '" + text + "' (a whole number from 0)");
    return static_cast<u32>(v);
}

const char* kindName(u32 kind) {
    switch (kind) {
        case kindPlain: return "plain";
        case kindObject: return "object";
        case kindLightRamp: return "light-ramp";
        case kindCamera: return "camera";
        case kindParticle: return "particle";
        default: return "?";
    }
}

std::string quoted(const System& s, u32 id) {
    const char* name = s.nameOf(id);
    return name ? std::string(" \"") + name + "\"" : std::string();
}

std::string trackText(const char* label, const KF_Track& t) {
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
    for (auto [bit, name] : bits)
        if (f & bit) out += std::string(out.empty() ? "" : ",") + name;
    return out.empty() ? "-" : out;
}

// The class the unit's materials call for (what an authoring step would
// store); playback draws with the stored class.
u32 suggestedClass(Unit& u) {
    const u32 stored = u.renderClass;
    u.classify();
    const u32 suggested = u.renderClass;
    u.renderClass = stored;
    return suggested;
}

void printUnit(const System& s, Unit& u, int depth) {
    const int indent = depth < 24 ? depth : 24;
    std::printf("    %*s%s %u%s", 2 * indent, "", kindName(u.kind()), u.id, quoted(s, u.id).c_str());
    if (u.parent) std::printf("  parent %u", u.parent->id);
    else if (u.parentId != 0) std::printf("  root (parent %u not found or in a loop)", u.parentId);
    std::printf("  class %u", u.renderClass);
    if (const u32 c = suggestedClass(u); c != u.renderClass) std::printf(" (materials suggest %u)", c);
    if (u.flags & ~Unit::kindMask) std::printf("  flags 0x%X", u.flags);
    std::string tracks = trackText("hidden", u.hiddenTrack) + trackText("position", u.positionTrack);
    if (auto* o = dynamic_cast<const Object*>(&u)) {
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
    s.prepare();
    std::printf("%s: %u animations, %u materials, %u meshes, %u names\n", file.c_str(), s.animations.count(),
                s.materials.count(), s.meshes.count(), s.nameCount());
    std::printf("names:\n");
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
    const u32 number = parseNumber(animText, "animation number");
    const u32 frame = parseNumber(frameText, "frame");
    System s;
    loadScene(file, s);
    if (number < 1 || number > s.animations.count())
        fail("no animation " + animText + " (the scene has " + std::to_string(s.animations.count()) + ")");
    s.prepare();
    Animation& a = *s.animations[number];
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
            const bool ok = c->viewTransform(view);
            std::printf("  fov %g  roll %g  view%s\n", c->fov, c->roll, ok ? "" : " UNUSABLE (not finite)");
            for (const auto& row : view.m)
                std::printf("  %12.6f %12.6f %12.6f  %12.6f\n", row[0], row[1], row[2], row[3]);
        }
    });
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg.size() > 1 && arg[0] == '-' && arg != "--" && !std::isdigit(static_cast<unsigned char>(arg[1]))) {
            std::fprintf(stderr, "velascene: unknown option %s (see velascene --help)\n", arg.c_str());
            return 1;
        }
        if (arg != "--") args.push_back(arg);
    }
    try {
        if (args.empty()) fail("no command given (see velascene --help)");
        const std::string& command = args[0];
        if (command == "info") {
            if (args.size() != 2) fail("info takes one FILE (see velascene --help)");
            return info(args[1]);
        }
        if (command == "eval") {
            if (args.size() != 4) fail("eval takes FILE ANIMATION FRAME (see velascene --help)");
            return eval(args[1], args[2], args[3]);
        }
        fail("unknown command '" + command + "' (see velascene --help)");
    } catch (const Failure& f) {
        std::fprintf(stderr, "velascene: %s\n", f.message.c_str());
        return 1;
    }
}
