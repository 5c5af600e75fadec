// Compiler of the scene description format (content/scene/README.md) to a
// System. One statement a line; '#' at the start of a word begins a comment;
// indentation only helps the eye. Statements open sections: a `mesh` takes
// the generator lines that follow, an `animation` the units that follow, a
// unit the tracks, a track the keys.
#include "content/scene_text.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "content/mesh_gen.h"
#include "engine3d/camera.h"
#include "engine3d/particle_unit.h"

namespace vela {

namespace {

// kDegree converts degrees to radians; for example, 90 * kDegree is about 1.5708.
constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180.0;
// Name-table kinds for the names of meshes and units: the show reads only
// kinds 1 and 4; these let tools print names.
constexpr u32 kindMeshName = 2;
constexpr u32 kindUnitName = 3;

// Thrown by every check in the compiler. It is caught only in compileScene, which turns it into
// the error text.
struct Failed {
    std::string message;
};

// One statement: its words, split into the leading words and key=value
// options.
struct Statement {
    // `file` and `line` feed where(). `words` holds the words without a key=value form, `options`
    // holds the key=value pairs, and `used` records which keys were read so that finish() can
    // reject the rest.
    std::string file;
    int line = 0;
    std::vector<std::string> words;
    std::map<std::string, std::string> options;
    std::set<std::string> used;

    std::string where() const { return file + ":" + std::to_string(line); }
    [[noreturn]] void fail(const std::string& message) const { throw Failed{where() + ": " + message}; }

    // has() only tests for a key and does not mark it used. An option that is only tested, never
    // read with raw(), still counts as unknown in finish().
    bool has(const std::string& key) const { return options.count(key) != 0; }
    const std::string& raw(const std::string& key) {
        auto it = options.find(key);
        if (it == options.end()) fail("missing " + key + "=");
        used.insert(key);
        return it->second;
    }
    // The whole text must parse as a finite number. Empty text, trailing characters, inf and nan
    // all fail, while "1e3" gives 1000.
    double number(const std::string& text, const std::string& what) const {
        char* end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0' || !std::isfinite(v)) fail("'" + text + "' is not a number (" + what + ")");
        return v;
    }
    // Splits on commas and parses each piece with number(). "1,2,3" gives three values and text
    // with no comma gives one, while "1,,2" or a trailing comma fails on the empty piece.
    std::vector<double> list(const std::string& text, const std::string& what) const {
        std::vector<double> out;
        size_t at = 0;
        while (true) {
            const size_t comma = text.find(',', at);
            out.push_back(number(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at), what));
            if (comma == std::string::npos) break;
            at = comma + 1;
        }
        return out;
    }
    // An absent key returns the fallback as it is; a present one must be a number.
    double real(const std::string& key, double fallback) {
        if (!has(key)) return fallback;
        return number(raw(key), key);
    }
    double real(const std::string& key) { return number(raw(key), key); }
    // A given value must be whole and lie in [lo, hi], so sides=16.5 fails and so does sides=2
    // when lo is 3. The fallback skips this check.
    u32 whole(const std::string& key, u32 fallback, u32 lo, u32 hi) {
        if (!has(key)) return fallback;
        const double v = number(raw(key), key);
        if (v != std::floor(v) || v < lo || v > hi)
            fail(key + " must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
        return static_cast<u32>(v);
    }
    // A count of 0 accepts any length, which is always at least one.
    std::vector<double> numbers(const std::string& key, size_t count) {
        std::vector<double> v = list(raw(key), key);
        if (count != 0 && v.size() != count) fail(key + " needs " + std::to_string(count) + " numbers");
        return v;
    }
    GenVec vec(const std::string& key, GenVec fallback) {
        if (!has(key)) return fallback;
        std::vector<double> v = numbers(key, 3);
        return {v[0], v[1], v[2]};
    }
    // Options nobody asked for are mistakes: say so.
    void finish() const {
        // std::map iterates in key order, so with several unknown options the alphabetically first
        // one is reported.
        for (const auto& [key, value] : options)
            if (!used.count(key)) fail("unknown option " + key + "=");
    }
    // The leading words beyond the first `count` are mistakes as well.
    void expectWords(size_t lo, size_t hi) const {
        // words[0] always exists, because compileScene rejects a statement with no words. When
        // there are too many words, words[hi] is the first extra one.
        if (words.size() < lo) fail(words[0] + ": too few words");
        if (words.size() > hi) fail(words[0] + ": unexpected '" + words[hi] + "'");
    }
};

// A name has 1 to 64 characters, each a letter, a digit, '_', '-' or '.'.
bool isName(const std::string& s) {
    if (s.empty() || s.size() > 64) return false;
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) return false;
    return true;
}

// Splits a line into words; a word in double quotes may hold spaces and
// backslashes. '#' at the start of a word ends the line.
std::vector<std::string> splitWords(const std::string& line, const Statement& at) {
    // Quoted parts join the text around them, so `a"b c"d` is the one word `ab cd` and `text="a
    // b"` becomes the option text=a b. A '#' inside a word, as in `x#y`, is kept.
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        if (i >= line.size() || line[i] == '#') break;
        std::string word;
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) {
            if (line[i] == '"') {
                const size_t close = line.find('"', i + 1);
                if (close == std::string::npos) at.fail("a quote is not closed");
                word += line.substr(i + 1, close - i - 1);
                i = close + 1;
            } else {
                word += line[i++];
            }
        }
        out.push_back(word);
    }
    return out;
}

// Held until the animation closes, so parent= and target= may name units defined later in the same
// animation. `where` places error messages at the unit's own line.
struct PendingUnit {
    Unit* unit = nullptr;
    std::string name;
    std::string parent;
    std::string target;  // cameras and light ramps
    std::string where;
};

// Opening statements close the section before them: a material, mesh, animation or drawing closes
// the open mesh and animation, a unit closes the open track, and a track statement closes the
// previous track. finish() closes whatever is still open.
class Compiler {
public:
    CompiledScene& out;
    System& sys;

    // out.system must already exist; compileScene creates it before building the compiler.
    explicit Compiler(CompiledScene& out) : out(out), sys(*out.system) {}

    // Generator names are tested before unit and track keywords; each keyword belongs to one group
    // only.
    void statement(Statement& s) {
        const std::string& head = s.words[0];
        if (head == "material") return material(s);
        if (head == "mesh") return mesh(s);
        if (head == "animation") return animation(s);
        if (head == "drawing") return drawing(s);
        if (isGenerator(head)) return part(s);
        if (head == "object" || head == "camera" || head == "particle" || head == "group" || head == "light")
            return unit(s);
        if (head == "position" || head == "rotation" || head == "scale" || head == "fov" || head == "roll" ||
            head == "hidden" || head == "value")
            return track(s);
        if (head == "key") return key(s);
        if (head == "orbit") return orbit(s);
        if (head == "spin") return spin(s);
        if (head == "rock") return rock(s);
        s.fail("unknown statement '" + head + "'");
    }

    // The last mesh and animation are closed here because no later statement closes them. Drawings
    // are resolved only after every animation has closed, so a drawing may name a later animation.
    void finish(const std::string& where) {
        closeMesh();
        closeAnimation(where);
        if (sys.animations.count() == 0) throw Failed{where + ": the scene has no animation"};
        for (SceneDrawing& d : out.drawings) resolveDrawing(d);
    }

private:
    std::map<std::string, Material*> materials_;
    // Each texture file gets one id and one registered name, shared by every material that names
    // that file.
    std::map<std::string, u32> textures_;
    std::map<std::string, Mesh*> meshes_;
    std::set<std::string> meshNames_;

    // The open mesh.
    Mesh* mesh_ = nullptr;
    std::string meshWhere_;
    Material* groupMaterial_ = nullptr;

    // The open animation, its units and the open track.
    Animation* animation_ = nullptr;
    std::string animationWhere_;
    std::vector<PendingUnit> units_;
    std::map<std::string, size_t> unitByName_;
    KF_Track* track_ = nullptr;
    std::string trackKind_;
    std::string trackWhere_;
    bool trackDegrees_ = false;
    u32 trackComponents_ = 0;
    // One entry per closed animation, in order. Because animations must be numbered 1, 2, 3 and so
    // on, entry N-1 belongs to animation N; it maps unit names to ids.
    std::vector<std::pair<std::string, std::map<std::string, u32>>> animationUnits_;  // names per animation

    // Textures, meshes and units all draw their ids from this one counter.
    u32 newId() { return sys.nextId++; }

    Material* findMaterial(Statement& s, const std::string& name) {
        auto it = materials_.find(name);
        if (it == materials_.end()) s.fail("no material '" + name + "' (materials come before their use)");
        return it->second;
    }

    // Up to four words may follow the name. Each must be 'filtered' or 'sprite', and repeating one
    // is allowed.
    void material(Statement& s) {
        closeMesh();
        closeAnimation(s.where());
        s.expectWords(2, 6);
        const std::string& name = s.words[1];
        if (!isName(name)) s.fail("'" + name + "' is not a name (letters, digits, _ - .)");
        if (materials_.count(name)) s.fail("material '" + name + "' is defined twice");
        auto owned = std::make_unique<Material>();
        Material* m = owned.get();
        m->flags = Poly_Material::flagConstructed;
        for (size_t i = 2; i < s.words.size(); ++i) {
            const std::string& w = s.words[i];
            if (w == "filtered") m->flags |= Poly_Material::flagFiltered;
            else if (w == "sprite") m->flags |= Poly_Material::flagSprite;
            else s.fail("unknown material word '" + w + "' (filtered, sprite)");
        }
        if (s.has("translucent")) {
            const double a = s.real("translucent");
            if (a < 0 || a > 1)
                s.fail("translucent must be 0 to 1 (how much of what lies behind shows)");
            m->flags |= Poly_Material::flagTranslucent;
            m->transparency = static_cast<float>(a);
        }
        // Packs three whole numbers from 0 to 255 as 0xRRGGBB. For example, 180,180,180 gives
        // 0xB4B4B4, which is the diffuse default.
        auto colour = [&](const char* key, u32 fallback) -> u32 {
            if (!s.has(key)) return fallback;
            std::vector<double> c = s.numbers(key, 3);
            u32 v = 0;
            for (double x : c) {
                if (x < 0 || x > 255 || x != std::floor(x))
                    s.fail(std::string(key) + " must be three whole numbers 0 to 255");
                v = (v << 8) | static_cast<u32>(x);
            }
            return v;
        };
        m->ambient = colour("ambient", 0);
        m->diffuse = colour("diffuse", 0xB4B4B4);
        m->specular = colour("specular", 0);
        m->shininess = static_cast<float>(s.real("shininess", 1.0));
        m->textureAmount = 1.0f;
        if (s.has("texture")) {
            const std::string file = s.raw("texture");
            // The texture must be a bare file name: an empty name, '/' or '\\' fails.
            if (file.empty() || file.find('\\') != std::string::npos || file.find('/') != std::string::npos)
                s.fail("texture names a file of the texture folder, without folders");
            m->flags |= Poly_Material::flagTextured;
            auto it = textures_.find(file);
            if (it == textures_.end()) {
                const u32 id = newId();
                sys.registerName(System::kindTextureFile, file.c_str(), id);
                it = textures_.emplace(file, id).first;
            }
            m->textureId = it->second;
        } else 
            s.fail("a material needs texture= (surfaces and sprites are drawn from textures)");
        s.finish();
        // The material is released to the System only after every check has passed; a fail()
        // before this point lets the unique_ptr free it.
        sys.addMaterial(owned.release(), name.c_str());
        materials_[name] = m;
    }

    // --- meshes ---------------------------------------------------------

    static bool isGenerator(const std::string& w) {
        static const std::set<std::string> names = {"box",    "column", "lathe", "arch",    "extrude",
                                                    "sail",   "torus",  "sphere", "stars",  "terrain",
                                                    "hull",   "rod",    "glow"};
        return names.count(w) != 0;
    }

    // Opens a mesh. The generator statements that follow add parts to it until another opening
    // statement closes it.
    void mesh(Statement& s) {
        closeMesh();
        closeAnimation(s.where());
        s.expectWords(2, 2);
        const std::string& name = s.words[1];
        if (!isName(name)) s.fail("'" + name + "' is not a name (letters, digits, _ - .)");
        if (meshNames_.count(name)) s.fail("mesh '" + name + "' is defined twice");
        meshNames_.insert(name);
        s.finish();
        mesh_ = new Mesh;
        mesh_->id = newId();
        mesh_->meshFlags = Mesh::flagMapped;
        mesh_->system = &sys;
        sys.registerName(kindMeshName, name.c_str(), mesh_->id);
        meshes_[name] = mesh_;
        meshWhere_ = s.where();
        sys.meshes.append(mesh_);
    }

    // Rejects a mesh that got no faces from its parts.
    void closeMesh() {
        if (!mesh_) return;
        if (mesh_->faces.count == 0) throw Failed{meshWhere_ + ": the mesh has no faces"};
        mesh_ = nullptr;
    }

    // A point moved by the part's placement: scale, then turns about x, y
    // and z, then the offset.
    struct Placement {
        // As an example of the order applied by apply(), turn=0,90,0 with the default scale sends
        // (1,0,0) to (0,0,-1): the y turn gives x = cos 90 = 0 and z = -sin 90 = -1.
        GenVec at, turn, scale{1, 1, 1};
        GenVec apply(GenVec p) const {
            p = {p.x * scale.x, p.y * scale.y, p.z * scale.z};
            const double ax = turn.x * kDegree, ay = turn.y * kDegree, az = turn.z * kDegree;
            double y = p.y * std::cos(ax) - p.z * std::sin(ax), z = p.y * std::sin(ax) + p.z * std::cos(ax);
            p.y = y, p.z = z;
            double x = p.x * std::cos(ay) + p.z * std::sin(ay);
            z = -p.x * std::sin(ay) + p.z * std::cos(ay);
            p.x = x, p.z = z;
            x = p.x * std::cos(az) - p.y * std::sin(az);
            y = p.x * std::sin(az) + p.y * std::cos(az);
            p.x = x, p.y = y;
            return {p.x + at.x, p.y + at.y, p.z + at.z};
        }
        // A negative scale turns the mesh inside out: keep faces outward.
        bool mirrored() const { return scale.x * scale.y * scale.z < 0; }
    };

    // Builds one generated part into the open mesh. Every option of the part must be read before
    // s.finish(), or that option is reported as unknown.
    void part(Statement& s) {
        if (!mesh_) s.fail("'" + s.words[0] + "' belongs in a mesh");
        s.expectWords(1, 1);
        const std::string& kind = s.words[0];
        // material= is required, because raw() fails when the key is absent.
        Material* material = findMaterial(s, s.raw("material"));
        if (material->flags & Poly_Material::flagSprite && kind != "glow")
            s.fail("sprite materials only go on glow markers");
        // Surfaces are drawn unlit: shade= gives the faces turned away from
        // the light (light= points toward it) darker materials instead.
        std::vector<Material*> shades;
        if (s.has("shade")) {
            std::string list = s.raw("shade"), name;
            std::stringstream in(list);
            while (std::getline(in, name, ',')) {
                Material* m = findMaterial(s, name);
                if (m->flags & Poly_Material::flagSprite) s.fail("shades are surface materials, not sprites");
                shades.push_back(m);
            }
            if (shades.empty() || shades.size() > 2) s.fail("shade names one or two materials");
        }
        // The default light is (-0.5, 0.7, -0.5), scaled to length 1. Both the shade split and the
        // lit baking use this light.
        GenVec light = s.vec("light", {-0.5, 0.7, -0.5});
        const double ll = std::sqrt(light.x * light.x + light.y * light.y + light.z * light.z);
        if (!(ll > 0)) s.fail("light must not be 0,0,0");
        light = {light.x / ll, light.y / ll, light.z / ll};
        Placement place;
        place.at = s.vec("at", {0, 0, 0});
        place.turn = s.vec("turn", {0, 0, 0});
        if (s.has("scale")) {
            std::vector<double> v = s.list(s.raw("scale"), "scale");
            if (v.size() == 1) place.scale = {v[0], v[0], v[0]};
            else if (v.size() == 3) place.scale = {v[0], v[1], v[2]};
            else s.fail("scale needs one or three numbers");
            if (place.scale.x == 0 || place.scale.y == 0 || place.scale.z == 0) s.fail("scale must not be 0");
        }
        GenMesh g;
        std::string error;
        bool ok = false;
        // uv= is read for every kind, so it is accepted even on generators that do not pass it on,
        // such as column or sail.
        const double uv = s.real("uv", 1.0);
        if (kind == "box") {
            ok = gen::box(g, s.vec("size", {1, 1, 1}), uv, error);
        } else if (kind == "column") {
            // caps defaults to on; caps=0 turns it off.
            ok = gen::column(g, s.real("radius"), s.real("height"), s.whole("sides", 16, 3, 256), s.whole("flutes", 0, 0, 128),
                             s.real("depth", 0.15), s.has("caps") ? s.real("caps") != 0 : true, s.real("urepeat", 1),
                             s.real("vrepeat", 1), error);
        } else if (kind == "lathe") {
            ok = gen::lathe(g, s.numbers("profile", 0), s.whole("sides", 16, 3, 256), s.real("urepeat", 1),
                            s.real("vrepeat", 1), error);
        } else if (kind == "arch") {
            ok = gen::arch(g, s.real("span"), s.real("thickness"), s.real("depth"), s.real("legs", 0),
                           s.whole("segments", 12, 2, 256), uv, error);
        } else if (kind == "extrude") {
            ok = gen::extrude(g, s.numbers("outline", 0), s.real("depth"), uv, error);
        } else if (kind == "sail") {
            ok = gen::sail(g, s.real("width"), s.real("height"), s.real("top", 1), s.real("belly", 0),
                           s.whole("columns", 4, 1, 64), s.whole("rows", 4, 1, 64), error);
        } else if (kind == "torus") {
            ok = gen::torus(g, s.real("radius"), s.real("tube"), s.whole("segments", 24, 3, 256), s.whole("sides", 12, 3, 256),
                            s.real("urepeat", 1), s.real("vrepeat", 1), error);
        } else if (kind == "sphere") {
            ok = gen::sphere(g, s.real("radius"), s.whole("segments", 16, 3, 256), s.whole("rings", 8, 2, 256),
                             s.has("inside") ? s.real("inside") != 0 : false, s.real("urepeat", 1), s.real("vrepeat", 1), error);
        } else if (kind == "stars") {
            ok = gen::stars(g, s.whole("count", 200, 1, 8000), s.real("inner"), s.real("outer"), s.real("smallest"),
                            s.real("largest"), s.whole("seed", 1, 0, 0x7FFFFFFF), error);
        } else if (kind == "terrain") {
            ok = gen::terrain(g, s.real("size"), s.whole("cells", 16, 1, 100), s.real("height"), s.whole("octaves", 4, 1, 8),
                              s.whole("seed", 1, 0, 0x7FFFFFFF), uv, error);
        } else if (kind == "hull") {
            ok = gen::hull(g, s.real("length"), s.real("beam"), s.real("depth"), s.whole("sections", 12, 2, 64),
                           s.whole("sides", 4, 2, 32), error);
        } else if (kind == "rod") {
            ok = gen::rod(g, s.vec("from", {0, 0, 0}), s.vec("to", {0, 1, 0}), s.real("radius"), s.whole("sides", 3, 3, 32), error);
        } else if (kind == "glow") {
            ok = gen::glow(g, s.real("radius"), error);
        }
        // The generator's own message is reported at this statement's line.
        if (!ok) s.fail(error);
        if (s.has("lit")) {
            // Lit on a light ramp: v becomes the light level at each corner.
            if (!shades.empty()) s.fail("a part is either lit or shaded");
            GenLighting lighting;
            lighting.direction = light;
            std::vector<double> l = s.numbers("lit", 0);
            if (l.size() > 2) s.fail("lit needs one or two numbers (ambient, strength)");
            // numbers() always returns at least one value, so l[0] exists. Strength defaults to 1
            // - ambient: lit=0.3 gives strength 0.7.
            lighting.ambient = l[0];
            lighting.strength = l.size() > 1 ? l[1] : 1 - l[0];
            // crease defaults to 50.
            lighting.crease = s.real("crease", 50);
            if (s.has("facing")) {
                const std::string f = s.raw("facing");
                if (f != "one" && f != "both") s.fail("facing is one or both");
                lighting.bothWays = f == "both";
            }
            if (s.has("lamp")) {
                std::vector<double> p = s.numbers("lamp", 0);
                if (p.size() < 4 || p.size() > 5) s.fail("lamp needs X,Y,Z,REACH[,STRENGTH]");
                if (!(p[3] > 0)) s.fail("a lamp's reach must be above 0");
                lighting.lamp = true;
                lighting.lampAt = {p[0], p[1], p[2]};
                lighting.reach = p[3];
                lighting.lampStrength = p.size() > 4 ? p[4] : 1;
            }
            std::vector<GenVec> placed;
            placed.reserve(g.vertices.size());
            // Baking uses the placed positions, so the lighting follows the part's scale, turn and
            // offset.
            for (const GenVertex& v : g.vertices) placed.push_back(place.apply({v.x, v.y, v.z}));
            bakeLighting(g, placed, place.mirrored(), lighting);
        }
        s.finish();
        if (shades.empty()) {
            addToMesh(s, g, place, {{g.triangles, material}});
            return;
        }
        // Split the faces by how much they face the light: lit, half turned
        // away (first shade), turned away (second shade).
        std::vector<std::vector<GenTriangle>> parts(3);
        // The normal is (p1-p0) x (p2-p0) of the placed triangle, flipped when the part is
        // mirrored, and d is its cosine to the light. A triangle with d > 0.15 is lit. One with d
        // from -0.35 to 0.15, or any lower d when there is only one shade, takes the first shade;
        // one with d of -0.35 or below takes the second. Examples: d = 1 goes to level 0, d = -0.2
        // to level 1, and d = -0.5 with two shades to level 2. A degenerate triangle gets d = 1.
        for (const GenTriangle& t : g.triangles) {
            GenVec p[3];
            const u32 c[3] = {t.a, t.b, t.c};
            for (int k = 0; k < 3; ++k) p[k] = place.apply({g.vertices[c[k]].x, g.vertices[c[k]].y, g.vertices[c[k]].z});
            const double ux = p[1].x - p[0].x, uy = p[1].y - p[0].y, uz = p[1].z - p[0].z;
            const double vx = p[2].x - p[0].x, vy = p[2].y - p[0].y, vz = p[2].z - p[0].z;
            double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
            const double nl = std::sqrt(nx * nx + ny * ny + nz * nz);
            const double d = nl > 0 ? (nx * light.x + ny * light.y + nz * light.z) / nl * (place.mirrored() ? -1 : 1) : 1;
            const int level = d > 0.15 ? 0 : (d > -0.35 || shades.size() == 1) ? 1 : 2;
            parts[level].push_back(t);
        }
        // With a single shade, the third run also uses shades[0].
        addToMesh(s, g, place,
                  {{parts[0], material}, {parts[1], shades[0]}, {parts[2], shades.size() > 1 ? shades[1] : shades[0]}});
    }

    // The generator's vertices once, then each run of triangles as a
    // material group (merged with the group before when the material is
    // the same).
    void addToMesh(Statement& s, const GenMesh& g, const Placement& place,
                   const std::vector<std::pair<std::vector<GenTriangle>, Material*>>& runs) {
        // Mesh vertices are numbered from 1, and the count before adding is the offset for this
        // part. The pool limit is checked before any vertex is added.
        const u32 firstVertex = mesh_->vertices.count;
        if (firstVertex + g.vertices.size() > System::kPoolSize)
            s.fail("the mesh would have more than " + std::to_string(System::kPoolSize) + " vertices");
        for (const GenVertex& v : g.vertices) {
            const GenVec p = place.apply({v.x, v.y, v.z});
            // Texture coordinates are stored times 65536, so u = 0.5 is stored as 32768.
            mesh_->addVertex(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z),
                             static_cast<float>(v.u * 65536.0), static_cast<float>(v.v * 65536.0));
        }
        for (const auto& [triangles, material] : runs) {
            const u32 firstFace = mesh_->faces.count + 1;
            for (const GenTriangle& t : triangles) {
                // Stored reversed: the engine draws faces whose corners run
                // counter-clockwise on its mirrored screen.
                const u32 a = firstVertex + t.a + 1, b = firstVertex + t.b + 1, c = firstVertex + t.c + 1;
                // A mirrored placement has already reversed the winding, so its corners keep their
                // order.
                if (place.mirrored()) mesh_->addFace(a, b, c);
                else mesh_->addFace(a, c, b);
            }
            const u32 count = static_cast<u32>(triangles.size());
            // The limit is checked after each run is added; going over it fails the whole compile.
            if (mesh_->faces.count > 0xFFFF) s.fail("the mesh would have more than 65535 faces");
            if (count == 0) continue;
            const u32 groups = mesh_->groups.count;
            // A run that uses the previous group's material and starts right after that group
            // extends it. For example, a group at faces 1 to 20 followed by a run starting at face
            // 21 with 10 faces becomes one group of 30.
            if (groups > 0 && mesh_->group(groups).material == material &&
                mesh_->group(groups).firstFace + mesh_->group(groups).faceCount == firstFace)
                mesh_->group(groups).faceCount += count;
            else
                mesh_->addGroup(material, firstFace, count);
        }
    }

    // --- animations -----------------------------------------------------

    void animation(Statement& s) {
        closeMesh();
        closeAnimation(s.where());
        s.expectWords(2, 2);
        // The value is compared as a double, so "animation 1.0" is accepted for animation 1.
        const double n = s.number(s.words[1], "animation number");
        const u32 expected = sys.animations.count() + 1;
        if (n != expected) s.fail("animations are numbered in order: this one is " + std::to_string(expected));
        auto owned = std::make_unique<Animation>();
        Animation* a = owned.get();
        a->system = &sys;
        // frames= must be 1 to 65535. Its fallback of 0 only serves to detect that the option is
        // missing.
        a->frameCount = s.whole("frames", 0, 1, 0xFFFF);
        if (a->frameCount == 0) s.fail("missing frames=");
        const GenVec g = s.vec("gravity", {0, -1, 0});
        a->gravity[0] = static_cast<float>(g.x), a->gravity[1] = static_cast<float>(g.y), a->gravity[2] = static_cast<float>(g.z);
        s.finish();
        sys.animations.append(owned.release());
        animation_ = a;
        animationWhere_ = s.where();
        // Unit names are per animation, so the unit tables start empty for each one.
        units_.clear();
        unitByName_.clear();
    }

    void closeTrack() {
        if (!track_) return;
        if (track_->keys.count == 0) throw Failed{trackWhere_ + ": the track has no keys"};
        // A looping spline runs through its last key back into its first:
        // they must be the same value, or the curve jumps.
        if (track_->loop && trackKind_ != "rotation" && trackKind_ != "hidden" && track_->keys.count >= 2) {
            const KF_Key &first = track_->key(1), &last = track_->key(track_->keys.count);
            for (u32 i = 0; i < trackComponents_; ++i)
                if (std::fabs(first.value[i] - last.value[i]) > 1e-3f * (1.0f + std::fabs(first.value[i])))
                    throw Failed{trackWhere_ + ": a looping track must end on the value it starts with"};
        }
        if (!track_->buildFromKeys()) throw Failed{trackWhere_ + ": the keys do not make a track (frames must rise by at most 65535)"};
        track_ = nullptr;
    }

    // Resolves parents and targets now that every unit of the animation is known. `where` is not
    // used.
    void closeAnimation(const std::string& where) {
        closeTrack();
        if (!animation_) return;
        (void)where;
        Camera* camera = nullptr;
        std::map<std::string, u32> names;
        for (PendingUnit& p : units_) {
            // This name-to-id map is kept in animationUnits_ for drawings to look up.
            names[p.name] = p.unit->id;
            if (!p.parent.empty()) {
                auto it = unitByName_.find(p.parent);
                if (it == unitByName_.end()) throw Failed{p.where + ": no unit '" + p.parent + "' in this animation"};
                if (units_[it->second].unit == p.unit) throw Failed{p.where + ": a unit cannot be its own parent"};
                p.unit->parentId = units_[it->second].unit->id;
            }
            if (!p.target.empty()) {
                auto it = unitByName_.find(p.target);
                if (it == unitByName_.end()) throw Failed{p.where + ": no unit '" + p.target + "' in this animation"};
                const u32 id = units_[it->second].unit->id;
                // Only cameras and lights get a target from unit(), so the class kind picks the
                // cast.
                if (p.unit->classKind() == kindCamera) static_cast<Camera*>(p.unit)->targetId = id;
                else static_cast<LightRamp*>(p.unit)->targetId = id;
            }
            if (p.unit->classKind() == kindCamera) camera = static_cast<Camera*>(p.unit);
        }
        // At least one camera is required; only whether one exists is checked.
        if (!camera) throw Failed{animationWhere_ + ": the animation has no camera"};
        for (PendingUnit& p : units_) p.unit->classify();
        animation_->linkUnits();
        // A parent chain that loops would leave units out of the tree.
        for (PendingUnit& p : units_)
            if (p.unit->parentId != 0 && p.unit->parent == nullptr)
                throw Failed{p.where + ": the parents of '" + p.name + "' run in a loop"};
        animationUnits_.push_back({animationWhere_, names});
        animation_ = nullptr;
    }

    // A unit closes the open mesh and track but not the animation. It needs an open animation,
    // which then owns it.
    void unit(Statement& s) {
        closeMesh();
        if (!animation_) s.fail("'" + s.words[0] + "' belongs in an animation");
        closeTrack();
        s.expectWords(2, 2);
        const std::string& kind = s.words[0];
        const std::string& name = s.words[1];
        if (!isName(name)) s.fail("'" + name + "' is not a name (letters, digits, _ - .)");
        if (unitByName_.count(name)) s.fail("unit '" + name + "' is defined twice in this animation");
        PendingUnit p;
        p.name = name;
        p.where = s.where();
        if (s.has("parent")) p.parent = s.raw("parent");
        std::unique_ptr<Unit> owned;
        Unit* u = nullptr;
        if (kind == "group") {
            owned = std::make_unique<Unit>();
        } else if (kind == "object" || kind == "particle") {
            Object* o = nullptr;
            if (kind == "particle") {
                auto pu = std::make_unique<ParticleUnit>();
                particleParams(s, *pu);
                o = pu.get();
                owned = std::move(pu);
            } else {
                auto ob = std::make_unique<Object>();
                o = ob.get();
                owned = std::move(ob);
            }
            // An object without a mesh draws nothing: a pivot that turns
            // its children.
            const std::string meshName = s.has("mesh") ? s.raw("mesh") : std::string();
            if (!meshName.empty() || kind == "particle") {
                auto it = meshes_.find(meshName);
                if (it == meshes_.end()) s.fail(meshName.empty() ? "missing mesh=" : "no mesh '" + meshName + "'");
                if (kind == "particle") {
                    Mesh* m = it->second;
                    // A particle's mesh must have at least one group, and the material of its
                    // first group must be a sprite.
                    if (m->groups.count == 0 || !(m->group(1).material->flags & Poly_Material::flagSprite))
                        s.fail("a particle's mesh is its glow: its first material must be a sprite");
                }
                o->meshId = it->second->id;
            }
            const GenVec pivot = s.vec("pivot", {0, 0, 0});
            o->pivot[0] = static_cast<float>(pivot.x), o->pivot[1] = static_cast<float>(pivot.y), o->pivot[2] = static_cast<float>(pivot.z);
        } else if (kind == "camera") {
            owned = std::make_unique<Camera>();
            if (!s.has("target")) s.fail("missing target=");
            p.target = s.raw("target");
        } else if (kind == "light") {
            auto l = std::make_unique<LightRamp>();
            if (!s.has("target")) s.fail("missing target=");
            p.target = s.raw("target");
            if (s.has("range")) {
                std::vector<double> r = s.numbers("range", 2);
                l->rangeA = static_cast<float>(r[0]), l->rangeB = static_cast<float>(r[1]);
            }
            owned = std::move(l);
        }
        // `owned` is never empty here, because statement() only sends the five unit kinds to this
        // method.
        u = owned.get();
        u->id = newId();
        // Names repeat across animations ("eye"); the table keeps one entry
        // per kind and text, so the animation's number goes in front.
        const std::string qualified = std::to_string(sys.animations.count()) + "/" + name;
        // For example, unit `eye` in animation 2 is registered as "2/eye".
        sys.registerName(kindUnitName, qualified.c_str(), u->id);
        animation_->addUnit(owned.release());
        p.unit = u;
        unitByName_[name] = units_.size();
        units_.push_back(p);
        // at= is a position that stays.
        if (s.has("at")) {
            // Sets one key on the position track and builds the track at once. A later 'position'
            // track statement clears these keys and replaces them.
            const GenVec at = s.vec("at", {0, 0, 0});
            KF_Key k;
            k.value[0] = static_cast<float>(at.x), k.value[1] = static_cast<float>(at.y), k.value[2] = static_cast<float>(at.z);
            u->positionTrack.addKey(k);
            u->positionTrack.buildFromKeys();
        }
        if (kind == "camera" && s.has("fov")) {
            auto* c = static_cast<Camera*>(u);
            KF_Key k;
            // fov= is given in degrees and stored in radians as a single key.
            k.value[0] = static_cast<float>(s.real("fov") * kDegree);
            c->fovTrack.addKey(k);
            c->fovTrack.buildFromKeys();
        }
        s.finish();
    }

    void particleParams(Statement& s, ParticleUnit& p) {
        ParticleParams& q = p.params;
        // The defaults are rate 1 (range 0 to 1000), slots 64 (0 to 4096), spread and speed 0, and
        // drag, size and decay 1.
        q.rate = s.whole("rate", 1, 0, 1000);
        q.slotCount = s.whole("slots", 64, 0, 4096);
        q.spread = static_cast<float>(s.real("spread", 0));
        q.speed = static_cast<float>(s.real("speed", 0));
        q.drag = static_cast<float>(s.real("drag", 1));
        q.size = static_cast<float>(s.real("size", 1));
        q.decay = static_cast<float>(s.real("decay", 1));
        if (q.drag < 0 || q.size <= 0 || q.decay < 0) s.fail("drag and decay must be 0 or more, size above 0");
        if (!s.has("material")) s.fail("missing material= (the particles' sprite)");
        Material* m = findMaterial(s, s.raw("material"));
        if (!(m->flags & Poly_Material::flagSprite)) s.fail("a particle's material must be a sprite");
        q.materialId = m->id;
    }

    Unit& currentUnit(Statement& s) {
        // Tracks attach to the last unit defined in the open animation.
        if (!animation_ || units_.empty()) s.fail("'" + s.words[0] + "' belongs to a unit");
        return *units_.back().unit;
    }

    // Opens a track on the current unit; the only word that may follow is 'loop'. Components per
    // key: position and scale 3; rotation 4, an angle in degrees followed by an axis; fov and roll
    // 1, in degrees; value 1; hidden 0.
    void track(Statement& s) {
        Unit& u = currentUnit(s);
        closeTrack();
        const std::string& kind = s.words[0];
        s.expectWords(1, 2);
        bool loop = false;
        if (s.words.size() == 2) {
            if (s.words[1] != "loop") s.fail("unexpected '" + s.words[1] + "' (only 'loop' may follow)");
            loop = true;
        }
        s.finish();
        KF_Track* t = nullptr;
        trackDegrees_ = false;
        trackComponents_ = 3;
        if (kind == "position") t = &u.positionTrack;
        else if (kind == "hidden") t = &u.hiddenTrack, trackComponents_ = 0;
        else if (kind == "rotation" || kind == "scale") {
            if (u.classKind() != kindObject && u.classKind() != kindParticle) s.fail(kind + " belongs to objects and particles");
            Object& o = static_cast<Object&>(u);
            if (kind == "rotation") t = &o.rotationTrack, trackComponents_ = 4, trackDegrees_ = true;
            else t = &o.scaleTrack;
        } else if (kind == "fov" || kind == "roll") {
            if (u.classKind() != kindCamera) s.fail(kind + " belongs to cameras");
            Camera& c = static_cast<Camera&>(u);
            t = kind == "fov" ? &c.fovTrack : &c.rollTrack;
            trackComponents_ = 1;
            trackDegrees_ = true;
        } else if (kind == "value") {
            if (u.classKind() != kindLightRamp) s.fail("value belongs to light ramps");
            t = &static_cast<LightRamp&>(u).valueTrack;
            trackComponents_ = 1;
        }
        // Earlier keys are cleared, including those set by at= or fov= on the unit statement, so a
        // new track replaces whatever was there.
        t->keys.clear();
        t->segmentLengths.clear();
        t->values.clear();
        t->loop = loop ? 1 : 0;
        track_ = t;
        trackKind_ = kind;
        trackWhere_ = s.where();
    }

    KF_Track& currentTrack(Statement& s) {
        if (!track_) s.fail("'" + s.words[0] + "' belongs to a track (position, rotation, scale, fov, roll, hidden, value)");
        return *track_;
    }

    // Keys must rise strictly in frame, at most 65535 frames apart, and no frame may pass 65535.
    // For example, a key at 10 after a key at 10 fails.
    void addKey(Statement& s, KF_Track& t, const KF_Key& k) {
        if (t.keys.count > 0) {
            const KF_Key& last = t.key(t.keys.count);
            if (k.frame <= last.frame) s.fail("key frames must rise (" + std::to_string(k.frame) + " after " + std::to_string(last.frame) + ")");
            if (k.frame - last.frame > 0xFFFF) s.fail("keys may be at most 65535 frames apart");
        }
        if (k.frame > 0xFFFF) s.fail("key frames run to 65535");
        t.addKey(k);
    }

    // key FRAME [VALUES] [t=] [c=] [b=]
    void key(Statement& s) {
        KF_Track& t = currentTrack(s);
        KF_Key k;
        if (s.words.size() < 2) s.fail("key needs a frame");
        const double f = s.number(s.words[1], "frame");
        if (f < 0 || f != std::floor(f)) s.fail("the frame must be a whole number from 0");
        // The frame is clamped to 1e6 before the cast to i32, so a huge value cannot overflow;
        // addKey then rejects anything above 65535.
        k.frame = static_cast<i32>(std::min(f, 1.0e6));
        // Hidden keys carry only a frame.
        if (trackKind_ == "hidden") {
            s.expectWords(2, 2);
        } else if (trackKind_ == "rotation") {
            // key FRAME ANGLE AXIS: the angle turned since the previous key.
            s.expectWords(4, 4);
            k.value[0] = static_cast<float>(s.number(s.words[2], "angle") * kDegree);
            std::vector<double> axis = s.list(s.words[3], "axis");
            if (axis.size() != 3) s.fail("the axis needs three numbers");
            if (axis[0] == 0 && axis[1] == 0 && axis[2] == 0) s.fail("the axis must not be 0,0,0");
            k.value[1] = static_cast<float>(axis[0]), k.value[2] = static_cast<float>(axis[1]), k.value[3] = static_cast<float>(axis[2]);
        } else {
            s.expectWords(3, 3);
            std::vector<double> v = s.list(s.words[2], "value");
            // A single scale number is used for all three axes, so "2" gives 2,2,2.
            if (trackKind_ == "scale" && v.size() == 1) v = {v[0], v[0], v[0]};
            if (v.size() != trackComponents_) s.fail(trackKind_ + " keys need " + std::to_string(trackComponents_) + " numbers");
            for (size_t i = 0; i < v.size(); ++i) k.value[i] = static_cast<float>(trackDegrees_ ? v[i] * kDegree : v[i]);
        }
        // Tension, continuity and bias default to 0 and must lie from -1 to 1.
        k.tension = static_cast<float>(s.real("t", 0));
        k.continuity = static_cast<float>(s.real("c", 0));
        k.bias = static_cast<float>(s.real("b", 0));
        if (std::fabs(k.tension) > 1 || std::fabs(k.continuity) > 1 || std::fabs(k.bias) > 1) s.fail("t, c and b run from -1 to 1");
        s.finish();
        addKey(s, t, k);
    }

    // orbit centre=X,Y,Z radius=R[,R2] from=F to=F turns=T [start=DEG]
    //       [keys=N] [rise=H] [tilt=DEG] [radius_end=R[,R2]]: keys on an
    // ellipse about the centre in the x-z plane (R along x, R2 along z),
    // tilted about x; the radii may change steadily to radius_end.
    void orbit(Statement& s) {
        // Adds n+1 keys evenly spaced from from= to to=. n defaults to max(4, ceil(|turns| * 12));
        // for example, turns=1.5 gives 18 steps and 19 points. Each frame is from + round((to -
        // from) * f).
        KF_Track& t = currentTrack(s);
        if (trackKind_ != "position") s.fail("orbit belongs to position tracks");
        s.expectWords(1, 1);
        const GenVec c = s.vec("centre", {0, 0, 0});
        std::vector<double> r = s.numbers("radius", 0);
        if (r.size() == 1) r.push_back(r[0]);
        if (r.size() != 2) s.fail("radius needs one or two numbers");
        std::vector<double> rEnd = s.has("radius_end") ? s.numbers("radius_end", 0) : r;
        if (rEnd.size() == 1) rEnd.push_back(rEnd[0]);
        if (rEnd.size() != 2) s.fail("radius_end needs one or two numbers");
        const u32 from = s.whole("from", 0, 0, 0xFFFF), to = s.whole("to", 0, 0, 0xFFFF);
        if (to <= from) s.fail("to= must come after from=");
        const double turns = s.real("turns", 1), start = s.real("start", 0) * kDegree;
        const double rise = s.real("rise", 0), tilt = s.real("tilt", 0) * kDegree;
        const u32 n = s.whole("keys", std::max<u32>(4, static_cast<u32>(std::ceil(std::fabs(turns) * 12))), 2, 1000);
        s.finish();
        for (u32 i = 0; i <= n; ++i) {
            const double f = static_cast<double>(i) / n;
            const double a = start + 2 * kPi * turns * f;
            const double rx = r[0] + (rEnd[0] - r[0]) * f, rz = r[1] + (rEnd[1] - r[1]) * f;
            const double x = rx * std::cos(a), z0 = rz * std::sin(a), y0 = rise * f;
            // The point is placed on the x-z ellipse, raised by rise * f along y, and then turned
            // by `tilt` about the x axis.
            const double y = y0 * std::cos(tilt) - z0 * std::sin(tilt), z = y0 * std::sin(tilt) + z0 * std::cos(tilt);
            KF_Key k;
            k.frame = static_cast<i32>(from + std::llround((to - from) * f));
            k.value[0] = static_cast<float>(c.x + x), k.value[1] = static_cast<float>(c.y + y), k.value[2] = static_cast<float>(c.z + z);
            // A key is skipped when rounding puts it on the frame of the track's last key. This
            // happens when the orbit starts at that key's frame, or when the frame span is shorter
            // than the key count.
            if (t.keys.count > 0 && t.key(t.keys.count).frame == k.frame) continue;
            addKey(s, t, k);
        }
    }

    // spin axis=X,Y,Z turns=T from=F to=F [start=DEG]: a steady turn.
    void spin(Statement& s) {
        // Adds a key at from= holding the start angle, then a key at to= holding turns * 360
        // degrees as a turn since the previous key. On a track that already has keys, that track's
        // last key must be at from= and stands in for the first key.
        KF_Track& t = currentTrack(s);
        if (trackKind_ != "rotation") s.fail("spin belongs to rotation tracks");
        s.expectWords(1, 1);
        const GenVec axis = s.vec("axis", {0, 1, 0});
        if (axis.x == 0 && axis.y == 0 && axis.z == 0) s.fail("the axis must not be 0,0,0");
        const u32 from = s.whole("from", 0, 0, 0xFFFF), to = s.whole("to", 0, 0, 0xFFFF);
        if (to <= from) s.fail("to= must come after from=");
        const double turns = s.real("turns", 1), start = s.real("start", 0);
        s.finish();
        KF_Key a, b;
        a.frame = static_cast<i32>(from);
        b.frame = static_cast<i32>(to);
        a.value[0] = static_cast<float>(start * kDegree);
        b.value[0] = static_cast<float>(turns * 2 * kPi);
        for (KF_Key* k : {&a, &b}) k->value[1] = static_cast<float>(axis.x), k->value[2] = static_cast<float>(axis.y), k->value[3] = static_cast<float>(axis.z);
        if (t.keys.count == 0) addKey(s, t, a);
        else if (t.key(t.keys.count).frame != a.frame) s.fail("spin starts where the track's last key is");
        addKey(s, t, b);
    }

    // rock axis=X,Y,Z degrees=A period=P from=F to=F: a swing of +-A
    // degrees about the axis, as a sine sampled sixteen times a period.
    void rock(Statement& s) {
        KF_Track& t = currentTrack(s);
        if (trackKind_ != "rotation") s.fail("rock belongs to rotation tracks");
        s.expectWords(1, 1);
        const GenVec axis = s.vec("axis", {0, 0, 1});
        if (axis.x == 0 && axis.y == 0 && axis.z == 0) s.fail("the axis must not be 0,0,0");
        const double amplitude = s.real("degrees", 2) * kDegree;
        const u32 period = s.whole("period", 100, 16, 0xFFFF);
        const u32 from = s.whole("from", 0, 0, 0xFFFF), to = s.whole("to", 0, 0, 0xFFFF);
        if (to <= from) s.fail("to= must come after from=");
        s.finish();
        // An empty track first gets a zero-angle key at from=, with axis (0,0,1).
        if (t.keys.count == 0) {
            KF_Key first;
            first.frame = static_cast<i32>(from);
            first.value[2] = 1.0f;
            addKey(s, t, first);
        } else if (t.key(t.keys.count).frame != static_cast<i32>(from)) {
            s.fail("rock starts where the track's last key is");
        }
        // Samples the sine every period/16 frames, rounded, with the last sample clamped to to=.
        // Each key stores the change in angle since the previous sample, because rotation keys are
        // relative. For period=100 the keys fall at from+6, +13, +19 and +25; the one at +25
        // reaches the full amplitude. Since period is at least 16, step is at least 1 and the
        // frames keep rising.
        const double step = period / 16.0;
        double previous = 0;
        for (u32 i = 1;; ++i) {
            const double f = std::min<double>(to, from + std::llround(i * step));
            const double angle = amplitude * std::sin(2 * kPi * (f - from) / period);
            KF_Key k;
            k.frame = static_cast<i32>(f);
            k.value[0] = static_cast<float>(angle - previous);
            k.value[1] = static_cast<float>(axis.x), k.value[2] = static_cast<float>(axis.y), k.value[3] = static_cast<float>(axis.z);
            previous = angle;
            addKey(s, t, k);
            if (f >= to) break;
        }
    }

    // drawing ENTRY animation=N frame=F units=A,B,... [crease=DEG]
    void drawing(Statement& s) {
        // A drawing closes the open mesh and animation. Its unit names are resolved in finish(),
        // against the animation it names.
        closeMesh();
        closeAnimation(s.where());
        s.expectWords(2, 2);
        SceneDrawing d;
        d.entry = s.words[1];
        // When given, the animation number must be 1 to 1000.
        d.animation = s.whole("animation", 0, 1, 1000);
        d.frame = s.whole("frame", 0, 0, 0xFFFF);
        d.crease = s.real("crease", 35);
        d.where = s.where();
        // units= is required, because raw() fails when the key is absent.
        const std::string list = s.raw("units");
        s.finish();
        std::string name;
        std::stringstream in(list);
        // Kept in step with out.drawings by index; resolveDrawing relies on that.
        drawingUnits_.push_back({});
        while (std::getline(in, name, ',')) drawingUnits_.back().push_back(name);
        out.drawings.push_back(d);
    }

    std::vector<std::vector<std::string>> drawingUnits_;

    void resolveDrawing(SceneDrawing& d) {
        // Recovers the drawing's index from its address. finish() passes elements of out.drawings,
        // so the difference is the index.
        const size_t index = static_cast<size_t>(&d - out.drawings.data());
        // Checked against the animations closed by the time finish() runs.
        if (d.animation > animationUnits_.size()) throw Failed{d.where + ": no animation " + std::to_string(d.animation)};
        const auto& names = animationUnits_[d.animation - 1].second;
        for (const std::string& n : drawingUnits_[index]) {
            auto it = names.find(n);
            if (it == names.end()) throw Failed{d.where + ": no unit '" + n + "' in animation " + std::to_string(d.animation)};
            d.unitIds.push_back(it->second);
        }
    }
};

}  // namespace

// Compiles the sources in the order given into a fresh System, numbering each file's lines from 1.
// A word with '=' after its first character becomes an option, and a key given twice fails; a word
// starting with '=' stays a plain word.
bool compileScene(const std::vector<SceneSource>& sources, CompiledScene& out, std::string& error) {
    out.system = std::make_unique<System>();
    out.system->clear(false);
    out.drawings.clear();
    Compiler compiler(out);
    // Errors raised in finish() name the last source at its last line, or "scene" when there are
    // no sources.
    std::string lastWhere = sources.empty() ? std::string("scene") : sources.back().name + ":1";
    try {
        for (const SceneSource& source : sources) {
            std::istringstream in(source.text);
            std::string text;
            int number = 0;
            while (std::getline(in, text)) {
                ++number;
                Statement s;
                s.file = source.name;
                s.line = number;
                std::vector<std::string> words = splitWords(text, s);
                if (words.empty()) continue;
                for (const std::string& w : words) {
                    const size_t eq = w.find('=');
                    if (eq != std::string::npos && eq > 0) {
                        const std::string key = w.substr(0, eq);
                        if (s.options.count(key)) s.fail(key + "= is given twice");
                        s.options[key] = w.substr(eq + 1);
                    } else {
                        s.words.push_back(w);
                    }
                }
                if (s.words.empty()) s.fail("a statement starts with a word");
                compiler.statement(s);
            }
            lastWhere = source.name + ":" + std::to_string(number);
        }
        compiler.finish(lastWhere);
    } catch (const Failed& f) {
        error = f.message;
        // On failure out.system is null; any drawings already collected stay in out.drawings.
        out.system.reset();
        return false;
    }
    return true;
}

// Collects the regular files ending in ".scene", sorts them by full path, reads each one whole,
// and compiles them together. A folder with no such files is an error.
bool compileSceneFolder(const std::string& folder, CompiledScene& out, std::string& error) {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.is_regular_file() && entry.path().extension() == ".scene") files.push_back(entry.path().string());
    if (ec) {
        error = folder + ": " + ec.message();
        return false;
    }
    if (files.empty()) {
        error = folder + ": no .scene files";
        return false;
    }
    std::sort(files.begin(), files.end());
    std::vector<SceneSource> sources;
    for (const std::string& f : files) {
        std::ifstream in(f, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        if (!in) {
            error = f + ": cannot be read";
            return false;
        }
        sources.push_back({f, text.str()});
    }
    return compileScene(sources, out, error);
}

// Saves the System into a memory stream named "vela.3dk" and copies the stream's bytes out. The
// System's error code is reported in preference to the stream's.
bool sceneBytes(System& system, std::vector<u8>& bytes, std::string& error) {
    MemStream mem;
    mem.open("vela.3dk", Stream::modeRead | Stream::modeWrite);
    system.save(mem);
    if (system.failed() || mem.failed()) {
        error = std::string("the scene does not fit the scene file (") + errorMessage(system.failed() ? system.errorCode : mem.errorCode) + ")";
        return false;
    }
    bytes.assign(mem.data(), mem.data() + mem.size());
    mem.close();
    return true;
}

// Adds up the face counts of the meshes of object units, with units numbered from 1. Other unit
// kinds, particles included, are skipped, and so is a unit whose mesh lookup finds nothing.
u32 animationTriangles(Animation& animation) {
    u32 total = 0;
    for (u32 i = 1; i <= animation.units.count(); ++i) {
        Unit* u = animation.units[i];
        if (u->classKind() != kindObject) continue;
        Mesh* m = animation.system ? animation.system->findMesh(static_cast<Object*>(u)->meshId) : nullptr;
        if (m) total += m->faces.count;
    }
    return total;
}

}  // namespace vela
