// Archive: directory layout, look-ups, entry streams, coded entries, damaged
// files, and the directory search.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>

#include "stream/archive.h"
#include "stream_fixtures.h"

using namespace vela;
using namespace vela::testing_support;

namespace {

// Opening an entry with these flags writes it from empty; an existing name is restarted rather
// than added twice.
constexpr u32 kNewEntry = Stream::modeWrite | Stream::modeCreate | Stream::modeTruncate;

using Entries = std::vector<std::pair<std::string, std::vector<u8>>>;

// Builds a new archive in which each entry goes through its own stream and is finished by close.
// closeArchive then puts the directory after the data, as PlainDirectoryLayout shows.
void buildArchive(const std::string& path, u32 seed, const Entries& entries) {
    FileLibary lib;
    // Seed 0 leaves every byte uncoded, while seeds 9 and 42 below code the directory and the
    // entry data.
    lib.seed = seed;
    lib.openArchive(path.c_str(), Stream::modeRead | Stream::modeWrite | Stream::modeCreate);
    ASSERT_FALSE(lib.failed());
    for (const auto& [name, bytes] : entries) {
        std::unique_ptr<Stream> s(lib.createStream());
        s->open(name.c_str(), kNewEntry);
        s->write(bytes.data(), static_cast<u32>(bytes.size()));
        s->close();
        ASSERT_FALSE(s->failed()) << name;
    }
    lib.closeArchive();
}

std::vector<u8> readEntry(FileLibary& lib, const char* name, bool* ok = nullptr) {
    std::unique_ptr<Stream> s(lib.createStream());
    s->open(name, Stream::modeRead);
    // size() is signed, so clamping a negative value to 0 keeps the size_t cast from asking for a
    // huge vector.
    std::vector<u8> out(static_cast<size_t>(std::max(0, s->size())));
    if (!out.empty()) s->read(out.data(), static_cast<u32>(out.size()));
    // ok is taken before close, so it covers failures of both the open and the read.
    if (ok) *ok = !s->failed();
    s->close();
    return out;
}

// The sizes run from zero bytes to 70000, and one name has a backslash directory part.
const Entries kEntries = {
    {"vela.3dk", pattern(5000, 3)},
    {"images\\KOVTEXT.gif", pattern(1234, 4)},
    {"xm\\ballfire.xm", pattern(70000, 5)},
    {"empty", {}},
};

}  // namespace

class ArchiveTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir.file("test.pak");
};

TEST_F(ArchiveTest, EntriesReadBackByteForByte) {
    // The seeds run from 0 to 0xFFFFFFFE, so both the uncoded and the coded paths are read back.
    for (u32 seed : {0u, 1u, 77u, 0xFFFFFFFEu}) {
        buildArchive(path, seed, kEntries);
        FileLibary lib(nullptr, path.c_str(), Stream::modeRead);
        ASSERT_FALSE(lib.failed());
        // The seed is stored in the archive and comes back on open.
        EXPECT_EQ(lib.seed, seed);
        ASSERT_EQ(lib.entryCount(), kEntries.size());
        for (const auto& [name, bytes] : kEntries) {
            bool ok = false;
            EXPECT_EQ(readEntry(lib, name.c_str(), &ok), bytes) << seed << " " << name;
            EXPECT_TRUE(ok);
        }
        // Byte-wise reads give the same content as block reads.
        std::unique_ptr<Stream> s(lib.createStream());
        // readByte must decode like read, checked over the first 50 bytes of the 1234-byte entry.
        s->open("images\\KOVTEXT.gif", Stream::modeRead);
        for (u8 expected : std::vector<u8>(kEntries[1].second.begin(), kEntries[1].second.begin() + 50))
            ASSERT_EQ(s->readByte(), expected);
        s->close();
        // Without the removal, the next buildArchive would reopen this archive instead of starting
        // a new file.
        std::remove(path.c_str());
    }
}

TEST_F(ArchiveTest, PlainDirectoryLayout) {
    buildArchive(path, 0, {{"ab", {1, 2, 3}}, {"c", {4}}});
    const std::vector<u8> file = readFile(path);
    // The header holds the signature, four zero bytes, the directory offset 20 (16 header bytes
    // plus 4 data bytes) and the count 2, all little-endian. Data follow unpadded. Each record is
    // a length byte, the name, an offset and a size: "ab" at 16 for 3 bytes and "c" at 19 for 1.
    const std::vector<u8> expected = {
        'K', 'O', 'V', '0', 0, 0, 0, 0, 20, 0, 0, 0, 2, 0, 0, 0,  // header
        1, 2, 3, 4,                                               // data
        2, 'a', 'b', 16, 0, 0, 0, 3, 0, 0, 0,                     // record 1
        1, 'c', 19, 0, 0, 0, 1, 0, 0, 0,                          // record 2
    };
    EXPECT_EQ(file, expected);
}

TEST_F(ArchiveTest, CodedDirectoryKeyGrowsPerRecord) {
    const u32 seed = 9;
    buildArchive(path, seed, {{"a", {1}}, {"b", {2}}, {"c", {3}}});
    const std::vector<u8> file = readFile(path);
    // The offset and the count are stored XORed with directoryKey(seed), and 3 is the entry count.
    const u32 key = directoryKey(seed);
    EXPECT_EQ(getLE32(file.data() + 12) ^ key, 3u);
    const u32 dir = getLE32(file.data() + 8) ^ key;
    // Each record is 1 + 1 + 8 bytes; keys are key, key+1, key+3.
    const u32 keys[] = {key, key + 1, key + 3};
    for (u32 i = 0; i < 3; ++i) {
        const u8* record = file.data() + dir + i * 10;
        // The single bytes (name length and letter) use only the low byte of the record's key,
        // while the 32-bit offset and size use all of it.
        EXPECT_EQ(record[0] ^ (keys[i] & 0xFF), 1u);
        EXPECT_EQ(record[1] ^ (keys[i] & 0xFF), static_cast<u32>('a' + i));
        // The one-byte entries sit at 16, 17 and 18, right after the header.
        EXPECT_EQ(getLE32(record + 2) ^ keys[i], 16u + i);
        EXPECT_EQ(getLE32(record + 6) ^ keys[i], 1u);
    }
}

TEST_F(ArchiveTest, LookUpIgnoresLetterCaseOnly) {
    buildArchive(path, 0, {{"images\\KOVTEXT.gif", {1}}, {"dup", {2}}, {"DUP", {3}}});
    FileLibary lib(nullptr, path.c_str(), Stream::modeRead);
    // findEntry returns a 1-based index, or 0 for no match, and a forward slash does not stand in
    // for the backslash.
    EXPECT_EQ(lib.findEntry("IMAGES\\kovtext.GIF"), 1u);
    EXPECT_EQ(lib.findEntry("images/KOVTEXT.gif"), 0u);
    // access returns 0 when the name exists and 1 when it does not.
    EXPECT_EQ(lib.access("Images\\KovText.Gif"), 0u);
    EXPECT_EQ(lib.access("nothing"), 1u);
    // createEntry of "DUP" found "dup" and restarted it, so one entry remains.
    EXPECT_EQ(lib.entryCount(), 2u);
    EXPECT_EQ(readEntry(lib, "dup"), std::vector<u8>{3});

    std::unique_ptr<Stream> s(lib.createStream());
    s->open("missing", Stream::modeRead);
    // Opening a name that is not in the archive fails with errOpen.
    EXPECT_EQ(s->errorCode, errOpen);
    s->close();
}

TEST_F(ArchiveTest, FirstOfTwoEqualNamesWins) {
    // Two records with one name can only come from outside: write them by hand.
    writeFile(path, {'K', 'O', 'V', '0', 0, 0, 0, 0, 18, 0, 0, 0, 3, 0, 0, 0, 0xAA, 0xBB,
                     1, 'x', 16, 0, 0, 0, 1, 0, 0, 0,   //
                     1, 'X', 17, 0, 0, 0, 1, 0, 0, 0,   //
                     0, 17, 0, 0, 0, 1, 0, 0, 0});      // a record without a name
    // The data bytes AA and BB sit at 16 and 17, and the directory at 18 holds 3 records: "x" at
    // 16, "X" at 17 and a nameless one at 17, each one byte long.
    FileLibary lib(nullptr, path.c_str(), Stream::modeRead);
    ASSERT_FALSE(lib.failed());
    EXPECT_EQ(lib.entryCount(), 3u);
    // The case-insensitive look-up returns the first of the equal names, so "X" resolves to entry
    // 1 and "x" reads 0xAA rather than 0xBB.
    EXPECT_EQ(lib.findEntry("X"), 1u);
    EXPECT_EQ(lib.entryName(3), nullptr);
    // A nameless record has a null name and is not found by the empty name.
    EXPECT_EQ(lib.findEntry(""), 0u);
    EXPECT_EQ(readEntry(lib, "x"), std::vector<u8>{0xAA});
}

TEST_F(ArchiveTest, EmptyFiles) {
    writeFile(path, {});
    {
        FileLibary lib(nullptr, path.c_str(), Stream::modeRead);
        // A zero-length file opens as an archive with no entries instead of failing the signature
        // check.
        EXPECT_FALSE(lib.failed());
        EXPECT_TRUE(lib.archiveOpen());
        EXPECT_EQ(lib.entryCount(), 0u);
    }
    FileLibary lib(nullptr, path.c_str(), Stream::modeRead | Stream::modeWrite);
    // Opening it for writing puts a 16-byte header into the file at once, and new data start right
    // after it.
    EXPECT_EQ(readFile(path).size(), 16u);
    EXPECT_EQ(lib.dataEnd, 16u);
    std::unique_ptr<Stream> s(lib.createStream());
    s->open("first", kNewEntry);
    s->write("abc", 3);
    s->close();
    // offsets is 1-based like findEntry, so the first entry's offset is in offsets[1].
    EXPECT_EQ(lib.offsets[1], 16u);
    lib.closeArchive();
}

TEST_F(ArchiveTest, EntryStreamsSeeTheirEntryAndReadOnPastIt) {
    buildArchive(path, 0, {{"ten", pattern(10, 1)}, {"next", pattern(200, 2)}});
    FileLibary lib(nullptr, path.c_str(), Stream::modeRead);
    std::unique_ptr<Stream> s(lib.createStream());
    s->open("ten", Stream::modeRead);
    // Sizes and seeks are relative to the entry, so seeking to the end (whence 2) gives its 10
    // bytes.
    EXPECT_EQ(s->size(), 10);
    EXPECT_EQ(s->seek(0, 2), 10);
    EXPECT_EQ(s->tell(), 10);
    s->seek(0, 0);
    std::vector<u8> out(100);
    // A read is not clamped to the entry: 100 bytes come back, the 10 of "ten" followed by the
    // first 90 of "next" stored behind it.
    EXPECT_EQ(s->read(out.data(), 100), 100u);
    std::vector<u8> expected = pattern(10, 1);
    const std::vector<u8> next = pattern(90, 2);
    expected.insert(expected.end(), next.begin(), next.end());
    EXPECT_EQ(out, expected);
    s->seek(-3, 1);
    // From position 100, moving back 3 from the current position (whence 1) gives 97.
    EXPECT_EQ(s->tell(), 97);
    s->close();
}

TEST_F(ArchiveTest, AddingAndRemovingEntries) {
    buildArchive(path, 5, {{"a", pattern(100, 1)}, {"b", pattern(100, 2)}});
    {
        FileLibary lib(nullptr, path.c_str(), Stream::modeRead | Stream::modeWrite);
        // The old directory ended the file, so new data starts where it was.
        EXPECT_EQ(lib.dataEnd, 216u);
        std::unique_ptr<Stream> s(lib.createStream());
        s->open("c", kNewEntry);
        // Shorter than the old directory it overwrites: its size must not
        // count the directory's stale bytes.
        const std::vector<u8> c = pattern(3, 3);
        s->write(c.data(), 3);
        s->close();
        // Removal ignores letter case, so "A" removes "a".
        lib.removeEntry("A");
        lib.closeArchive();
    }
    FileLibary lib(nullptr, path.c_str(), Stream::modeRead);
    ASSERT_EQ(lib.entryCount(), 2u);
    // With "a" gone, "b" moves up to index 1, and "c" keeps offset 216, where the old directory
    // began.
    EXPECT_STREQ(lib.entryName(1), "b");
    EXPECT_EQ(readEntry(lib, "b"), pattern(100, 2));
    EXPECT_EQ(readEntry(lib, "c"), pattern(3, 3));
    EXPECT_EQ(lib.offsets[2], 216u);
}

TEST_F(ArchiveTest, DamagedArchives) {
    buildArchive(path, 0, {{"a", pattern(10)}, {"b", pattern(10)}});
    const std::vector<u8> good = readFile(path);
    // The good file has a 16-byte header and 20 data bytes, so byte 36 is the first record's
    // name-length byte. A damaged header is refused with errOpen. A damaged directory only loses
    // the records it cannot hold: with a huge count the two real records still load, and cutting 3
    // bytes drops the last one.
    const struct {
        const char* what;
        std::function<void(std::vector<u8>&)> damage;
        bool refused;
        u32 entries;
    } cases[] = {
        {"signature", [](auto& f) { f[0] = 'X'; }, true, 0},
        {"header cut short", [](auto& f) { f.resize(10); }, true, 0},
        {"directory offset past the end", [](auto& f) { putLE32(f.data() + 8, 100000); }, true, 0},
        {"huge count", [](auto& f) { putLE32(f.data() + 12, 0xFFFFFFFF); }, false, 2},
        {"directory cut short", [](auto& f) { f.resize(f.size() - 3); }, false, 1},
        {"name longer than the file", [](auto& f) { f[36] = 200; }, false, 0},
    };
    for (const auto& c : cases) {
        std::vector<u8> file = good;
        c.damage(file);
        writeFile(path, file);
        FileLibary lib(nullptr, path.c_str(), Stream::modeRead);
        EXPECT_EQ(lib.failed(), c.refused) << c.what;
        if (c.refused) {
            EXPECT_EQ(lib.errorCode, errOpen) << c.what;
            EXPECT_FALSE(lib.archiveOpen()) << c.what;
        }
        EXPECT_EQ(lib.entryCount(), c.entries) << c.what;
    }
    FileLibary missing(nullptr, dir.file("absent.pak").c_str(), Stream::modeRead);
    EXPECT_EQ(missing.errorCode, errOpen);
    EXPECT_FALSE(missing.archiveOpen());
}

TEST(CodeTables, AreInversePermutations) {
    u8 encode[256], decode[256];
    // Each encode table must hold every byte value exactly once, and decode must undo it, for
    // extreme seeds and offsets.
    for (u32 seed : {1u, 2u, 255u, 65535u, 0xFFFFFFFFu}) {
        for (u32 offset : {0u, 16u, 17u, 4096u, 0x7FFFFFFFu}) {
            buildCodeTables(seed, offset, encode, decode);
            bool seen[256] = {};
            for (u32 i = 0; i < 256; ++i) {
                EXPECT_FALSE(seen[encode[i]]);
                seen[encode[i]] = true;
                EXPECT_EQ(decode[encode[i]], i);
            }
        }
    }
    u8 other[256];
    buildCodeTables(7, 16, encode, decode);
    // This call overwrites decode; only the two encode tables are compared.
    buildCodeTables(7, 17, other, decode);
    EXPECT_NE(std::memcmp(encode, other, 256), 0);  // the offset matters
}

TEST_F(ArchiveTest, CodedEntriesAreStoredThroughTheirTable) {
    const std::vector<u8> data = pattern(10000, 8);
    buildArchive(path, 42, {{"data", data}});
    FileLibary lib(nullptr, path.c_str(), Stream::modeRead);
    // A plain entry stream sees the stored bytes.
    FLStream plain(nullptr, &lib);
    plain.open("data", Stream::modeRead);
    std::vector<u8> stored(10000);
    plain.read(stored.data(), 10000);
    plain.close();
    u8 encode[256], decode[256];
    // The tables come from the archive's seed and the entry's file offset, and each stored byte is
    // encode applied to the original byte.
    buildCodeTables(42, lib.offsets[1], encode, decode);
    for (size_t i = 0; i < data.size(); ++i) ASSERT_EQ(stored[i], encode[data[i]]);
}

TEST_F(ArchiveTest, CodedWritesArePassedOnInPiecesAndKeepTheSource) {
    HostLog::install();
    FileLibary lib;
    lib.seed = 3;
    lib.openArchive(path.c_str(), Stream::modeRead | Stream::modeWrite | Stream::modeCreate);
    FLCodeStream s(nullptr, &lib);
    s.open("x", kNewEntry);
    const std::vector<u8> data = pattern(10000);
    std::vector<u8> source = data;
    HostLog::writes.clear();
    EXPECT_EQ(s.write(source.data(), 10000), 10000u);
    // 10000 bytes go out in pieces of at most 4096: 4096, 4096 and 10000 - 8192 = 1808.
    EXPECT_EQ(HostLog::writes, (std::vector<unsigned long>{4096, 4096, 1808}));
    HostLog::writes.clear();
    s.write(source.data(), 4096);
    EXPECT_EQ(HostLog::writes, (std::vector<unsigned long>{4096}));
    // Coding must happen outside the caller's buffer, which is left unchanged.
    EXPECT_EQ(source, data);
    s.close();
    lib.closeArchive();
    HostLog::uninstall();
}

TEST_F(ArchiveTest, PlainFileFallbackIsNotTranslated) {
    buildArchive(path, 11, {{"inside", {1, 2, 3}}});
    const std::string loose = dir.file("loose.bin");
    writeFile(loose, {9, 8, 7});
    FileLibary lib(nullptr, path.c_str(), Stream::modeRead);
    // With plain files allowed, a path not in the archive opens from disk, and its bytes come back
    // as stored even though seed 11 codes the archive's entries.
    lib.allowPlainFiles = true;
    std::unique_ptr<Stream> s(lib.createStream());
    s->open(loose.c_str(), Stream::modeRead);
    ASSERT_FALSE(s->failed());
    u8 out[3];
    EXPECT_EQ(s->read(out, 3), 3u);
    EXPECT_EQ(std::vector<u8>(out, out + 3), (std::vector<u8>{9, 8, 7}));
    s->close();
}

TEST_F(ArchiveTest, WithNoArchiveOpenStreamsAreOrdinaryFiles) {
    FileLibary lib;
    const std::string loose = dir.file("plain.bin");
    writeFile(loose, {5, 6});
    EXPECT_EQ(lib.access(loose.c_str()), 0u);
    std::unique_ptr<Stream> s(lib.createStream());
    EXPECT_NE(dynamic_cast<DiskStream*>(s.get()), nullptr);
    s->open(loose.c_str(), Stream::modeRead);
    EXPECT_EQ(s->readByte(), 5u);
    s->close();
    // removeEntry deletes the disk file, so access then reports it as missing.
    lib.removeEntry(loose.c_str());
    EXPECT_EQ(lib.access(loose.c_str()), 1u);
}

TEST(Wildcard, Table) {
    const struct {
        const char* name;
        const char* pattern;
        bool match;
    } cases[] = {
        {"abc.gif", "*.gif", true},    {"ABC.GIF", "*.gif", true},  {"abc.gif", "a?c.*", true},
        {"abc.gif", "*.raw", false},   {"abc", "*", true},          {"abc", "*.*", false},
        {"a.b", "*", false},           {"abc.gif", "????.gif", false}, {"axyb.gif", "a*b.gif", true},
        {"ab.gif", "a*b.gif", false},  // a star takes at least one character
        {"x.y.z", "*.*.*", true},      {"", "", true},              {"a", "", false},
        {"images\\GREETS\\ab.gif", "images\\GREETS\\*.gif", true},
    };
    // Per the table, matching ignores letter case and ? takes exactly one character. A star does
    // not cross a dot ("a.b" fails "*"), a dot in the pattern must appear in the name, and
    // backslashes match literally.
    for (const auto& c : cases) EXPECT_EQ(wildcardMatch(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
}

TEST_F(ArchiveTest, DirectorySearchListsMatchingEntriesInOrder) {
    buildArchive(path, 0, {{"b.gif", {1}}, {"a.raw", {1, 2}}, {"c.gif", {1, 2, 3}}});
    FileLibary lib(nullptr, path.c_str(), Stream::modeRead);
    FindRecord record;
    std::vector<std::pair<std::string, u32>> found;
    // findFirst and findNext return 0 while they find an entry and 1 when none is left. Matches
    // come in directory order with each entry's size, and letter case in the pattern is ignored.
    for (u32 r = lib.findFirst("*.GIF", 0, record); r == 0; r = lib.findNext(record))
        found.emplace_back(record.name, record.size);
    EXPECT_EQ(found, (std::vector<std::pair<std::string, u32>>{{"b.gif", 1}, {"c.gif", 3}}));
    // With attribute 0x10 in the request, no entry matches.
    EXPECT_EQ(lib.findFirst("*.gif", 0x10, record), 1u);
    // A search left unfinished releases its state with the record.
    FindRecord partial;
    EXPECT_EQ(lib.findFirst("*.gif", 0, partial), 0u);
}

TEST_F(ArchiveTest, DirectorySearchOverLooseFiles) {
    writeFile(dir.file("one.gif"), {1});
    writeFile(dir.file("two.gif"), {1, 2});
    writeFile(dir.file("three.raw"), {1});
    FileLibary lib;
    FindRecord record;
    // A map is used because files on disk come in no fixed order; three.raw must not appear.
    std::map<std::string, u32> found;
    const std::string pattern = (dir.path() / "*.gif").string();
    for (u32 r = lib.findFirst(pattern.c_str(), 0, record); r == 0; r = lib.findNext(record))
        found[record.name] = record.size;
    EXPECT_EQ(found, (std::map<std::string, u32>{{"one.gif", 1}, {"two.gif", 2}}));
}
