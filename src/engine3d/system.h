// The 3D scene container: everything one scene file describes (materials,
// meshes, animations) with the name table that ties identifiers to texts,
// the texture cache, the render target and the vertex pool that mesh draws
// write into.
//
// `System` records failures (errorCode, flagError) and never ends the
// program. `load` reads the scene file through a ChunkStream over any open
// readable stream; damaged content is repaired as it is read (counts bounded
// by the bytes their chunk holds, impossible faces dropped, ...) and every
// repair is described in `notes` for tools. `save` writes the same layout.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "engine3d/animation.h"
#include "engine3d/material.h"
#include "engine3d/mesh.h"
#include "engine3d/owned_list.h"
#include "engine3d/render_vertex.h"
#include "std/std.h"
#include "stream/stream.h"

namespace vela {

class PolyImage;

// Finds the first record with an identifier in a list, through a map that
// is rebuilt when the list's length changes. Whoever changes the identifier
// of a record already in the list calls invalidate().
class IdIndex {
public:
    template <typename T>
    T* find(const OwnedList<T>& list, u32 id) {
        if (indexed_ != list.count() || stale_) {
            map_.clear();
            for (u32 i = list.count(); i >= 1; --i) map_[list[i]->id] = i;
            indexed_ = list.count();
            stale_ = false;
        }
        auto it = map_.find(id);
        T* found = it == map_.end() ? nullptr : list[it->second];
        if (found != nullptr && found->id != id) {
            stale_ = true;
            return find<T>(list, id);
        }
        return found;
    }
    void invalidate() { stale_ = true; }

private:
    std::unordered_map<u32, u32> map_;
    u32 indexed_ = 0;
    bool stale_ = false;
};

class System : public Basic_ErrHnd {
public:
    static constexpr u32 kPoolSize = 32768;
    static constexpr u32 kindMaterialName = 1;
    static constexpr u32 kindTextureFile = 4;
    static constexpr u32 kMaxNotes = 64;
    // Particle slots of all emitters together (32 MB), whatever a file asks.
    static constexpr u32 kMaxParticleSlots = 1u << 20;

    OwnedList<Animation> animations;
    OwnedList<Material> materials;
    OwnedList<Mesh> meshes;
    // Texture pictures; stays when the container is cleared.
    Mat_Manager materialManager{this};
    PolyImage* target = nullptr;
    RecArray vertexPool{sizeof(RenderVertex), kPoolSize, 32};
    PtrArray names;  // String*, owned
    ULArray nameKinds;
    ULArray nameIds;
    u32 nextId = 1;
    // What load repaired or dropped, in reading order (at most kMaxNotes;
    // notesDropped counts the rest).
    std::vector<std::string> notes;
    u32 notesDropped = 0;
    // Particle slots handed out since prepare began.
    u32 particleSlots = 0;

    System();
    ~System() override;

    void clear(bool addDefault);
    // Replaces the contents with the scene read from an open stream.
    void load(Stream& stream);
    // Writes the scene to a stream opened for writing: name table,
    // materials, meshes, animations. Records error 1 ("Range check") and
    // stops when a record does not fit the file's fixed-width fields.
    void save(Stream& stream);
    void setTarget(PolyImage* image) { target = image; }
    // Mesh bounds, then every animation resets its units.
    void prepare();
    // Loads the picture of every texture-file name, in table order, in the
    // format (-1: each picture's own), so that all are read before the show.
    void loadTextures(i32 format);

    void addMaterial(Material* material, const char* name);
    void registerName(u32 kind, const char* text, u32 identifier);
    // Text of the first entry of any kind with the identifier; none: null.
    const char* nameOf(u32 identifier) const;
    Material* findMaterial(u32 identifier);
    Mesh* findMesh(u32 identifier);
    u32 nameCount() const { return names.count; }
    const char* nameText(u32 i) const;

    // Adds a line to `notes` (printf format).
    void note(const char* format, ...) __attribute__((format(printf, 2, 3)));

    RenderVertex& poolRecord(u32 i) { return *vertexPool.as<RenderVertex>(i); }

    IdIndex materialIndex, meshIndex;

private:
    void readNameTable(SceneReader& in);
    void clearNames();
};

}  // namespace vela
