// Array of fixed-size records, counted from 1, growing by a chosen step.
#pragma once

#include <cstring>

#include "std/memory.h"

namespace vela {

// Keeps records of elementSize bytes in one reallocBlock block, at positions from 1, and stores a
// capacity that grows by growBy beyond the requested count plus two spare slots. insert and append
// go through resize, so storage grows only when capacity falls below count + 2. resize(0) frees
// the block.
class RecArray {
public:
    u32 count = 0;
    u8* data = nullptr;
    u32 growBy = 0;
    u32 capacity = 0;
    u32 elementSize = 0;

    RecArray(u32 elementSize, u32 initialCount, u32 growStep)
        : growBy(growStep), elementSize(elementSize) {
        resize(initialCount);
    }
    RecArray(const RecArray&) = delete;
    RecArray& operator=(const RecArray&) = delete;
    virtual ~RecArray() { freeBlock(data); }

    virtual void resize(u32 n) {
        if (n == 0) {
            freeBlock(data);
            data = nullptr;
            count = 0;
            capacity = 0;
            return;
        }
        // With growBy 8, resize(10) allocates 20 records, so counts up to 18 reuse the block and
        // 19 reallocates it to 29.
        if (u64{capacity} >= u64{n} + 2) {
            count = n;
            return;
        }
        const u64 wanted = u64{n} + growBy + 2;
        // The block size is computed in 64 bits; the allocator refuses what
        // no 32-bit capacity could describe.
        data = static_cast<u8*>(reallocBlock(data, wanted > 0xFFFFFFFFu ? kMaxBlockSize + 1
                                                                          : wanted * elementSize));
        capacity = static_cast<u32>(wanted);
        count = n;
    }

    void insert(u32 position, const void* record) {
        resize(count + 1);
        if (position != count)
            std::memmove(at(position + 1), at(position), (u64{count} - position) * elementSize);
        std::memcpy(at(position), record, elementSize);
    }

    void append(const void* record) { insert(count + 1, record); }

    void clear() {
        if (count != 0) resize(0);
    }

    u8* at(u32 position) const { return data + u64{position} * elementSize; }
    template <typename T>
    T* as(u32 position) const {
        return reinterpret_cast<T*>(at(position));
    }
};

}  // namespace vela
