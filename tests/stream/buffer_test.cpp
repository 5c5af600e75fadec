// Block cache: which inner transfers happen, and a differential run against
// a plain byte vector with random reads, writes and seeks.
#include <gtest/gtest.h>

#include <random>
#include <utility>

#include "stream/buffer.h"
#include "stream_fixtures.h"

using namespace vela;
using namespace vela::testing_support;

namespace {

using Transfer = std::pair<i32, u32>;  // inner position, bytes

// A memory stream that starts with given contents and logs its transfers.
class LoggedStream : public MemStream {
public:
    explicit LoggedStream(std::vector<u8> contents) : contents_(std::move(contents)) {}
    // Stores the contents with write added to the mode, rewinds, then restores the requested mode
    // so the buffer stream gets only what it asked for. The qualified calls keep the setup out of
    // the logs, and the logs from any earlier open are dropped.
    void open(const char* name, u32 openMode) override {
        MemStream::open(name, openMode | modeWrite);
        MemStream::write(contents_.data(), static_cast<u32>(contents_.size()));
        MemStream::seek(0, 0);
        mode = openMode;
        reads.clear();
        writes.clear();
    }
    u32 read(void* buffer, u32 count) override {
        // Each transfer is logged with the inner position before it.
        reads.emplace_back(position, count);
        return MemStream::read(buffer, count);
    }
    u32 write(const void* buffer, u32 count) override {
        writes.emplace_back(position, count);
        return MemStream::write(buffer, count);
    }
    void close() override {
        // bytes() needs the contents after close, so they are copied before MemStream::close.
        kept_.assign(block, block + length);
        MemStream::close();
    }
    // The contents, also after the buffer stream closed this stream.
    std::vector<u8> bytes() const { return isOpen() ? std::vector<u8>(block, block + length) : kept_; }
    std::vector<Transfer> reads, writes;

private:
    std::vector<u8> contents_, kept_;
};

}  // namespace

TEST(BufferStream, LoadsAlignedBlocks) {
    auto* inner = new LoggedStream(pattern(10000));
    BufferStream s(inner, 4096);
    s.open("x", Stream::modeRead);
    // Opening loads the first 4096-byte block at once.
    EXPECT_EQ(inner->reads, (std::vector<Transfer>{{0, 4096}}));
    s.seek(5000, 0);
    s.seek(9000, 0);
    // Seeking to 5000 loads the block at 4096, and seeking to 9000 loads the block at 8192, where
    // only 10000 - 8192 = 1808 bytes exist.
    EXPECT_EQ(inner->reads, (std::vector<Transfer>{{0, 4096}, {4096, 4096}, {8192, 1808}}));
    s.seek(8500, 0);  // inside the loaded block: no transfer
    EXPECT_EQ(inner->reads.size(), 3u);
    EXPECT_EQ(s.readByte(), pattern(10000)[8500]);
    s.close();
}

TEST(BufferStream, LargeReadsBypassTheCacheForWholeBlocks) {
    const std::vector<u8> data = pattern(20000);
    auto* inner = new LoggedStream(data);
    BufferStream s(inner, 4096);
    s.open("x", Stream::modeRead);
    s.seek(100, 0);
    inner->reads.clear();
    std::vector<u8> out(10000);
    EXPECT_EQ(s.read(out.data(), 10000), 10000u);
    // Of the 10000 bytes from position 100, bytes 100 to 4095 come from the block loaded at open,
    // 4096 to 8191 from one inner read, and the rest from the block loaded at 8192.
    EXPECT_EQ(inner->reads, (std::vector<Transfer>{{4096, 4096}, {8192, 4096}}));
    EXPECT_EQ(out, std::vector<u8>(data.begin() + 100, data.begin() + 10100));
    EXPECT_EQ(s.tell(), 10100);
    s.close();
}

TEST(BufferStream, ReadsStopAtTheEnd) {
    auto* inner = new LoggedStream(pattern(10000));
    BufferStream s(inner, 4096);
    s.open("x", Stream::modeRead);
    s.seek(9950, 0);
    u8 out[100];
    // Only 50 of the 100 bytes remain after 9950.
    EXPECT_EQ(s.read(out, 100), 50u);
    EXPECT_EQ(s.tell(), 10000);
    // At the end, readByte returns 0 and does not move.
    EXPECT_EQ(s.readByte(), 0u);
    EXPECT_EQ(s.tell(), 10000);
    EXPECT_EQ(s.read(out, 100), 0u);
    s.seek(20000, 0);
    // In a read-only stream, a seek past the end is refused with errSeek and leaves the position
    // unchanged.
    EXPECT_EQ(s.errorCode, errSeek);
    EXPECT_EQ(s.tell(), 10000);
    s.close();
}

TEST(BufferStream, ReadEndingAtTheBlockEndMovesToTheNextBlock) {
    auto* inner = new LoggedStream(pattern(10000));
    BufferStream s(inner, 4096);
    s.open("x", Stream::modeRead);
    std::vector<u8> out(4096);
    s.read(out.data(), 4096);
    // A read that ends exactly at a block end already moves blockStart to the next block and loads
    // it.
    EXPECT_EQ(s.blockStart, 4096);
    EXPECT_EQ(inner->reads.back(), (Transfer{4096, 4096}));
    s.close();
}

TEST(BufferStream, CloseWritesBackOnlyTheBytesOfTheStream) {
    std::vector<u8> data = pattern(100);
    auto* inner = new LoggedStream(data);
    BufferStream s(inner, 4096);
    s.open("x", Stream::modeRead | Stream::modeWrite);
    s.write("0123456789", 10);
    // Writes stay in the block until close.
    EXPECT_TRUE(inner->writes.empty());
    s.close();
    // Close writes back the stream's 100 bytes, not the 4096 of the block.
    EXPECT_EQ(inner->writes, (std::vector<Transfer>{{0, 100}}));
    std::copy_n("0123456789", 10, data.begin());
    EXPECT_EQ(inner->bytes(), data);
}

TEST(BufferStream, ShortInnerDataNeverReadsAsStaleBytes) {
    // The inner stream claims more than it delivers: the rest reads as 0.
    class Liar : public LoggedStream {
    public:
        using LoggedStream::LoggedStream;
        i32 size() override { return 9000; }
    };
    auto* inner = new Liar(pattern(100));
    BufferStream s(inner, 4096);
    s.open("x", Stream::modeRead);
    // 200 lies in the first block past the 100 real bytes, and 8999 lies in the third block, whose
    // load delivers nothing.
    s.seek(200, 0);
    EXPECT_EQ(s.readByte(), 0u);
    s.seek(8999, 0);
    EXPECT_EQ(s.readByte(), 0u);
    s.close();
}

TEST(BufferStream, BehavesLikeAPlainByteVector) {
    for (u32 blockSize : {16u, 64u, 4096u}) {
        // Seeding with the block size makes each run repeatable, and n reaches three blocks so
        // transfers cross block edges.
        std::mt19937 rng(blockSize);
        std::vector<u8> model = pattern(3000, blockSize);
        auto* inner = new LoggedStream(model);
        BufferStream s(inner, blockSize);
        s.open("x", Stream::modeRead | Stream::modeWrite);
        i64 pos = 0;
        for (int step = 0; step < 4000; ++step) {
            const int op = static_cast<int>(rng() % 5);
            const u32 n = rng() % (blockSize * 3);
            if (op == 0) {
                std::vector<u8> out(n);
                const u32 got = s.read(out.data(), n);
                // The model never ends before pos, so the expected count is the bytes left, capped
                // at n.
                const u32 expected = static_cast<u32>(std::min<i64>(n, static_cast<i64>(model.size()) - pos));
                ASSERT_EQ(got, expected) << "step " << step;
                ASSERT_TRUE(std::equal(out.begin(), out.begin() + got, model.begin() + pos)) << step;
                pos += got;
            } else if (op == 1) {
                const u32 v = s.readByte();
                // At the end, readByte gives 0 and stays put.
                ASSERT_EQ(v, pos < static_cast<i64>(model.size()) ? model[pos] : 0u) << step;
                if (pos < static_cast<i64>(model.size())) ++pos;
            } else if (op == 2) {
                const i64 target = rng() % (model.size() + blockSize);
                ASSERT_EQ(s.seek(static_cast<i32>(target), 0), target) << step;
                // A read-write stream may seek past its end; the gap counts toward the size and
                // reads as zeros, so the model grows with zeros.
                if (target > static_cast<i64>(model.size())) model.resize(target, 0);
                pos = target;
            } else if (op == 3) {
                const std::vector<u8> bytes = pattern(n, step);
                ASSERT_EQ(s.write(bytes.data(), n), n);
                if (pos + n > static_cast<i64>(model.size())) model.resize(pos + n);
                std::copy(bytes.begin(), bytes.end(), model.begin() + pos);
                pos += n;
            } else {
                const u8 v = static_cast<u8>(rng());
                s.writeByte(v);
                if (pos + 1 > static_cast<i64>(model.size())) model.resize(pos + 1);
                model[pos++] = v;
            }
            ASSERT_EQ(s.tell(), pos) << step;
            ASSERT_EQ(s.size(), static_cast<i32>(model.size())) << step;
        }
        s.close();
        ASSERT_FALSE(s.failed());
        std::vector<u8> stored = inner->bytes();
        // The stored bytes are padded with zeros to the model's length, since a tail reached only
        // by seeking is zero in the model.
        stored.resize(model.size(), 0);
        EXPECT_EQ(stored, model) << "block size " << blockSize;
    }
}
