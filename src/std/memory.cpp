/*
 * Wraps malloc, realloc and free so that each requested size is rounded up to a multiple of 4, and
 * so that an oversize request or a failed call ends the program through fatalError(errOutOfMemory)
 * instead of returning null. reallocBlock checks malloc_usable_size first and keeps a block that
 * already fits. Every allocation, reallocBlock call, move and free is counted in the shared
 * blockStats counters.
 */
#include "std/memory.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "std/basic.h"

namespace vela {

namespace {
// Adding 3 and then clearing the low two bits gives the next multiple of 4: 5 becomes 8, 8 stays
// 8, and 0 stays 0.
u64 roundUp4(u64 size) { return (size + 3) & ~u64{3}; }
}  // namespace

BlockStats& blockStats() {
    static BlockStats stats;
    return stats;
}

void* allocBlock(u64 size) {
    if (size > kMaxBlockSize) fatalError(errOutOfMemory);
    const u64 rounded = roundUp4(size);
    // Only a zero size rounds to 0, so an empty request returns null and is not counted as an
    // allocation.
    if (rounded == 0) return nullptr;
    void* block = std::malloc(rounded);
    if (block == nullptr) fatalError(errOutOfMemory);
    ++blockStats().allocs;
    return block;
}

void* reallocBlock(void* block, u64 size) {
    ++blockStats().reallocCalls;
    if (block == nullptr) return allocBlock(size);
    if (size > kMaxBlockSize) fatalError(errOutOfMemory);
    const u64 rounded = roundUp4(size);
    const u64 usable = malloc_usable_size(block);
    // Shrinking (or growing within the slack) stays in place.
    if (rounded <= usable) return block;
    // realloc extends in place when the heap allows and moves otherwise.
    void* moved = std::realloc(block, rounded);
    if (moved == nullptr) fatalError(errOutOfMemory);
    if (moved != block) ++blockStats().moves;
    return moved;
}

void freeBlock(void* block) {
    if (block == nullptr) return;
    ++blockStats().frees;
    std::free(block);
}

u64 blockSize(const void* block) {
    return block ? malloc_usable_size(const_cast<void*>(block)) : 0;
}

}  // namespace vela
