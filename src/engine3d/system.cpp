// The scene container: name table, lists, loading and saving of the scene
// file, preparation.
#include "engine3d/system.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "stream/chunk.h"

namespace vela {

// Starts with clear(false), so a new container has nextId 1, empty lists, no name texts and no
// default material.
System::System() { clear(false); }

// clear(false) runs here as well, which deletes the String objects that names owns before the
// arrays go away.
System::~System() { clear(false); }

// names, nameKinds and nameIds are parallel 1-based arrays: entry i of each describes one name, so
// all three are emptied together. Each String was allocated with new by readNameTable or
// registerName and is deleted here.
void System::clearNames() {
    for (u32 i = 1; i <= names.count; ++i) delete static_cast<String*>(names[i]);
    names.clear();
    nameKinds.clear();
    nameIds.clear();
}

// nextId is reset before the default material is added, so "Default" receives identifier 1. The
// indexes are marked stale so that a later list of the same length cannot reuse a map built for
// the old records.
void System::clear(bool addDefault) {
    nextId = 1;
    animations.clear();
    materials.clear();
    meshes.clear();
    clearNames();
    notes.clear();
    notesDropped = 0;
    materialIndex.invalidate();
    meshIndex.invalidate();
    // The target is cleared only when one is set; materialManager is deliberately untouched.
    if (target != nullptr) setTarget(nullptr);
    if (addDefault) {
        // The material is registered and appended before its fields are filled in. The fields are
        // set through the pointer afterwards.
        auto* m = new Material;
        addMaterial(m, "Default");
        m->ambient = m->diffuse = m->specular = 0xB4B4B4;  // R = G = B = 180
        m->shininess = 1.0f;
        m->shininessStrength = 0;
        m->flags = 0x82;
    }
}

// Once kMaxNotes lines are stored, only notesDropped grows. Longer messages are cut by vsnprintf
// to 255 characters plus the terminator.
void System::note(const char* format, ...) {
    if (notes.size() >= kMaxNotes) {
        ++notesDropped;
        return;
    }
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    notes.emplace_back(line);
}

void System::readNameTable(SceneReader& in) {
    // The count is held as u64 so the comparison against left() / 12 cannot truncate. For example,
    // a count of 1000 with 120 bytes left is cut to 10 entries.
    u64 n = in.u32v();
    // An entry takes at least 12 bytes (kind, identifier, text length).
    if (n > in.left() / 12) {
        note("name table: entry count %llu cut to the %llu that fit", static_cast<unsigned long long>(n),
             static_cast<unsigned long long>(in.left() / 12));
        n = in.left() / 12;
    }
    // nextId is rebuilt as one past the largest identifier read, so identifiers added later do not
    // collide with those in the file.
    nextId = 1;
    for (u64 i = 0; i < n; ++i) {
        const u32 kind = in.u32v();
        const u32 identifier = in.u32v();
        u64 length = in.u32v();
        // The three header fields are read before anything is appended. An entry cut short is
        // therefore dropped whole, and the parallel arrays stay the same length.
        if (in.exhausted) break;
        nameKinds.append(kind);
        nameIds.append(identifier);
        // The last identifier has no successor: nextId stays there rather
        // than wrapping to 0, which means "none".
        if (identifier >= nextId) nextId = identifier == 0xFFFFFFFFu ? identifier : identifier + 1;
        // The text length is clipped to what the chunk still holds. The buffer gets one extra byte
        // for the terminator, so a length of 0 yields an empty string.
        if (length > in.left()) length = in.left();
        auto* text = new String;
        char* buffer = static_cast<char*>(allocBlock(length + 1));
        in.read(buffer, static_cast<u32>(length));
        buffer[length] = '\0';
        text->assign(buffer);
        freeBlock(buffer);
        names.append(text);
    }
}

void System::load(Stream& stream) {
    // Clearing first makes load a replacement rather than a merge. The stream is rewound because
    // the scene chunk must start at offset 0.
    clear(false);
    ChunkStream cs(&stream);
    cs.seek(0, 0);
    SceneReader in(cs);
    u32 chunk = 0;
    cs.openChunk(chunk, kSceneChunkFlags);
    // If the outer chunk is not a scene, the walk is skipped. The endChunk below still balances
    // the openChunk.
    if (chunk != chunk_id::scene) {
        error(errInvalidFormat);
    } else {
        ChunkWalk walk(in);
        while (walk.next(chunk)) {
            switch (chunk) {
                case chunk_id::animationChunk: {
                    // Each record is appended before its load runs, so the list owns it even when
                    // the load stops partway.
                    auto* a = animations.append(new Animation);
                    a->system = this;
                    a->load(in);
                    break;
                }
                case chunk_id::materialChunk: {
                    auto* m = materials.append(new Material);
                    m->system = this;
                    m->load(in);
                    if (in.exhausted) note("material %u: record cut short", m->id);
                    break;
                }
                case chunk_id::meshChunk: {
                    auto* m = meshes.append(new Mesh);
                    m->system = this;
                    m->load(in);
                    break;
                }
                case chunk_id::nameTable:
                    readNameTable(in);
                    break;
                default:
                    break;
            }
            // end() closes the child however much of it the loader consumed, which puts the stream
            // at the next sibling. Unknown identifiers are skipped this way.
            walk.end();
        }
    }
    cs.endChunk();
    // The chunk container cut chunks that claimed more than their parent
    // holds; the loader went on with what was there.
    if (cs.failed() && !failed()) note("damaged chunk structure: lengths cut to the data that exists");
    // Loaded records received their identifiers during load, so both maps are rebuilt on the next
    // lookup.
    materialIndex.invalidate();
    meshIndex.invalidate();
}

// The scene chunk wraps the name table, then every material, mesh and animation, each in its own
// chunk. Material saves return nothing, so only meshes and animations can stop the writing.
void System::save(Stream& stream) {
    ChunkStream cs(&stream);
    SceneWriter out(cs);
    out.begin(chunk_id::scene);
    out.begin(chunk_id::nameTable);
    out.u32v(names.count);
    for (u32 i = 1; i <= names.count; ++i) {
        out.u32v(nameKinds[i]);
        out.u32v(nameIds[i]);
        // Only the text bytes are written, with no terminator. readNameTable reads exactly length
        // bytes and adds the terminator itself.
        const char* text = nameText(i);
        const u32 length = static_cast<u32>(std::strlen(text));
        out.u32v(length);
        out.bytes(text, length);
    }
    out.end();
    bool ok = true;
    for (u32 i = 1; i <= materials.count(); ++i) {
        out.begin(chunk_id::materialChunk);
        materials[i]->save(out);
        out.end();
    }
    // After the first mesh or animation that does not fit, the remaining ones are not written. The
    // open chunks are still closed, so the nesting stays balanced.
    for (u32 i = 1; ok && i <= meshes.count(); ++i) {
        out.begin(chunk_id::meshChunk);
        ok = meshes[i]->save(out);
        out.end();
    }
    for (u32 i = 1; ok && i <= animations.count(); ++i) {
        out.begin(chunk_id::animationChunk);
        ok = animations[i]->save(out);
        out.end();
    }
    out.end();
    if (!ok) error(errRangeCheck);
    if (cs.failed()) error(cs.errorCode);
}

void System::prepare() {
    // The slot counter restarts at zero before the animations prepare and hand out slots again.
    particleSlots = 0;
    for (u32 i = 1; i <= meshes.count(); ++i) meshes[i]->prepare();
    for (u32 i = 1; i <= animations.count(); ++i) animations[i]->prepare();
}

void System::loadTextures(i32 format) {
    // For texture-file entries, the identifier stored in nameIds is what is passed to the texture
    // cache.
    for (u32 i = 1; i <= names.count; ++i)
        if (nameKinds[i] == kindTextureFile) materialManager.load(nameIds[i], format);
}

void System::addMaterial(Material* material, const char* name) {
    material->id = nextId;
    // The identifier stops at 0xFFFFFFFF instead of wrapping, so 0 is never handed out. Materials
    // added after that point share the last identifier.
    if (nextId != 0xFFFFFFFFu) ++nextId;
    registerName(kindMaterialName, name, material->id);
    material->system = this;
    materials.append(material);
}

void System::registerName(u32 kind, const char* text, u32 identifier) {
    // A null text is stored as the empty string. An existing entry with the same kind and text has
    // its identifier replaced instead of being duplicated; the same text under another kind gets
    // its own entry.
    if (text == nullptr) text = "";
    for (u32 i = 1; i <= names.count; ++i) {
        if (nameKinds[i] == kind && std::strcmp(nameText(i), text) == 0) {
            nameIds[i] = identifier;
            return;
        }
    }
    nameKinds.append(kind);
    nameIds.append(identifier);
    names.append(new String(text));
}

const char* System::nameText(u32 i) const { return static_cast<const String*>(names[i])->c_str(); }

// This is a linear scan across all kinds that returns the first match.
const char* System::nameOf(u32 identifier) const {
    for (u32 i = 1; i <= nameIds.count; ++i)
        if (nameIds[i] == identifier) return nameText(i);
    return nullptr;
}

Material* System::findMaterial(u32 identifier) {
    // Identifier 0 means "none". The index rebuilds its map from the last record to the first, so
    // the earliest record with a given identifier wins.
    if (identifier == 0) return nullptr;
    return materialIndex.find(materials, identifier);
}

Mesh* System::findMesh(u32 identifier) {
    if (identifier == 0) return nullptr;
    return meshIndex.find(meshes, identifier);
}

}  // namespace vela
