// Nested, length-prefixed chunks over another stream. While a chunk is open,
// tell, size and seek are relative to its payload, so a reader walks the
// children with `while (tell() < size()) { openChunk; ...; endChunk; }` and
// skips what it does not know by closing the chunk. A chunk whose header lies
// about its length is reported (error 23) and bounded by its parent, so such
// a walk always ends.
#pragma once

#include "stream/stream.h"

namespace vela {

enum ChunkFlags : u32 {
    chunkShortLength = 0x01,       // 2-byte length field (else 4)
    chunkLengthWithHeader = 0x02,  // the length counts identifier and length field
    chunkShortId = 0x04,           // 2-byte identifier (else 4)
    chunkBigEndian = 0x08,         // big-endian length field
    chunkAlign2 = 0x10,            // pad to 2 after the chunk
    chunkAlign4 = 0x20,            // pad to 4 after the chunk
    chunkWriting = 0x8000,         // internal: the chunk is being written
};

class ChunkStream : public AbstractStream {
public:
    static constexpr u32 kMaxDepth = 32;

    u32 depth = 0;
    u32 lengthPos[kMaxDepth] = {};
    u32 chunkLength[kMaxDepth] = {};
    u32 chunkFlags[kMaxDepth] = {};

    explicit ChunkStream(Stream* innerStream = nullptr) : AbstractStream(innerStream) {}

    void open(const char* name, u32 openMode) override;
    i32 seek(i32 offset, i32 origin) override;
    i32 tell() override;
    i32 size() override;

    // Reads a chunk header; the identifier is returned in its low bytes.
    void openChunk(u32& identifier, u32 chunkFlagBits);
    // Starts a chunk for writing; its length is filled in by endChunk.
    void beginChunk(u32 identifier, u32 chunkFlagBits);
    // Closes the innermost chunk: a read chunk moves to the end of its
    // payload, a written one gets its length field.
    void endChunk();

private:
    i64 payloadSize_[kMaxDepth] = {};  // effective payload of each read chunk
    static u32 idSize(u32 f) { return (f & chunkShortId) ? 2 : 4; }
    static u32 lengthSize(u32 f) { return (f & chunkShortLength) ? 2 : 4; }
    i64 payloadStart(u32 level) const { return i64{lengthPos[level]} + lengthSize(chunkFlags[level]); }
    void pad(u32 f);
};

}  // namespace vela
