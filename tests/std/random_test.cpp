// The generator's sequence and the exact extent of the fills.
#include <gtest/gtest.h>

#include <vector>

#include "std/random.h"

using namespace vela;

TEST(Random, StartsFromSeedZero) {
    // randomSeed returns a reference, so assigning 0 restarts the sequence; the first two draws
    // below 100 are then 0 and 3.
    randomSeed() = 0;
    EXPECT_EQ(random(100), 0u);
    EXPECT_EQ(random(100), 3u);
    randomSeed() = 0;
    random(1u << 31);
    // The expectation is the upper 32 bits of a 64-bit product with the full bound, computed in
    // unsigned long long so the test's own arithmetic cannot wrap.
    EXPECT_EQ(random(0xFFFFFFFFu), static_cast<u32>((134775814ull * 0xFFFFFFFFull) >> 32));
}

TEST(Fills, WriteExactlyTheirUnitsAtAnyAlignment) {
    for (u32 bpp : {1u, 2u, 3u, 4u}) {
        for (u32 offset = 0; offset < 4; ++offset) {
            for (u64 count : {0ull, 1ull, 5ull, 17ull}) {
                std::vector<u8> buffer(100, 0xEE);
                fillPixels(buffer.data() + offset, 0x00112233u, count, bpp);
                const u8 pattern[4] = {0x33, 0x22, 0x11, 0x00};
                for (u64 i = 0; i < buffer.size(); ++i) {
                    // For example, bpp 3, offset 1 and count 5 expect 33 22 11 repeated over bytes
                    // 1 to 15, with 0xEE left at byte 0 and from byte 16 on. Count 0 must leave
                    // all 100 bytes as 0xEE.
                    const bool inside = i >= offset && i < offset + count * bpp;
                    const u8 expected = inside ? pattern[(i - offset) % bpp] : 0xEE;
                    ASSERT_EQ(buffer[i], expected) << "bpp " << bpp << " offset " << offset
                                                   << " count " << count << " byte " << i;
                }
            }
        }
    }
}
