// Chunk container. Read chunks are bounded by their parent (or the end of
// the stream): a header whose length lies is recorded as error 23 and the
// chunk is cut to what its parent holds, so every walk ends.
#include "stream/chunk.h"

#include <algorithm>
#include <limits>

namespace vela {

namespace {
u32 byteSwap32(u32 v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
}  // namespace

void ChunkStream::open(const char* name, u32 openMode) {
    AbstractStream::open(name, openMode);
    depth = 0;
}

i32 ChunkStream::tell() {
    if (depth == 0) return inner->tell();
    return static_cast<i32>(inner->tell() - payloadStart(depth - 1));
}

i32 ChunkStream::size() {
    if (depth == 0) return inner->size();
    const u32 level = depth - 1;
    if (chunkFlags[level] & chunkWriting) return static_cast<i32>(inner->size() - payloadStart(level));
    return static_cast<i32>(payloadSize_[level]);
}

i32 ChunkStream::seek(i32 offset, i32 origin) {
    if (depth == 0) return forwardSeek(offset, origin);
    seekInWindow(offset, origin, payloadStart(depth - 1), size());
    return tell();
}

void ChunkStream::openChunk(u32& identifier, u32 chunkFlagBits) {
    identifier = 0;
    if (depth >= kMaxDepth) {
        // The arrays hold 32 levels; a deeper chunk is refused, not stored.
        error(errRangeCheck);
        return;
    }
    const u32 f = chunkFlagBits & ~u32{chunkWriting};
    u8 raw[4] = {0, 0, 0, 0};
    const u32 idBytes = idSize(f);
    const u32 lenBytes = lengthSize(f);
    bool complete = inner->read(raw, idBytes) == idBytes;
    for (u32 i = 0; i < idBytes; ++i) identifier |= u32{raw[i]} << (8 * i);
    lengthPos[depth] = static_cast<u32>(inner->tell());
    chunkFlags[depth] = f;
    u8 len[4] = {0, 0, 0, 0};
    complete = inner->read(len, lenBytes) == lenBytes && complete;
    u32 value = 0;
    for (u32 i = 0; i < lenBytes; ++i) value |= u32{len[i]} << (8 * i);
    if (f & chunkBigEndian) value = byteSwap32(value);
    chunkLength[depth] = value;

    // Where this chunk must end: the parent's payload end, or the stream's.
    i64 limit = inner->size();
    if (depth > 0 && !(chunkFlags[depth - 1] & chunkWriting))
        limit = std::min(limit, payloadStart(depth - 1) + payloadSize_[depth - 1]);
    const i64 start = payloadStart(depth);
    i64 payload = value;
    if (f & chunkLengthWithHeader) payload -= idBytes + lenBytes;
    if (!complete || payload < 0 || start + payload > limit) {
        error(errInvalidFormat);
        // End the level: the chunk reaches to its parent's end, so the
        // parent's walk stops after it.
        payload = std::max<i64>(0, limit - start);
    }
    payloadSize_[depth] = payload;
    ++depth;
    if (depth == kMaxDepth) error(errRangeCheck);
}

void ChunkStream::beginChunk(u32 identifier, u32 chunkFlagBits) {
    if (!(mode & modeWrite)) {
        error(errInvalidOption);
        return;
    }
    if (depth >= kMaxDepth) {
        error(errRangeCheck);
        return;
    }
    const u32 f = chunkFlagBits | chunkWriting;
    pad(f);
    u8 raw[4];
    putLE32(raw, identifier);
    inner->write(raw, idSize(f));
    lengthPos[depth] = static_cast<u32>(inner->tell());
    chunkFlags[depth] = f;
    chunkLength[depth] = 0;
    payloadSize_[depth] = 0;
    inner->seek(static_cast<i32>(lengthSize(f)), 1);
    propagate();
    ++depth;
    if (depth == kMaxDepth) error(errRangeCheck);
}

void ChunkStream::endChunk() {
    if (depth == 0) {
        error(errInvalidOption);
        return;
    }
    const u32 level = depth - 1;
    const u32 f = chunkFlags[level];
    if (f & chunkWriting) {
        const i32 resume = inner->tell();
        u32 value = static_cast<u32>(size());
        if (f & chunkLengthWithHeader) value += idSize(f) + lengthSize(f);
        chunkLength[level] = value;
        inner->seek(static_cast<i32>(lengthPos[level]), 0);
        if (f & chunkBigEndian) value = byteSwap32(value);
        u8 raw[4];
        putLE32(raw, value);
        inner->write(raw, lengthSize(f));
        inner->seek(resume, 0);
        propagate();
    } else {
        // To the end of the payload; a chunk whose header overran a
        // read-only stream stops at the stream's end.
        i64 end = payloadStart(level) + payloadSize_[level];
        if (!(mode & modeWrite)) end = std::min<i64>(end, inner->size());
        inner->seek(static_cast<i32>(std::min<i64>(end, std::numeric_limits<i32>::max())), 0);
        propagate();
    }
    pad(f);
    depth = level;
}

void ChunkStream::pad(u32 f) {
    const u32 unit = (f & chunkAlign4) ? 4 : (f & chunkAlign2) ? 2 : 0;
    if (unit == 0) return;
    i64 target = (i64{inner->tell()} + unit - 1) / unit * unit;
    // Padding is never written, so a file may end without it: a reader
    // stops at the end instead of failing there.
    if (!(mode & modeWrite) && target > inner->size()) target = inner->size();
    if (target != inner->tell()) inner->seek(static_cast<i32>(target), 0);
    propagate();
}

}  // namespace vela
