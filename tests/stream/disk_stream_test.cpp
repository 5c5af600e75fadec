// Disk streams: the pieces of large transfers, positions at the end, seeks,
// and every failure path with its code and state.
#include <gtest/gtest.h>

#include "stream/stream.h"
#include "stream_fixtures.h"

using namespace vela;
using namespace vela::testing_support;

using DiskStreamTest = WithHostLog;

// Writes 100000 and then 60000 bytes, so the file ends 160000 bytes long, and checks the size of
// each host call along the way.
TEST_F(DiskStreamTest, LargeTransfersAreCutIntoPieces) {
    const std::string path = dir.file("big.bin");
    const std::vector<u8> data = pattern(100000);
    {
        DiskStream s;
        s.open(path.c_str(), Stream::modeWrite | Stream::modeCreate | Stream::modeTruncate);
        ASSERT_FALSE(s.failed());
        EXPECT_EQ(s.write(data.data(), 100000), 100000u);
        // The expected pieces are 32768 + 32768 + 34464 = 100000. The last piece is larger than
        // 32768, and the 60000-byte write below arrives in one call, so writes are not cut at a
        // fixed 32768.
        EXPECT_EQ(HostLog::writes, (std::vector<unsigned long>{32768, 32768, 34464}));
        // The log is static and only grows, so it is cleared before each transfer whose pieces are
        // checked.
        HostLog::writes.clear();
        EXPECT_EQ(s.write(data.data(), 60000), 60000u);
        EXPECT_EQ(HostLog::writes, (std::vector<unsigned long>{60000}));
        HostLog::writes.clear();
        // A zero-length write must not reach the host at all, not even as an empty call.
        s.write(data.data(), 0);
        EXPECT_TRUE(HostLog::writes.empty());
        // Position and size are both 100000 + 60000 = 160000.
        EXPECT_EQ(s.tell(), 160000);
        EXPECT_EQ(s.size(), 160000);
        s.close();
        EXPECT_FALSE(s.failed());
    }
    // A fresh read-only object, opened after the inner scope has closed and destroyed the writer.
    DiskStream s;
    s.open(path.c_str(), Stream::modeRead);
    EXPECT_EQ(s.size(), 160000);
    std::vector<u8> back(100000);
    EXPECT_EQ(s.read(back.data(), 100000), 100000u);
    // Reads are cut at every 32768: three full pieces make 98304, and the remaining 1696 completes
    // 100000.
    EXPECT_EQ(HostLog::reads, (std::vector<unsigned long>{32768, 32768, 32768, 1696}));
    EXPECT_EQ(back, data);
    // A read at the end returns what is left.
    s.seek(-10, 2);
    // Origin 2 is the end, so the seek lands at 160000 - 10 = 159990. Only 10 of the 100 bytes
    // asked for exist, and the position stops at the end rather than moving past it.
    EXPECT_EQ(s.read(back.data(), 100), 10u);
    EXPECT_EQ(s.tell(), 160000);
    s.close();
}

TEST_F(DiskStreamTest, ReadByteAtTheEndGivesZeroAndStillAdvances) {
    const std::string path = dir.file("two.bin");
    writeFile(path, {0xAB, 0xCD});
    DiskStream s;
    s.open(path.c_str(), Stream::modeRead);
    EXPECT_EQ(s.readByte(), 0xABu);
    EXPECT_EQ(s.readByte(), 0xCDu);
    // A third read past the two-byte end gives 0, yet the position still moves from 2 to 3 and no
    // error is recorded.
    EXPECT_EQ(s.readByte(), 0u);
    EXPECT_EQ(s.tell(), 3);
    EXPECT_FALSE(s.failed());
    s.close();
}

TEST_F(DiskStreamTest, SeekPastTheEnd) {
    const std::string path = dir.file("fifty.bin");
    writeFile(path, pattern(50));
    DiskStream readOnly;
    readOnly.open(path.c_str(), Stream::modeRead);
    // Origin 2 plus 10 cannot grow a read-only file: seek reports 50, errorCode becomes errSeek
    // and the position stays at the end.
    EXPECT_EQ(readOnly.seek(10, 2), 50);
    EXPECT_EQ(readOnly.errorCode, errSeek);
    EXPECT_EQ(readOnly.tell(), 50);
    readOnly.close();

    DiskStream writable;
    writable.open(path.c_str(), Stream::modeRead | Stream::modeWrite);
    // With write access the same seek extends the file to 50 + 10 = 60 bytes, and origin 1 then
    // steps back from 60 to 55.
    EXPECT_EQ(writable.seek(10, 2), 60);
    EXPECT_EQ(writable.size(), 60);
    EXPECT_EQ(writable.seek(-5, 1), 55);
    EXPECT_FALSE(writable.failed());
    writable.close();
}

TEST_F(DiskStreamTest, FailedOpenLeavesNoHandleToActOn) {
    DiskStream s;
    s.open(dir.file("missing.bin").c_str(), Stream::modeRead);
    EXPECT_EQ(s.errorCode, errOpen);
    // After a failed open the handle holds the kNoHandle marker while isOpen still answers true.
    // The read below therefore returns 0 without touching a handle, and close clears the open bit
    // without any host close.
    EXPECT_EQ(s.handle, DiskStream::kNoHandle);
    EXPECT_TRUE(s.isOpen());  // the open bit stays set
    u8 byte;
    EXPECT_EQ(s.read(&byte, 1), 0u);
    s.close();
    // Neither handle -1 nor standard input (0) was closed.
    EXPECT_TRUE(HostLog::closed.empty());
    EXPECT_FALSE(s.isOpen());
}

TEST_F(DiskStreamTest, NeverOpenedStreamClosesNothing) {
    DiskStream s;
    s.close();
    // A never-opened stream has no handle, so close makes no host call and records no error.
    EXPECT_TRUE(HostLog::closed.empty());
    EXPECT_FALSE(s.failed());
}

TEST_F(DiskStreamTest, OpeningAnOpenStreamClosesItFirst) {
    const std::string path = dir.file("a.bin");
    writeFile(path, pattern(5));
    DiskStream s;
    s.open(path.c_str(), Stream::modeRead);
    const int first = s.handle;
    s.open(path.c_str(), Stream::modeRead);
    // Reopening closes the first handle exactly once, so it is not left open.
    EXPECT_EQ(HostLog::closed, std::vector<int>{first});
    s.close();
}

TEST_F(DiskStreamTest, HostFailuresAreRecorded) {
    const std::string path = dir.file("f.bin");
    writeFile(path, pattern(10));
    const struct {
        const char* what;
        bool* flag;
        i32 code;
    } cases[] = {
        {"read", &HostLog::failRead, errRead},
        {"write", &HostLog::failWrite, errWrite},
        {"close", &HostLog::failClose, errClose},
    };
    for (const auto& c : cases) {
        DiskStream s;
        s.open(path.c_str(), Stream::modeRead | Stream::modeWrite);
        *c.flag = true;
        u8 buffer[4] = {};
        if (c.flag == &HostLog::failRead) {
            EXPECT_EQ(s.read(buffer, 4), 0u);
            // A failed read leaves the position at 0 instead of advancing by the 4 bytes asked
            // for.
            EXPECT_EQ(s.tell(), 0);
        } else if (c.flag == &HostLog::failWrite) {
            EXPECT_EQ(s.write(buffer, 4), 0u);
        }
        // Only the close case makes close fail. In the read and write cases close succeeds, yet
        // the earlier failure code remains, and the handle ends as kNoHandle in every case.
        s.close();
        *c.flag = false;
        // The flags are static, so each one is cleared before the next case opens its stream.
        EXPECT_EQ(s.errorCode, c.code) << c.what;
        EXPECT_EQ(s.handle, DiskStream::kNoHandle) << c.what;
    }
}

TEST_F(DiskStreamTest, FilesBeyond32BitPositionsAreRefused) {
    const std::string path = dir.file("huge.bin");
    writeFile(path, pattern(10));
    // 0x80000000 is 2^31, one more than the largest signed 32-bit value, so the reported size is
    // one that no 32-bit position can reach.
    HostLog::fakeSize = 0x80000000ll;
    DiskStream s;
    s.open(path.c_str(), Stream::modeRead);
    // The host open itself succeeded; the size check turns it into errOpen.
    EXPECT_EQ(s.errorCode, errOpen);
    EXPECT_EQ(s.handle, DiskStream::kNoHandle);
    EXPECT_EQ(HostLog::closed.size(), 1u);  // the handle it had was released
    s.close();
}

TEST_F(DiskStreamTest, TruncateCutsTheFileAtThePosition) {
    const std::string path = dir.file("t.bin");
    writeFile(path, pattern(40));
    DiskStream s;
    s.open(path.c_str(), Stream::modeRead | Stream::modeWrite);
    s.seek(12, 0);
    // Origin 0 is the start; truncate returns the new length 12, which equals the position.
    EXPECT_EQ(s.truncate(), 12);
    EXPECT_EQ(s.size(), 12);
    s.close();
    const std::vector<u8> original = pattern(40);
    // pattern is deterministic, so regenerating pattern(40) gives the file's original bytes, of
    // which the first 12 must remain.
    EXPECT_EQ(readFile(path), std::vector<u8>(original.begin(), original.begin() + 12));
}

TEST(AbstractStream, BuiltOnAnOpenStreamBorrowsIt) {
    MemStream inner;
    inner.open("", Stream::modeRead | Stream::modeWrite);
    inner.write("hello", 5);
    inner.seek(2, 0);
    {
        // A wrapper built on an already open stream takes its mode, position 2 and size 5 straight
        // from it.
        auto* wrapper = new AbstractStream(&inner);
        EXPECT_TRUE(wrapper->isOpen());
        EXPECT_TRUE(wrapper->borrowed);
        EXPECT_EQ(wrapper->mode, inner.mode);
        EXPECT_EQ(wrapper->tell(), 2);
        EXPECT_EQ(wrapper->size(), 5);
        // Deleting a borrowing wrapper must leave the inner stream open and usable.
        delete wrapper;
    }
    // The inner position was still 2, so the next byte is the 'l' of "hello".
    EXPECT_EQ(inner.readByte(), static_cast<u32>('l'));  // still alive
    inner.close();
}

TEST_F(DiskStreamTest, WrapperShowsTheInnerOpenFailure) {
    AbstractStream wrapper;  // owns a new DiskStream
    wrapper.open(dir.file("nothing-here").c_str(), Stream::modeRead);
    // The owned stream's open failure shows through the wrapper's failed and errorCode.
    EXPECT_TRUE(wrapper.failed());
    EXPECT_EQ(wrapper.errorCode, errOpen);
    wrapper.close();
}
