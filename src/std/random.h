// The one pseudo-random generator (seeded 0 at start, never reseeded by the
// show, so every run draws the same sequence) and the fast pixel-run fills.
#pragma once

#include "std/_def.h"

namespace vela {

// A value in 0 .. n-1: the high half of the 64-bit product of the new seed
// and n, after seed := seed * 134775813 + 1.
u32 random(u32 n);
// The generator's state, for tests and tools that replay from a known seed.
u32& randomSeed();

void fillBytes(void* destination, u32 value, u64 count);
void fillDwords(void* destination, u32 value, u64 count);
// Pixels of 1, 2, 3 or 4 bytes; the low bytes of value, least significant first.
void fillPixels(void* destination, u32 value, u64 count, u32 bytesPerPixel);

}  // namespace vela
