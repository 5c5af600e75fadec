// Chunk container: header dialects, relative positions, writing, and walks
// over damaged files that must always end.
#include <gtest/gtest.h>

#include <functional>

#include "stream/chunk.h"
#include "stream_fixtures.h"

using namespace vela;
using namespace vela::testing_support;

namespace {

// A chunk stream over an open memory stream holding the given bytes.
struct Fixture {
    MemStream memory;
    ChunkStream* chunks;
    // The memory is filled while writable, rewound, and only then set to the requested mode, so a
    // read-only fixture still has its contents.
    explicit Fixture(const std::vector<u8>& bytes, u32 openMode = Stream::modeRead | Stream::modeWrite) {
        memory.open("", Stream::modeRead | Stream::modeWrite);
        memory.write(bytes.data(), static_cast<u32>(bytes.size()));
        memory.seek(0, 0);
        memory.mode = openMode;
        chunks = new ChunkStream(&memory);
    }
    ~Fixture() {
        // chunks refers to memory, so it is deleted before memory closes.
        delete chunks;
        memory.close();
    }
};

// Builds a 2-byte id and a 4-byte length, both little-endian, which is the header that format 6
// reads.
std::vector<u8> header6(u16 id, u32 length) {
    return {static_cast<u8>(id), static_cast<u8>(id >> 8), static_cast<u8>(length),
            static_cast<u8>(length >> 8), static_cast<u8>(length >> 16), static_cast<u8>(length >> 24)};
}

std::vector<u8> concat(std::initializer_list<std::vector<u8>> parts) {
    std::vector<u8> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Walks every chunk recursively (depth-first) and records identifiers.
void walk(ChunkStream& c, std::vector<u32>& seen, int guard = 0) {
    // The guard and the count check below end the walk if a damaged file would make it run
    // forever.
    ASSERT_LT(guard, 100000) << "walk does not end";
    while (c.tell() < c.size()) {
        u32 id = 0;
        c.openChunk(id, 6);
        seen.push_back(id);
        // Ids with 1 in the top nibble are walked into as containers while the depth allows.
        if (c.depth < ChunkStream::kMaxDepth && (id & 0xF000) == 0x1000) walk(c, seen, guard + 1);
        c.endChunk();
        if (c.failed() && c.errorCode == errInvalidOption) return;
        ASSERT_LT(seen.size(), 100000u);
    }
}

}  // namespace

TEST(ChunkStream, ShortIdLengthWithHeader) {
    Fixture f(concat({header6(0x4521, 106), pattern(100), header6(0x0002, 6)}), Stream::modeRead);
    u32 id = 0;
    f.chunks->openChunk(id, 6);
    EXPECT_EQ(id, 0x4521u);
    // With format 6 the length counts the 6-byte header, so 106 leaves 100 payload bytes, and tell
    // starts at 0 within the payload.
    EXPECT_EQ(f.chunks->size(), 100);
    EXPECT_EQ(f.chunks->tell(), 0);
    f.chunks->seek(10, 1);
    f.chunks->seek(10, 1);
    EXPECT_EQ(f.chunks->tell(), 20);
    f.chunks->endChunk();  // partly read: lands after the payload
    // After 20 of the 100 bytes, endChunk skips the rest; at top level tell is 106, the end of the
    // whole chunk.
    EXPECT_EQ(f.chunks->tell(), 106);
    f.chunks->openChunk(id, 6);
    EXPECT_EQ(id, 2u);
    EXPECT_EQ(f.chunks->size(), 0);
    f.chunks->endChunk();
    EXPECT_FALSE(f.chunks->failed());
}

TEST(ChunkStream, BigEndianLengthsAndAlignment) {
    // 4-byte id, big-endian 4-byte length 10, payload, 2 padding bytes, next.
    std::vector<u8> bytes = {'A', 'B', 'C', 'D', 0, 0, 0, 10};
    bytes.resize(bytes.size() + 10, 0x77);
    bytes.insert(bytes.end(), {0, 0, 'E', 'F', 'G', 'H', 0, 0, 0, 0});
    Fixture f(bytes, Stream::modeRead);
    u32 id = 0;
    f.chunks->openChunk(id, chunkBigEndian | chunkAlign4);
    // The id is read low byte first even here; only the length is big-endian, and it excludes the
    // header.
    EXPECT_EQ(id, 0x44434241u);
    EXPECT_EQ(f.chunks->size(), 10);
    f.chunks->endChunk();
    // The payload ends at 18, and alignment to 4 skips the 2 padding bytes.
    EXPECT_EQ(f.memory.tell(), 20);
    f.chunks->openChunk(id, chunkBigEndian | chunkAlign4);
    EXPECT_EQ(id, 0x48474645u);
    f.chunks->endChunk();
    EXPECT_FALSE(f.chunks->failed());
}

TEST(ChunkStream, PaddingMissingAtTheEndOfAFileIsNoError) {
    std::vector<u8> bytes = {'A', 'B', 'C', 'D', 0, 0, 0, 1, 9};
    Fixture f(bytes, Stream::modeRead);
    u32 id = 0;
    f.chunks->openChunk(id, chunkBigEndian | chunkAlign4);
    f.chunks->endChunk();
    EXPECT_FALSE(f.chunks->failed());
    // The payload ends at 9 along with the file, and the missing padding up to 12 causes no error.
    EXPECT_EQ(f.chunks->tell(), 9);
}

TEST(ChunkStream, WritingFillsInTheLengthsOfNestedChunks) {
    Fixture f({});
    f.chunks->beginChunk(0x4521, 6);
    const std::vector<u8> payload = pattern(100);
    f.chunks->write(payload.data(), 100);
    EXPECT_EQ(f.chunks->size(), 100);
    f.chunks->beginChunk(0x1234, 6 | chunkAlign4);
    f.chunks->write("abc", 3);
    f.chunks->endChunk();
    f.chunks->endChunk();
    EXPECT_EQ(f.chunks->depth, 0u);
    EXPECT_FALSE(f.chunks->failed());
    const std::vector<u8> stored(f.memory.data(), f.memory.data() + f.memory.size());
    // The inner chunk is padded to 4 before its header and after its payload.
    ASSERT_EQ(stored.size(), 6u + 100 + 2 + 6 + 3 + 3);
    // The outer length 120 counts its header, the 100 bytes, the 2 padding bytes and the inner
    // chunk with its trailing padding: 6 + 100 + 2 + 6 + 3 + 3.
    EXPECT_EQ(std::vector<u8>(stored.begin(), stored.begin() + 6), header6(0x4521, 120));
    // The inner header sits at 6 + 100 + 2 = 108, and its length 9 counts only its header and 3
    // bytes.
    EXPECT_EQ(std::vector<u8>(stored.begin() + 108, stored.begin() + 114), header6(0x1234, 9));

    // And it reads back.
    f.chunks->seek(0, 0);
    u32 id;
    f.chunks->openChunk(id, 6);
    // Read back, the outer payload is 120 - 6 = 114 bytes, and the inner header lies at 108 - 6 =
    // 102 within it.
    EXPECT_EQ(f.chunks->size(), 114);
    f.chunks->seek(102, 0);  // the writer padded before the inner header
    f.chunks->openChunk(id, 6 | chunkAlign4);
    EXPECT_EQ(id, 0x1234u);
    char text[4] = {};
    f.chunks->read(text, 3);
    EXPECT_STREQ(text, "abc");
    f.chunks->endChunk();
    f.chunks->endChunk();
    EXPECT_FALSE(f.chunks->failed());
}

TEST(ChunkStream, OperationsOutOfOrderAreRefused) {
    Fixture f(header6(1, 6), Stream::modeRead);
    f.chunks->endChunk();
    // endChunk with nothing open is refused.
    EXPECT_EQ(f.chunks->errorCode, errInvalidOption);
    Fixture g(header6(1, 6), Stream::modeRead);
    g.chunks->beginChunk(1, 6);
    // beginChunk on a read-only stream is refused, leaves the depth at 0 and writes nothing.
    EXPECT_EQ(g.chunks->errorCode, errInvalidOption);
    EXPECT_EQ(g.chunks->depth, 0u);
    EXPECT_EQ(g.memory.size(), 6);
}

TEST(ChunkStream, DamagedLengthsAreReportedAndTheWalkEnds) {
    const struct {
        const char* what;
        std::vector<u8> bytes;
    } cases[] = {
        {"length below the header", concat({header6(0x0001, 3), header6(0x0002, 6)})},
        {"length of zero", concat({header6(0x0001, 0), header6(0x0002, 6)})},
        {"past the end of the stream", concat({header6(0x0001, 1000), pattern(20)})},
        {"past the parent", concat({header6(0x1000, 20), header6(0x0005, 500), pattern(8),
                                     header6(0x0006, 6)})},
        {"header cut short", {0x01, 0x00, 0x07}},
        {"length near 2^32", concat({header6(0x1000, 0xFFFFFFFF), header6(0x0007, 0xFFFFFFF0)})},
    };
    // Each case must end with errInvalidFormat, the depth back at 0 and at most 3 chunks seen. The
    // cases are a length below the 6-byte header or zero, one running past the stream or its
    // parent, a 3-byte header, and lengths near 2^32.
    for (const auto& c : cases) {
        Fixture f(c.bytes, Stream::modeRead);
        std::vector<u32> seen;
        walk(*f.chunks, seen);
        EXPECT_EQ(f.chunks->errorCode, errInvalidFormat) << c.what;
        EXPECT_EQ(f.chunks->depth, 0u) << c.what;
        EXPECT_LE(seen.size(), 3u) << c.what;
    }
}

TEST(ChunkStream, NestingDeeperThanTheTableIsRefused) {
    // 40 nested container chunks, each holding the next.
    std::vector<u8> bytes;
    const u32 levels = 40;
    for (u32 i = 0; i < levels; ++i) {
        // Each length covers its own header and all deeper ones, so the outermost is 6 * 40 = 240
        // and the innermost is 6, an empty payload.
        const std::vector<u8> h = header6(0x1000, 6 * (levels - i));
        bytes.insert(bytes.end(), h.begin(), h.end());
    }
    Fixture f(bytes, Stream::modeRead);
    u32 id;
    for (u32 i = 0; i < levels; ++i) f.chunks->openChunk(id, 6);
    // Opening stops at kMaxDepth with errRangeCheck instead of going 40 deep.
    EXPECT_EQ(f.chunks->errorCode, errRangeCheck);
    EXPECT_EQ(f.chunks->depth, ChunkStream::kMaxDepth);
    for (u32 i = 0; i < levels; ++i) f.chunks->endChunk();
    // Closing 40 times still leaves the depth at 0.
    EXPECT_EQ(f.chunks->depth, 0u);
}
