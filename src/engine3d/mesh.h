// Triangle meshes: vertices with optional texture coordinates, faces that
// name three vertices by number (the vertex-pool records the pipeline fills
// for this mesh), and material groups that give a run of faces a material.
// Meshes belong to the System and are shared by the objects that place them.
//
// Loading leaves a mesh that is safe to draw whatever the file held: at most
// System::kPoolSize vertices, every face corner within 1..vertex count and
// on a vertex with finite values, every group range within the faces.
#pragma once

#include "engine3d/affine.h"
#include "engine3d/material.h"
#include "std/std.h"

namespace vela {

class System;

struct MeshVertex {
    float x = 0, y = 0, z = 0;
    u32 reserved[3] = {};
    float u = 0, v = 0;  // 65536 units span the texture once
};

struct Face {
    u32 corner[3] = {0, 0, 0};  // vertex-pool record numbers, from 1
};

struct MaterialGroup {
    u32 reserved = 0;
    Material* material = nullptr;  // not owned
    u32 firstFace = 1;
    u32 faceCount = 0;
};

class Mesh {
public:
    static constexpr u32 flagMappedOnLoad = 0x01;  // becomes flagMapped after loading
    static constexpr u32 flagMapped = 0x02;        // vertex records carry u, v

    u32 id = 0;
    u32 meshFlags = 0;
    RecArray faces{sizeof(Face), 0, 64};
    RecArray groups{sizeof(MaterialGroup), 0, 4};
    RecArray vertices{sizeof(MeshVertex), 0, 64};
    float radius = 0;
    Box box;
    System* system = nullptr;

    Mesh() = default;
    Mesh(const Mesh&) = delete;
    Mesh& operator=(const Mesh&) = delete;

    // slot 0
    virtual ~Mesh() = default;
    // slot 1: the sub-chunks of a meshChunk.
    virtual void load(SceneReader& in);
    // slot 2: header, vertices, faces, groups; false (the chunks written so
    // far stay) when the mesh does not fit the file's 16-bit fields.
    virtual bool save(SceneWriter& out) const;
    // Bounds and radius about the origin.
    void prepare();

    bool fitsFile() const;

    // Authoring helpers; they return the new record's number.
    u32 addVertex(float x, float y, float z, float u = 0, float v = 0);
    u32 addFace(u32 a, u32 b, u32 c);
    u32 addGroup(Material* material, u32 firstFace, u32 faceCount);

    MeshVertex& vertex(u32 i) const { return *vertices.as<MeshVertex>(i); }
    Face& face(u32 i) const { return *faces.as<Face>(i); }
    MaterialGroup& group(u32 i) const { return *groups.as<MaterialGroup>(i); }

private:
    void repair();
};

}  // namespace vela
