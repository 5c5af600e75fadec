// Heap blocks for every data block of the system. Running out of memory is
// never the caller's problem: it ends the program through fatalError(4).
#pragma once

#include "std/_def.h"

namespace vela {

// Largest block the allocator hands out (4 GiB minus 32).
inline constexpr u64 kMaxBlockSize = 4294967264ull;

// At least `size` bytes (rounded up to a multiple of 4); size 0 may give none.
void* allocBlock(u64 size);
// Resizes in place when it can, else moves the contents to a new block.
void* reallocBlock(void* block, u64 size);
void freeBlock(void* block);
// Usable bytes of a block (0 for none).
u64 blockSize(const void* block);

// Counters for tests and benchmarks that watch how often storage moves.
struct BlockStats {
    u64 allocs = 0;
    u64 reallocCalls = 0;  // every reallocBlock call
    u64 moves = 0;         // reallocBlock calls that had to take a new block
    u64 frees = 0;
};
BlockStats& blockStats();

}  // namespace vela
