// Bounded little-endian reading and writing of scene-file fields.
#include "engine3d/scene_io.h"

#include <cstring>

namespace vela {

u64 SceneReader::left() {
    const i64 inChunk = i64{stream.size()} - i64{stream.tell()};
    i64 n = inChunk;
    if (stream.inner != nullptr) {
        const i64 below = i64{stream.inner->size()} - i64{stream.inner->tell()};
        if (below < n) n = below;
    }
    return n > 0 ? static_cast<u64>(n) : 0;
}

bool SceneReader::read(void* destination, u32 count) {
    if (count == 0) return true;
    u32 got = 0;
    if (!exhausted && left() >= count) got = stream.read(destination, count);
    if (got < count) {
        // Short data reads as zeros; the record stays well defined.
        std::memset(static_cast<u8*>(destination) + got, 0, count - got);
        exhausted = true;
        return false;
    }
    return true;
}

u8 SceneReader::u8v() {
    u8 b = 0;
    read(&b, 1);
    return b;
}

u16 SceneReader::u16v() {
    u8 b[2];
    read(b, 2);
    return getLE16(b);
}

u32 SceneReader::u32v() {
    u8 b[4];
    read(b, 4);
    return getLE32(b);
}

float SceneReader::f32() {
    const u32 bits = u32v();
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}

bool ChunkWalk::next(u32& identifier) {
    ChunkStream& s = reader_.stream;
    const i64 pos = s.tell();
    if (lastStart_ >= 0 && pos <= lastStart_) return false;
    if (pos >= i64{s.size()}) return false;
    if (reader_.left() < 6) return false;
    lastStart_ = pos;
    // A child starts with a fresh record: shortness inside one chunk must not
    // stop its siblings from being read.
    reader_.exhausted = false;
    identifier = 0;
    s.openChunk(identifier, kSceneChunkFlags);
    return true;
}

void SceneWriter::f32(float v) {
    u32 bits;
    std::memcpy(&bits, &v, 4);
    u32v(bits);
}

}  // namespace vela
