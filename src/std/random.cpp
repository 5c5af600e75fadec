/*
 * Keeps one process-wide seed in a function-local static and steps it as a linear congruential
 * generator on each random call. The fills write repeated pixel values of 1 to 4 bytes, using
 * memset, byte stores or memcpy.
 */
#include "std/random.h"

#include <cstring>

namespace vela {

u32& randomSeed() {
    static u32 seed = 0;
    return seed;
}

u32 random(u32 n) {
    u32& seed = randomSeed();
    seed = seed * 134775813u + 1u;
    // Scaling by n through the high 32 bits avoids a modulo: a new seed of 0x80000000 with n = 10
    // gives 5.
    return static_cast<u32>((static_cast<u64>(seed) * n) >> 32);
}

void fillBytes(void* destination, u32 value, u64 count) {
    // memset repeats only the low byte of value; a count of 0 writes nothing.
    if (count) std::memset(destination, static_cast<int>(value & 0xFF), count);
}

void fillDwords(void* destination, u32 value, u64 count) {
    auto* p = static_cast<u8*>(destination);
    // memcpy of a local keeps unaligned destinations well defined.
    for (u64 i = 0; i < count; ++i) std::memcpy(p + i * 4, &value, 4);
}

void fillPixels(void* destination, u32 value, u64 count, u32 bytesPerPixel) {
    auto* p = static_cast<u8*>(destination);
    switch (bytesPerPixel) {
        case 1:
            fillBytes(p, value, count);
            break;
        case 2: {
            const u16 v = static_cast<u16>(value);
            for (u64 i = 0; i < count; ++i) std::memcpy(p + i * 2, &v, 2);
            break;
        }
        case 3: {
            const u8 b0 = static_cast<u8>(value), b1 = static_cast<u8>(value >> 8),
                     b2 = static_cast<u8>(value >> 16);
            for (u64 i = 0; i < count; ++i) {
                p[i * 3] = b0;
                p[i * 3 + 1] = b1;
                p[i * 3 + 2] = b2;
            }
            break;
        }
        case 4:
            fillDwords(p, value, count);
            break;
        // Any other pixel size leaves the destination untouched.
        default:
            break;
    }
}

}  // namespace vela
