// Mesh loading (with the repairs that make a damaged mesh safe), saving and
// bounds.
#include "engine3d/mesh.h"

#include <cmath>
#include <cstdio>

#include "engine3d/system.h"

namespace vela {

namespace {
constexpr u32 kVertexBytes = 12, kMappedBytes = 8, kFaceBytes = 6, kGroupBytes = 8;
}

// Every chunk's fields are read while the walk is positioned on that chunk, and walk.end() is
// called after each one, whether its id was known or not. All three lists are emptied first, so a
// chunk missing from the file leaves its list empty.
void Mesh::load(SceneReader& in) {
    faces.clear();
    groups.clear();
    vertices.clear();
    ChunkWalk walk(in);
    u32 chunk = 0;
    while (walk.next(chunk)) {
        switch (chunk) {
            case chunk_id::meshHeader:
                id = in.u32v();
                meshFlags = in.u32v();
                break;
            case chunk_id::meshVertices: {
                const u32 n = in.u32v();
                // The record size is taken from the flags read so far, so only a header chunk that
                // comes before the vertex chunk can make the records mapped. For example,
                // flagMapped gives 12 + 8 = 20 bytes per vertex.
                const u32 record = kVertexBytes + ((meshFlags & flagMapped) ? kMappedBytes : 0);
                vertices.clear();
                // An oversized count leaves the mesh with no vertices at all, because the list was
                // cleared just above.
                if (n > System::kPoolSize) {
                    if (system) system->note("mesh %u: %u vertices refused (at most %u)", id, n, System::kPoolSize);
                    break;
                }
                // The count is held to what the remaining bytes can store, so a huge stored count
                // cannot force a huge resize. For example, n = 100 with 600 bytes left and 20-byte
                // records gives fit = 30 and want = 30.
                const u64 fit = in.left() / record;
                const u32 want = n > fit ? static_cast<u32>(fit) : n;
                if (want < n && system) system->note("mesh %u: vertex count %u cut to the %u stored", id, n, want);
                vertices.resize(want);
                u32 got = 0;
                for (; got < want; ++got) {
                    MeshVertex v;
                    v.x = in.f32();
                    v.y = in.f32();
                    v.z = in.f32();
                    if (meshFlags & flagMapped) {
                        v.u = in.f32();
                        v.v = in.f32();
                    }
                    // A record cut short by the end of the data is discarded; got counts only
                    // complete records, and the resize below trims to it.
                    if (in.exhausted) break;
                    vertex(got + 1) = v;
                }
                vertices.resize(got);
                break;
            }
            case chunk_id::meshFaces: {
                const u32 n = in.u32v();
                const u64 fit = in.left() / kFaceBytes;
                // Each face record is three 16-bit corners, 6 bytes, so the same cap applies as
                // for vertices.
                const u32 want = n > fit ? static_cast<u32>(fit) : n;
                if (want < n && system) system->note("mesh %u: face count %u cut to the %u stored", id, n, want);
                faces.resize(want);
                u32 got = 0;
                for (; got < want; ++got) {
                    Face f;
                    for (u32& c : f.corner) c = in.u16v();
                    if (in.exhausted) break;
                    face(got + 1) = f;
                }
                faces.resize(got);
                break;
            }
            case chunk_id::meshGroups: {
                const u32 n = in.u32v();
                const u64 fit = in.left() / kGroupBytes;
                const u32 want = n > fit ? static_cast<u32>(fit) : n;
                if (want < n && system) system->note("mesh %u: group count %u cut to the %u stored", id, n, want);
                groups.resize(want);
                u32 kept = 0;
                // Groups whose material is not found are skipped without taking a position; kept
                // compacts the survivors toward the front.
                for (u32 i = 0; i < want; ++i) {
                    MaterialGroup g;
                    g.reserved = in.u16v();
                    const u32 materialId = in.u16v();
                    g.firstFace = in.u16v();
                    g.faceCount = in.u16v();
                    // Once the data runs out, the remaining groups are lost and the list is cut to
                    // kept.
                    if (in.exhausted) break;
                    // Materials must come before the meshes that use them.
                    g.material = system ? system->findMaterial(materialId) : nullptr;
                    if (g.material == nullptr) {
                        if (system) system->note("mesh %u: group with unknown material %u dropped", id, materialId);
                        continue;
                    }
                    group(++kept) = g;
                }
                groups.resize(kept);
                break;
            }
            default:
                break;
        }
        walk.end();
    }
    // The conversion happens after every chunk is read, so it did not change the record size used
    // for this load's vertices.
    if (meshFlags & flagMappedOnLoad) meshFlags |= flagMapped;
    repair();
}

// Faces are checked once the whole mesh is read, since the file may give
// the faces before the vertices. Dropping a face renumbers the ones after
// it, so group ranges are carried over to the new numbering.
void Mesh::repair() {
    const u32 nv = vertices.count;
    // bad[i] marks vertex i as having been zeroed, so that faces touching it are dropped below.
    ULArray bad(nv);
    u32 badCount = 0;
    for (u32 i = 1; i <= nv; ++i) {
        MeshVertex& v = vertex(i);
        const bool ok = std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) &&
                        std::isfinite(v.u) && std::isfinite(v.v);
        bad[i] = ok ? 0 : 1;
        if (!ok) {
            // A vertex with any non-finite value is reset to all zeros rather than removed, so
            // vertex numbers stay the same.
            v = MeshVertex{};
            ++badCount;
        }
    }
    if (badCount && system) system->note("mesh %u: %u vertices with non-finite values", id, badCount);

    const u32 nf = faces.count;
    ULArray keptBefore(nf + 1);  // keptBefore[i]: faces kept among 1..i-1
    u32 kept = 0;
    for (u32 i = 1; i <= nf; ++i) {
        keptBefore[i] = kept;
        const Face f = face(i);
        bool ok = true;
        for (u32 c : f.corner)
            if (c < 1 || c > nv || bad[c]) ok = false;
        // Faces are compacted in place; kept never exceeds i, so a write never reaches a face that
        // has not been read yet.
        if (ok) face(++kept) = f;
    }
    keptBefore[nf + 1] = kept;
    if (kept < nf && system) system->note("mesh %u: %u faces with corners outside 1..%u dropped", id, nf - kept, nv);
    faces.resize(kept);

    for (u32 i = 1; i <= groups.count; ++i) {
        MaterialGroup& g = group(i);
        // Group ranges are mapped through keptBefore using 64-bit arithmetic, so that firstFace +
        // faceCount cannot wrap. For example, with nf = 4 and face 2 dropped, keptBefore[1..5] is
        // 0, 1, 1, 2, 3. A group of first 2, count 2 then gives from = 1 and to = 2, so it becomes
        // first 2, count 1: old face 3 is now face 2.
        u64 first = g.firstFace < 1 ? 1 : g.firstFace;
        u64 last = u64{g.firstFace} + g.faceCount;  // one past the range
        if (last > u64{nf} + 1) last = u64{nf} + 1;
        // A start beyond the faces collapses onto the clamped end, giving an empty range. For
        // example, first 10 with nf = 4 gives first = last = 5 and a count of 0.
        if (first > last) first = last;
        const u32 from = keptBefore[static_cast<u32>(first)];
        const u32 to = keptBefore[static_cast<u32>(last)];
        if ((g.firstFace < 1 || u64{g.firstFace} + g.faceCount > u64{nf} + 1) && system)
            system->note("mesh %u: group %u cut to the faces that exist", id, i);
        g.firstFace = from + 1;
        g.faceCount = to - from;
    }
}

// Every 16-bit field of the file is checked. A group without a material cannot be saved, because
// its material's id is what gets written.
bool Mesh::fitsFile() const {
    if (vertices.count > System::kPoolSize) return false;
    for (u32 i = 1; i <= faces.count; ++i)
        for (u32 c : face(i).corner)
            if (c > 0xFFFF) return false;
    for (u32 i = 1; i <= groups.count; ++i) {
        const MaterialGroup& g = group(i);
        if (g.reserved > 0xFFFF || g.firstFace > 0xFFFF || g.faceCount > 0xFFFF) return false;
        if (g.material == nullptr || g.material->id > 0xFFFF) return false;
    }
    return true;
}

bool Mesh::save(SceneWriter& out) const {
    // The check runs before any chunk is written, so a false return leaves the writer untouched.
    if (!fitsFile()) return false;
    out.begin(chunk_id::meshHeader);
    out.u32v(id);
    out.u32v(meshFlags);
    out.end();
    out.begin(chunk_id::meshVertices);
    out.u32v(vertices.count);
    for (u32 i = 1; i <= vertices.count; ++i) {
        const MeshVertex& v = vertex(i);
        out.f32(v.x);
        out.f32(v.y);
        out.f32(v.z);
        // The same flag that sized the records on load decides whether u and v are written.
        if (meshFlags & flagMapped) {
            out.f32(v.u);
            out.f32(v.v);
        }
    }
    out.end();
    out.begin(chunk_id::meshFaces);
    out.u32v(faces.count);
    for (u32 i = 1; i <= faces.count; ++i)
        for (u32 c : face(i).corner) out.u16v(static_cast<u16>(c));
    out.end();
    out.begin(chunk_id::meshGroups);
    out.u32v(groups.count);
    for (u32 i = 1; i <= groups.count; ++i) {
        const MaterialGroup& g = group(i);
        out.u16v(static_cast<u16>(g.reserved));
        out.u16v(static_cast<u16>(g.material->id));
        out.u16v(static_cast<u16>(g.firstFace));
        out.u16v(static_cast<u16>(g.faceCount));
    }
    out.end();
    return true;
}

u32 Mesh::addVertex(float x, float y, float z, float u, float v) {
    MeshVertex r;
    r.x = x, r.y = y, r.z = z, r.u = u, r.v = v;
    vertices.append(&r);
    return vertices.count;
}

u32 Mesh::addFace(u32 a, u32 b, u32 c) {
    Face f;
    f.corner[0] = a, f.corner[1] = b, f.corner[2] = c;
    faces.append(&f);
    return faces.count;
}

u32 Mesh::addGroup(Material* material, u32 firstFace, u32 faceCount) {
    MaterialGroup g;
    g.material = material;
    g.firstFace = firstFace;
    g.faceCount = faceCount;
    groups.append(&g);
    return groups.count;
}

void Mesh::prepare() {
    for (u32 i = 1; i <= vertices.count; ++i) {
        const MeshVertex& v = vertex(i);
        extendBox(box, {v.x, v.y, v.z});
    }
    // A mesh without vertices keeps its empty box and radius 0, instead of
    // a radius computed from the empty box's corners.
    if (box.empty()) {
        radius = 0;
        return;
    }
    extendBox(box, {-box.min.x, -box.min.y, -box.min.z});
    radius = std::sqrt(box.max.x * box.max.x + box.max.y * box.max.y + box.max.z * box.max.z);
}

}  // namespace vela
