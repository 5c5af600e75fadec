// velapak end to end: what people do with it, and names that must never
// lead extraction outside its folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "stream/archive.h"
#include "stream_fixtures.h"
#include "support/process.h"

using namespace vela;
using namespace vela::testing_support;
namespace fs = std::filesystem;

namespace {

// folder becomes the working directory, so relative archive names resolve inside it.
RunResult velapak(const std::vector<std::string>& args, const std::string& folder = ".") {
    return runProgram(VELAPAK_PATH, args, folder);
}

// A small content tree: xm/tune.xm, images/GREETS/a.gif, vela.3dk.
void makeTree(const fs::path& root) {
    // Three files with different sizes and seeds, so a mix-up between entries changes the content.
    fs::create_directories(root / "xm");
    fs::create_directories(root / "images" / "GREETS");
    writeFile((root / "xm" / "tune.xm").string(), pattern(70000, 1));
    writeFile((root / "images" / "GREETS" / "a.gif").string(), pattern(300, 2));
    writeFile((root / "vela.3dk").string(), pattern(5, 3));
}

}  // namespace

TEST(Velapak, CreateListExtractRoundTrip) {
    // Both a zero and a nonzero seed must round-trip.
    for (const char* seed : {"0", "12345"}) {
        TempDir dir;
        makeTree(dir.path() / "src");
        const std::string pak = dir.file("out.pak");
        // -C makes the listed names relative to src, so the entries are stored without the src
        // prefix.
        RunResult r = velapak({"create", pak, "--seed", seed, "-C", dir.file("src"), "xm", "images", "vela.3dk"});
        ASSERT_EQ(r.status, 0) << r.err;

        // The library reads what the tool wrote, byte for byte.
        FileLibary lib(nullptr, pak.c_str(), Stream::modeRead);
        ASSERT_FALSE(lib.failed());
        // The seed given on the command line is stored in the archive and read back as the same
        // number.
        EXPECT_EQ(lib.seed, static_cast<u32>(std::stoul(seed)));
        ASSERT_EQ(lib.entryCount(), 3u);
        // Entries are numbered from 1 and kept in command-line order, with folders expanded and
        // backslash separators.
        EXPECT_STREQ(lib.entryName(1), "xm\\tune.xm");
        EXPECT_STREQ(lib.entryName(2), "images\\GREETS\\a.gif");
        EXPECT_STREQ(lib.entryName(3), "vela.3dk");

        r = velapak({"list", pak});
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("images\\GREETS\\a.gif"), std::string::npos);
        // The listing also shows the 70000-byte size of tune.xm.
        EXPECT_NE(r.out.find("70000"), std::string::npos);

        r = velapak({"extract", pak, "-C", dir.file("back")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(readFile(dir.file("back/xm/tune.xm")), pattern(70000, 1));
        EXPECT_EQ(readFile(dir.file("back/images/GREETS/a.gif")), pattern(300, 2));
        EXPECT_EQ(readFile(dir.file("back/vela.3dk")), pattern(5, 3));

        // Named extraction, with the letter case of the name changed.
        r = velapak({"extract", pak, "-C", dir.file("one"), "VELA.3DK"});
        ASSERT_EQ(r.status, 0) << r.err;
        // Only the named entry is written, under its stored lower-case name, and no other folder
        // appears.
        EXPECT_TRUE(fs::exists(dir.file("one/vela.3dk")));
        EXPECT_FALSE(fs::exists(dir.file("one/xm")));
    }
}

TEST(Velapak, AddReplacesAndRemoveDrops) {
    TempDir dir;
    makeTree(dir.path() / "src");
    const std::string pak = dir.file("p.pak");
    // The first archive holds only xm/tune.xm, with the 70000-byte content.
    ASSERT_EQ(velapak({"create", pak, "--seed", "7", "-C", dir.file("src"), "xm"}).status, 0);
    writeFile(dir.file("src/xm/tune.xm"), pattern(10, 9));
    // Adding an existing name replaces that entry, and vela.3dk joins it; after vela.3dk is
    // removed exactly one entry is left, so no duplicate was added.
    ASSERT_EQ(velapak({"add", pak, "-C", dir.file("src"), "xm/tune.xm", "vela.3dk"}).status, 0);
    ASSERT_EQ(velapak({"remove", pak, "vela.3dk"}).status, 0);
    FileLibary lib(nullptr, pak.c_str(), Stream::modeRead);
    ASSERT_EQ(lib.entryCount(), 1u);
    std::unique_ptr<Stream> s(lib.createStream());
    // Entries are opened by their stored backslash name through a stream the library creates.
    s->open("xm\\tune.xm", Stream::modeRead);
    std::vector<u8> back(static_cast<size_t>(s->size()));
    s->read(back.data(), static_cast<u32>(back.size()));
    s->close();
    // The content read back is the 10-byte seed-9 replacement, not the original 70000 bytes.
    EXPECT_EQ(back, pattern(10, 9));
}

TEST(Velapak, ErrorsAreOneLineAndFail) {
    TempDir dir;
    // 100 pseudo-random bytes are not an archive; good.bin is a valid input file.
    writeFile(dir.file("junk.pak"), pattern(100));
    writeFile(dir.file("good.bin"), pattern(10));
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{}, "no command"},
        {{"list"}, "no archive"},
        {{"frobnicate", "x.pak"}, "unknown command"},
        {{"list", dir.file("missing.pak")}, "no such file"},
        {{"list", dir.file("junk.pak")}, "not a readable archive"},
        {{"create", dir.file("n.pak"), "--seed", "-3", "good.bin"}, "invalid seed"},
        {{"create", dir.file("n.pak"), "-C", dir.path().string(), "nothing-here"}, "no such file or folder"},
        {{"create", dir.file("n.pak"), "-C", dir.path().string(), "../etc"}, "must lie inside"},
        {{"remove", dir.file("junk.pak"), "x"}, "not a writable archive"},
        {{"list", "--bogus", "x.pak"}, "unknown option"},
    };
    for (const auto& c : cases) {
        // Each case runs inside the temporary folder, so the relative names resolve there.
        const RunResult r = velapak(c.args, dir.path().string());
        EXPECT_NE(r.status, 0) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // Every error takes exactly one line on standard error.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // A failed change leaves the archive as it was.
    ASSERT_EQ(velapak({"create", "ok.pak", "good.bin"}, dir.path().string()).status, 0);
    const std::vector<u8> before = readFile(dir.file("ok.pak"));
    // Removing an absent name fails without rewriting the archive: the bytes are unchanged and no
    // ok.pak.velapak-tmp file is left behind.
    EXPECT_NE(velapak({"remove", "ok.pak", "absent"}, dir.path().string()).status, 0);
    EXPECT_EQ(readFile(dir.file("ok.pak")), before);
    EXPECT_FALSE(fs::exists(dir.file("ok.pak.velapak-tmp")));

    const RunResult help = velapak({"--help"});
    // --help is not an error: it exits 0 and prints usage on standard output.
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: velapak"), std::string::npos);
}

TEST(Velapak, ExtractNeverWritesOutsideItsFolder) {
    TempDir dir;
    const std::string pak = dir.file("evil.pak");
    {
        FileLibary lib;
        // The archive is written through the library rather than velapak, whose create refuses
        // names outside its folder, as the error cases show.
        lib.openArchive(pak.c_str(), Stream::modeRead | Stream::modeWrite | Stream::modeCreate);
        // The names cover parent steps, rooted paths with either separator, drive letters with and
        // without a separator, an empty component, a bare "..", and a forward-slash path that
        // climbs out; only ok\fine.txt is meant to be written.
        for (const char* name : {"..\\escape.txt", "a\\..\\..\\escape2.txt", "\\abs.txt", "/abs2.txt",
                                 "C:\\drive.txt", "c:drive2.txt", "a\\\\empty.txt", "ok\\fine.txt",
                                 "..", "sub/../../slash.txt"}) {
            std::unique_ptr<Stream> s(lib.createStream());
            s->open(name, Stream::modeWrite | Stream::modeCreate | Stream::modeTruncate);
            s->write("x", 1);
            s->close();
        }
        lib.closeArchive();
    }
    fs::create_directories(dir.path() / "target");
    const RunResult r = velapak({"extract", pak, "-C", dir.file("target")});
    // Extraction reports failure with "unsafe entry name" but still writes ok\fine.txt.
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("unsafe entry name"), std::string::npos);
    // Only the safe entry was written; nothing appeared beside the target.
    std::vector<std::string> written;
    // The walk covers the whole temporary folder, not just target, so anything written beside
    // target would be listed.
    for (const auto& item : fs::recursive_directory_iterator(dir.path()))
        if (item.is_regular_file()) written.push_back(fs::relative(item.path(), dir.path()).string());
    std::sort(written.begin(), written.end());
    // The stored backslash in ok\fine.txt became a real subfolder under target.
    EXPECT_EQ(written, (std::vector<std::string>{"evil.pak", "target/ok/fine.txt"}));
}
