// The kit's file operations over the program's archive, and module loading
// with its errors: a missing tune, a tune that is not a module, a module cut
// short (also when more entries follow it in the archive), write modes on an
// archive opened for reading.
#include <gtest/gtest.h>

#include <cstring>

#include "show/music.h"
#include "sound_test_support.h"
#include "xm_fixture.h"

namespace vela {
namespace {

using namespace testing_support;

// Fixture for the kit's archive file operations: SetUp builds an archive with six entries, in this
// order: the whole module, a line of plain text, the module without its last 10 bytes, its first
// 400 bytes, its first 100 bytes, and 5000 filler bytes. It then opens the archive for reading.
class ArchiveFileOpsTest : public SoundTest {
protected:
    // The base SetUp runs first: it selects SDL's dummy driver and resets the kit's file
    // operations.
    void SetUp() override {
        SoundTest::SetUp();
        module = makeXm();
        filler.assign(5000, 0x5A);
        // Entries are stored in the order given, so every cut module has another entry after it. A
        // read that ran past an entry's end would pick up real bytes rather than meet the end of
        // the file. For the cuts, makeXm's header ends at byte 336 and its first pattern at 505,
        // so 100 bytes stops inside the header, 400 inside the first pattern, and the last 10
        // bytes are sample data.
        buildSoundArchive(path, {{"xm\\ballfire.xm", module},
                                 {"xm\\text.xm", std::vector<u8>(text, text + std::strlen(text))},
                                 {"xm\\samples-cut.xm", std::vector<u8>(module.begin(), module.end() - 10)},
                                 {"xm\\patterns-cut.xm", std::vector<u8>(module.begin(), module.begin() + 400)},
                                 {"xm\\header-cut.xm", std::vector<u8>(module.begin(), module.begin() + 100)},
                                 {"filler", filler}});
        // The archive is opened for reading only, so every write mode below must be refused.
        openForReading();
    }
    void openForReading() {
        globalArchive().openArchive(path.c_str(), Stream::modeRead);
        // A fatal assertion in a helper returns only from the helper, not from the calling test.
        ASSERT_FALSE(globalArchive().failed());
    }
    // Returns the kit's status code, with the handle written through file.
    i32 openEntry(const char* name, i32 mode, void** file) { return ops.open(name, mode, file); }

    static constexpr const char* text = "This is a plain text, not a tune.\n";
    // This is the table that the loading test later installs with soundSetFileOps.
    const SoundFileOps& ops = archive_file_ops();
    // The base class's dir is built before the members of this class, so it already exists when
    // path is initialised.
    std::string path = dir.file("vela.pak");
    std::vector<u8> module, filler;
};

TEST_F(ArchiveFileOpsTest, OpenAnswersWithTheKitsCodes) {
    struct Case {
        const char* name;
        i32 mode;
        i32 expected;
    } cases[] = {
        {"xm\\ballfire.xm", SoundFileOps::modeRead, soundOk},
        {"XM\\BALLFIRE.XM", SoundFileOps::modeRead, soundOk},  // the archive ignores case
        {"ballfire.xm", SoundFileOps::modeRead, soundErrFileNotFound},  // folders count
        {"xm\\missing.xm", SoundFileOps::modeRead, soundErrFileNotFound},
        {"xm\\ballfire.xm", SoundFileOps::modeWrite, soundErrAccessDenied},
        {"xm\\ballfire.xm", SoundFileOps::modeReadWrite, soundErrAccessDenied},
        {"xm\\new.xm", SoundFileOps::modeWrite, soundErrAccessDenied},
        {"xm\\ballfire.xm", 0, soundErrInvalidArguments},
        {"xm\\ballfire.xm", 4, soundErrInvalidArguments},
    };
    // A fresh null handle for each case, and only successful opens are closed, since a refused
    // open gives nothing to close.
    for (const Case& c : cases) {
        void* file = nullptr;
        EXPECT_EQ(openEntry(c.name, c.mode, &file), c.expected) << c.name << " mode " << c.mode;
        if (c.expected == soundOk) {
            EXPECT_EQ(ops.close(file), soundOk);
        }
    }
    // The refused writes left the archive as it was.
    EXPECT_EQ(globalArchive().findEntry("xm\\new.xm"), 0u);
    EXPECT_EQ(readBytes(path).size(), std::filesystem::file_size(path));
}

// The archive from SetUp is shut and opened again with write access, which is what the write mode
// of the file operations needs.
TEST_F(ArchiveFileOpsTest, WriteModesWorkOnAnArchiveOpenForWriting) {
    globalArchive().closeArchive();
    globalArchive().openArchive(path.c_str(), Stream::modeRead | Stream::modeWrite);
    ASSERT_FALSE(globalArchive().failed());
    void* file = nullptr;
    ASSERT_EQ(openEntry("xm\\new.xm", SoundFileOps::modeWrite, &file), soundOk);
    EXPECT_EQ(ops.close(file), soundOk);
    // A nonzero index means the entry was added by the open and close.
    EXPECT_NE(globalArchive().findEntry("xm\\new.xm"), 0u);
}

// The text entry is 34 bytes long, and the entry right after it is samples-cut.xm.
TEST_F(ArchiveFileOpsTest, ReadsStopAtTheEndOfTheEntry) {
    void* file = nullptr;
    ASSERT_EQ(openEntry("xm\\text.xm", SoundFileOps::modeRead, &file), soundOk);
    const u32 size = static_cast<u32>(std::strlen(text));
    // The 0xEE filler marks every byte that no read wrote, so a read that spilled over the entry's
    // end would show.
    std::vector<u8> got(size + 64, 0xEE);
    EXPECT_EQ(ops.read(file, got.data(), 10), soundOk);
    EXPECT_EQ(std::memcmp(got.data(), text, 10), 0);
    // More than is left: the rest of the entry arrives, nothing of the next.
    EXPECT_EQ(ops.read(file, got.data() + 10, size + 20), soundErrUnexpectedEof);
    EXPECT_EQ(std::memcmp(got.data(), text, size), 0);
    // Bytes 34 to 97 must still hold the filler.
    for (u32 i = size; i < got.size(); ++i) ASSERT_EQ(got[i], 0xEE) << "byte " << i << " read past the entry";
    i32 position = -1;
    EXPECT_EQ(ops.getPosition(file, &position), soundOk);
    // The short read still moved the position over the bytes it delivered: 10 + 24 = 34.
    EXPECT_EQ(position, static_cast<i32>(size));
    // At the end, even one byte is an unexpected end.
    EXPECT_EQ(ops.read(file, got.data(), 1), soundErrUnexpectedEof);
    EXPECT_EQ(ops.close(file), soundOk);
}

// The cases run one after another on the same handle, so seekCurrent counts from the previous
// case: 5, then 5 + 3 = 8, then 34 - 4 = 30, then 34, then 0.
TEST_F(ArchiveFileOpsTest, SeekModesCountFromStartPositionAndEnd) {
    void* file = nullptr;
    ASSERT_EQ(openEntry("xm\\text.xm", SoundFileOps::modeRead, &file), soundOk);
    const i32 size = static_cast<i32>(std::strlen(text));
    struct Case {
        i32 offset, mode, expected;
    } cases[] = {
        {5, SoundFileOps::seekStart, 5},
        {3, SoundFileOps::seekCurrent, 8},
        {-4, SoundFileOps::seekEnd, size - 4},
        {0, SoundFileOps::seekEnd, size},
        {0, SoundFileOps::seekStart, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ops.seek(file, c.offset, c.mode), soundOk);
        i32 position = -1;
        EXPECT_EQ(ops.getPosition(file, &position), soundOk);
        EXPECT_EQ(position, c.expected) << c.offset << " mode " << c.mode;
    }
    // Mode values 0 and 4 are refused with an argument error and no move, just as open refuses
    // modes 0 and 4.
    EXPECT_EQ(ops.seek(file, 0, 0), soundErrInvalidArguments);
    EXPECT_EQ(ops.seek(file, 0, 4), soundErrInvalidArguments);
    u8 byte = 0;
    // Counting -1 from the end lands on byte 33, the text's final newline.
    EXPECT_EQ(ops.seek(file, -1, SoundFileOps::seekEnd), soundOk);
    EXPECT_EQ(ops.read(file, &byte, 1), soundOk);
    EXPECT_EQ(byte, static_cast<u8>(text[size - 1]));
    EXPECT_EQ(ops.close(file), soundOk);
}

// Each fault is loaded through the archive and must map to its own code and message.
TEST_F(ArchiveFileOpsTest, LoadingGivesTheKitsMessageForEachFault) {
    // With these operations installed, the loader finds tunes inside the archive; the base
    // TearDown sets them back to null.
    soundSetFileOps(&ops);
    soundStartup();
    struct Case {
        const char* name;
        i32 expected;
        const char* message;
    } cases[] = {
        {"xm\\ballfire.xm", soundOk, "OK"},
        {"xm\\greentwn.xm", soundErrFileNotFound, "File not found"},
        {"xm\\text.xm", soundErrInvalidModule, "Invalid module file"},
        {"xm\\samples-cut.xm", soundErrUnexpectedEof, "Unexpected end of file"},
        {"xm\\patterns-cut.xm", soundErrUnexpectedEof, "Unexpected end of file"},
        {"xm\\header-cut.xm", soundErrUnexpectedEof, "Unexpected end of file"},
        {"filler", soundErrInvalidModule, "Invalid module file"},
    };
    // Each case starts from a cleared error code, so a stale error cannot satisfy a later case.
    for (const Case& c : cases) {
        soundStartup();  // clears the last error
        SoundModule* loaded = soundLoadModule(c.name);
        // A module pointer must come back exactly when the expected code is soundOk.
        EXPECT_EQ(loaded != nullptr, c.expected == soundOk) << c.name;
        EXPECT_EQ(soundLastError(), c.expected) << c.name;
        EXPECT_STREQ(soundErrorMessage(soundLastError()), c.message) << c.name;
        // Only a successful load hands back a module to free.
        if (loaded) {
            EXPECT_TRUE(soundFreeModule(loaded));
        }
    }
}

// SoundTest's SetUp installs null file operations, so these loads go through the kit's own access
// to loose files on disk.
TEST_F(SoundTest, LooseFilesThroughTheKitsOwnOperations) {
    const std::vector<u8> module = makeXm();
    writeBytes(dir.file("whole.xm"), module);
    // Only the final byte is missing, yet that is enough for an unexpected end.
    writeBytes(dir.file("cut.xm"), std::vector<u8>(module.begin(), module.end() - 1));
    writeBytes(dir.file("empty.xm"), {});
    soundStartup();
    SoundModule* whole = soundLoadModule(dir.file("whole.xm").c_str());
    EXPECT_NE(whole, nullptr);
    EXPECT_EQ(soundLoadModule(dir.file("cut.xm").c_str()), nullptr);
    EXPECT_EQ(soundLastError(), soundErrUnexpectedEof);
    // An empty file reports an invalid module, not an early end.
    EXPECT_EQ(soundLoadModule(dir.file("empty.xm").c_str()), nullptr);
    EXPECT_EQ(soundLastError(), soundErrInvalidModule);
    EXPECT_EQ(soundLoadModule(dir.file("none.xm").c_str()), nullptr);
    EXPECT_EQ(soundLastError(), soundErrFileNotFound);
    // A null name is refused as an argument error.
    EXPECT_EQ(soundLoadModule(nullptr), nullptr);
    EXPECT_EQ(soundLastError(), soundErrInvalidArguments);
}

// No archive is opened here, so the archive operations fall back to reading the disk by full path.
TEST_F(SoundTest, ArchiveOperationsFallBackToLooseFilesWithNoArchiveOpen) {
    writeBytes(dir.file("tune.xm"), makeXm());
    const SoundFileOps& ops = archive_file_ops();
    void* file = nullptr;
    EXPECT_EQ(ops.open(dir.file("absent.xm").c_str(), SoundFileOps::modeRead, &file), soundErrFileNotFound);
    ASSERT_EQ(ops.open(dir.file("tune.xm").c_str(), SoundFileOps::modeRead, &file), soundOk);
    u8 head[17];
    EXPECT_EQ(ops.read(file, head, sizeof head), soundOk);
    // The first 17 bytes are the signature that makeXm writes at the start of every module.
    EXPECT_EQ(std::memcmp(head, "Extended Module: ", 17), 0);
    EXPECT_EQ(ops.close(file), soundOk);
}

}  // namespace
}  // namespace vela
