// Memory streams: growth, the end of the data, and failed growth that must
// leave everything as it was.
#include <gtest/gtest.h>

#include <cstring>

#include "std/pathname.h"
#include "stream/stream.h"
#include "stream_fixtures.h"

using namespace vela;
using namespace vela::testing_support;

TEST(MemStream, GrowsAcrossManyBlocksAndReadsBack) {
    MemStream s(16);
    s.open("", Stream::modeRead | Stream::modeWrite);
    const std::vector<u8> data = pattern(50000);
    for (size_t i = 0; i < 1000; ++i) s.writeByte(data[i]);
    s.write(data.data() + 1000, 49000);
    EXPECT_EQ(s.size(), 50000);
    EXPECT_GE(s.capacity, 50000u);
    EXPECT_EQ(s.capacity % 16384, 0u);
    s.seek(0, 0);
    std::vector<u8> back(50000);
    EXPECT_EQ(s.read(back.data(), 60000), 50000u);
    EXPECT_EQ(back, data);
    EXPECT_FALSE(s.failed());
    s.close();
}

TEST(MemStream, ReadByteAtTheEndDoesNotAdvance) {
    MemStream s;
    s.open("", Stream::modeRead | Stream::modeWrite);
    s.writeByte(7);
    s.seek(0, 0);
    EXPECT_EQ(s.readByte(), 7u);
    EXPECT_EQ(s.readByte(), 0u);
    EXPECT_EQ(s.tell(), 1);
    s.close();
}

TEST(MemStream, SeekPastTheEnd) {
    MemStream s;
    s.open("", Stream::modeRead | Stream::modeWrite);
    s.write("abc", 3);
    EXPECT_EQ(s.seek(20000, 0), 20000);
    EXPECT_EQ(s.size(), 20000);
    s.seek(3, 0);
    EXPECT_EQ(s.readByte(), 0u);  // the gap reads as zeros
    s.close();

    MemStream r;
    r.open("", Stream::modeRead);
    EXPECT_EQ(r.seek(10, 2), 0);
    EXPECT_EQ(r.errorCode, errSeek);
    r.close();
}

TEST(MemStream, FailedGrowthChangesNothing) {
    MemStream s;
    s.open("", Stream::modeRead | Stream::modeWrite);
    s.write("hello", 5);
    s.seek(2, 0);
    // Growth past what a 32-bit position can describe is refused before any
    // byte of the source is touched.
    EXPECT_EQ(s.write("x", 0xFFFFFFF0u), 0u);
    EXPECT_EQ(s.errorCode, errNotEnoughSpace);
    EXPECT_EQ(s.tell(), 2);
    EXPECT_EQ(s.size(), 5);
    s.seek(0, 0);
    char back[6] = {};
    s.read(back, 5);
    EXPECT_STREQ(back, "hello");
    s.close();
}

TEST(String, ReadsTheLengthPrefixedForm) {
    const struct {
        std::vector<u8> bytes;
        const char* expected;
    } cases[] = {
        {{3, 0, 0, 0, 'a', 'b', 'c', 'x'}, "abc"},
        {{0, 0, 0, 0, 'z'}, ""},
        // A length past the data (here near 2^32) reads only what is there.
        {{0xFF, 0xFF, 0xFF, 0xFF, 'o', 'k'}, "ok"},
        {{1, 0}, ""},
    };
    for (const auto& c : cases) {
        MemStream s;
        s.open("", Stream::modeRead | Stream::modeWrite);
        s.write(c.bytes.data(), static_cast<u32>(c.bytes.size()));
        s.seek(0, 0);
        String text;
        text.readFrom(s);
        EXPECT_STREQ(text.c_str(), c.expected);
        s.close();
    }
}
