// Block cache over another stream. Counts are computed in 64 bits and
// clamped at 0, so a block past the end never turns into a negative read.
#include "stream/buffer.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace vela {

namespace {
constexpr i64 kMaxLength = std::numeric_limits<i32>::max();
}

BufferStream::BufferStream(Stream* innerStream, u32 blockBytes) : AbstractStream(innerStream) {
    changeBlockSize(blockBytes);
}

BufferStream::~BufferStream() { freeBlock(buffer); }

// Flushes the old block before reallocating, then realigns to the new size: with position 5000 and
// n 4096, blockStart becomes 4096, blockEnd 8192 and cursor buffer + 904, and an open stream
// reloads that block from the inner stream.
void BufferStream::changeBlockSize(u32 n) {
    if (n == 0) {
        error(errNotEnoughSpace);
        return;
    }
    // Must run while blockSize still holds the old size, because flush writes up to blockSize
    // bytes of the current block.
    if (isOpen() && (mode & modeWrite) && buffer) flush();
    u8* grown = static_cast<u8*>(reallocBlock(buffer, n));
    // On a failed allocation, buffer, blockSize and the block bounds stay as they were.
    if (grown == nullptr) {
        error(errNotEnoughSpace);
        return;
    }
    buffer = grown;
    blockSize = n;
    blockStart = static_cast<i32>(position / static_cast<i64>(n) * n);
    // Block ends are capped at the largest 32-bit position, so blockEnd never wraps.
    blockEnd = static_cast<i32>(std::min<i64>(i64{blockStart} + n, kMaxLength));
    cursor = buffer + (position - blockStart);
    if (isOpen()) {
        inner->seek(blockStart, 0);
        propagate();
        fill();
    }
}

void BufferStream::open(const char* name, u32 openMode) {
    AbstractStream::open(name, openMode);
    // The cached length comes from the inner stream once; after this, writes through the cache
    // extend it.
    length = inner->size();
    blockStart = 0;
    blockEnd = static_cast<i32>(std::min<i64>(blockSize, kMaxLength));
    cursor = buffer;
    dirty = false;
    fill();
}

void BufferStream::close() {
    if (mode & modeWrite) flush();
    AbstractStream::close();
}

// Loads only the part of the block below length: with length 10000, blockSize 4096 and blockStart
// 8192, 1808 bytes are read, and a block at 12288 reads nothing.
void BufferStream::fill() {
    const i64 n = std::clamp<i64>(i64{length} - blockStart, 0, blockSize);
    if (n > 0) {
        const u32 got = inner->read(buffer, static_cast<u32>(n));
        propagate();
        // An inner stream shorter than it claimed leaves zeros, not stale bytes.
        if (got < n) std::memset(buffer + got, 0, static_cast<size_t>(n - got));
        // In write mode the inner stream goes back to blockStart, so a later flush writes the
        // block over the place it came from.
        if (mode & modeWrite) {
            inner->seek(blockStart, 0);
            propagate();
        }
    }
    dirty = false;
}

void BufferStream::flush() {
    // A clean block of a readable stream is skipped by a forward seek instead of being rewritten.
    // Otherwise the valid part is written, which also moves the inner stream past the block.
    if ((mode & modeRead) && !dirty) {
        inner->seek(static_cast<i32>(blockSize), 1);
    } else {
        const i64 n = std::clamp<i64>(i64{length} - blockStart, 0, blockSize);
        if (n > 0) inner->write(buffer, static_cast<u32>(n));
    }
    propagate();
    dirty = false;
}

// Moves to the adjacent block. It relies on the inner stream standing at the old blockEnd after
// fill or flush.
void BufferStream::nextBlock() {
    cursor = buffer;
    blockStart = blockEnd;
    blockEnd = static_cast<i32>(std::min<i64>(i64{blockEnd} + blockSize, kMaxLength));
    fill();
}

u32 BufferStream::readByte() {
    // At the end, 0 is returned and the position does not move.
    if (position >= length) return 0;
    const u32 value = *cursor++;
    ++position;
    if (position >= blockEnd) {
        // In write mode a block, even a clean one, is written back before the next one replaces it
        // in the buffer.
        if (mode & modeWrite) flush();
        nextBlock();
    }
    return value;
}

void BufferStream::writeByte(u32 value) {
    if (position >= kMaxLength) {
        error(errWrite);
        return;
    }
    *cursor++ = static_cast<u8>(value);
    ++position;
    if (position > length) length = position;
    dirty = true;
    if (position >= blockEnd) {
        flush();
        nextBlock();
    }
}

// Works in three steps: the rest of the current block, whole blocks read straight into the
// destination, and the tail from a newly loaded block. Blocksize 4096, position 1000, count 10000:
// 3096 bytes are copied, 4096 are read directly, and 2808 come from the block at 8192, ending at
// position 11000.
u32 BufferStream::read(void* destination, u32 count) {
    const i64 left = i64{length} - position;
    if (left <= 0 || count == 0) return 0;
    const u32 total = static_cast<u32>(std::min<i64>(count, left));
    auto* out = static_cast<u8*>(destination);
    u32 rest = total;
    const u32 inBlock = static_cast<u32>(blockEnd - position);
    // An exact fit also moves on, so the cursor never rests at blockEnd.
    if (rest >= inBlock) {
        std::memcpy(out, cursor, inBlock);
        if (mode & modeWrite) flush();
        position += static_cast<i32>(inBlock);
        out += inBlock;
        rest -= inBlock;
        const u32 direct = rest - rest % blockSize;
        if (direct > 0) {
            inner->read(out, direct);
            propagate();
            position += static_cast<i32>(direct);
            // blockEnd skips the directly read bytes, so nextBlock loads the block right after
            // them.
            blockEnd += static_cast<i32>(direct);
            out += direct;
            rest -= direct;
        }
        nextBlock();
    }
    std::memcpy(out, cursor, rest);
    cursor += rest;
    position += static_cast<i32>(rest);
    return total;
}

u32 BufferStream::write(const void* source, u32 count) {
    const auto* in = static_cast<const u8*>(source);
    u32 rest = count;
    // A write past the largest position records the error but still stores the part that fits, and
    // returns that count.
    if (position + static_cast<i64>(rest) > kMaxLength) {
        error(errWrite);
        rest = static_cast<u32>(kMaxLength - position);
    }
    const u32 accepted = rest;
    const u32 room = static_cast<u32>(blockEnd - position);
    if (rest >= room) {
        std::memcpy(cursor, in, room);
        dirty = true;
        position += static_cast<i32>(room);
        if (position > length) length = position;
        // The full block is written back before the direct bytes, so the inner stream receives
        // data in file order.
        flush();
        in += room;
        rest -= room;
        const u32 direct = rest - rest % blockSize;
        if (direct > 0) {
            inner->write(in, direct);
            propagate();
            position += static_cast<i32>(direct);
            blockEnd += static_cast<i32>(direct);
            if (position > length) length = position;
            in += direct;
            rest -= direct;
        }
        // In write mode this reads the existing bytes of the next block, so a partial write leaves
        // its other bytes intact.
        nextBlock();
    }
    if (rest > 0) {
        std::memcpy(cursor, in, rest);
        dirty = true;
        cursor += rest;
        position += static_cast<i32>(rest);
        if (position > length) length = position;
    }
    return accepted;
}

i32 BufferStream::seek(i32 offset, i32 origin) {
    i64 target = seekTarget(offset, origin, position, length);
    if (target < 0) target = 0;
    // Only a writable stream may grow by seeking. Otherwise the seek fails and stops at length.
    if (target > length) {
        if ((mode & modeWrite) && target <= kMaxLength) {
            // The gap inside the loaded block reads as zeros, not as what the
            // buffer held before.
            const i64 from = std::max<i64>(length, blockStart);
            const i64 to = std::min<i64>(target, blockEnd);
            if (to > from) std::memset(buffer + (from - blockStart), 0, static_cast<size_t>(to - from));
            length = static_cast<i32>(target);
        } else {
            error(errSeek);
            target = length;
        }
    }
    // A target equal to blockEnd counts as outside, because a cursor may not sit at the block's
    // end.
    if (target < blockStart || target >= blockEnd) {
        if (mode & modeWrite) flush();
        blockStart = static_cast<i32>(target / blockSize * blockSize);
        blockEnd = static_cast<i32>(std::min<i64>(i64{blockStart} + blockSize, kMaxLength));
        inner->seek(blockStart, 0);
        propagate();
        fill();
    }
    position = static_cast<i32>(target);
    cursor = buffer + (position - blockStart);
    return position;
}

}  // namespace vela
