// Field-by-field access to the scene file through a ChunkStream: the chunk
// identifiers of the file, a bounded little-endian reader and a writer.
//
// SceneReader never trusts a count: left() is what the innermost chunk and
// the stream beneath it still hold, and every reader sizes its arrays by
// min(count, left() / record size) before it allocates. A read that comes up
// short marks the reader exhausted, so loops over records end with the data.
#pragma once

#include "std/std.h"
#include "stream/chunk.h"

namespace vela {

// Chunk identifiers of the scene file; every chunk uses the flags 6
// (2-byte identifier, 4-byte little-endian length that counts the header).
namespace chunk_id {
inline constexpr u32 scene = 0x4521;
inline constexpr u32 nameTable = 0x4010;
inline constexpr u32 materialChunk = 0x2000;
inline constexpr u32 meshChunk = 0x3000;
inline constexpr u32 meshHeader = 0x3010;
inline constexpr u32 meshVertices = 0x3200;
inline constexpr u32 meshFaces = 0x3100;
inline constexpr u32 meshGroups = 0x3300;
inline constexpr u32 animationChunk = 0x1000;
inline constexpr u32 animationHeader = 0x1010;
inline constexpr u32 objectUnit = 0x1110;
inline constexpr u32 cameraUnit = 0x1120;
inline constexpr u32 lightRampUnit = 0x1130;
inline constexpr u32 plainUnit = 0x1140;
inline constexpr u32 particleUnit = 0x1200;
}  // namespace chunk_id

inline constexpr u32 kSceneChunkFlags = chunkShortId | chunkLengthWithHeader;

class SceneReader {
public:
    explicit SceneReader(ChunkStream& stream) : stream(stream) {}

    ChunkStream& stream;
    bool exhausted = false;  // a read came up short

    // Bytes the innermost open chunk still holds, bounded by what the stream
    // beneath it holds (a chunk may claim more than the file has).
    u64 left();

    bool read(void* destination, u32 count);
    u8 u8v();
    u16 u16v();
    u32 u32v();
    float f32();

};

// Walks the children of the open chunk (or of the whole stream):
//     ChunkWalk walk(reader); u32 id;
//     while (walk.next(id)) { ...; walk.end(); }
// next() opens the following child; the walk stops when the payload is used
// up, when no header fits any more, or when a child made no progress.
class ChunkWalk {
public:
    explicit ChunkWalk(SceneReader& reader) : reader_(reader) {}
    bool next(u32& identifier);
    void end() { reader_.stream.endChunk(); }

private:
    SceneReader& reader_;
    i64 lastStart_ = -1;
};

class SceneWriter {
public:
    explicit SceneWriter(ChunkStream& stream) : stream(stream) {}

    ChunkStream& stream;

    void begin(u32 identifier) { stream.beginChunk(identifier, kSceneChunkFlags); }
    void end() { stream.endChunk(); }
    void u8v(u8 v) { stream.write(&v, 1); }
    void u16v(u16 v) {
        u8 b[2];
        putLE16(b, v);
        stream.write(b, 2);
    }
    void u32v(u32 v) {
        u8 b[4];
        putLE32(b, v);
        stream.write(b, 4);
    }
    void f32(float v);
    void bytes(const void* data, u32 count) { stream.write(data, count); }
};

}  // namespace vela
