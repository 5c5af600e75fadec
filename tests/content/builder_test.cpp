// The content build: the archive holds both tunes under their entry names,
// the folder output holds the same bytes, and a failed build leaves nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "content/builder.h"
#include "content/music_text.h"
#include "content/test_support.h"
#include "stream/archive.h"

namespace vela {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh folder named after the process id, so two test processes running at once
// never share it; a leftover from an earlier run with the same id is removed before the folder is
// made, and the destructor deletes it along with everything the build wrote.
struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() / ("vela-content-test-" + std::to_string(::getpid()));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
};

// The bytes of a tune compiled on its own: the build must give the very
// same bytes (which also shows that compiling twice gives the same bytes).
const std::vector<u8>& expectedBytes(const std::string& source) {
    // The tune name is the source name cut at its first dot, so "ballfire.txt" becomes "ballfire";
    // a plain name such as "greentwn" has no dot, find gives npos, and substr keeps the whole
    // string.
    return tune(source.substr(0, source.find('.'))).bytes;
}

TEST(Builder, PakHoldsBothTunes) {
    TempDir dir;
    std::string pak = (dir.path / "vela.pak").string();
    {
        // A file already sits at the archive path, so a passing build shows that the sink replaces
        // an existing archive rather than refusing it or adding to it.
        std::ofstream stale(pak);
        stale << "an older archive that the build replaces";
    }
    PakSink sink(pak);
    BuildContext context;
    context.contentDir = lightContentCopy(dir.path);
    context.sink = &sink;
    std::string error;
    ASSERT_TRUE(buildContent(context, error)) << error;
    // A successful build must leave no ".part" file beside the archive.
    EXPECT_FALSE(fs::exists(pak + ".part"));

    FileLibary library;
    library.openArchive(pak.c_str(), Stream::modeRead);
    ASSERT_FALSE(library.failed());
    // Each item in the build log must become exactly one archive entry, with nothing extra.
    EXPECT_EQ(library.entryCount(), context.log.size());
    for (const TuneSource& t : showTunes()) {
        EXPECT_NE(library.findEntry(t.entry), 0u) << t.entry;
        std::unique_ptr<Stream> s(library.createStream());
        s->open(t.entry, Stream::modeRead);
        ASSERT_FALSE(s->failed()) << t.entry;
        // The buffer is sized from the entry's own size, and the read must return that full count.
        std::vector<u8> got(static_cast<size_t>(s->size()));
        EXPECT_EQ(s->read(got.data(), static_cast<u32>(got.size())), got.size());
        s->close();
        EXPECT_EQ(got, expectedBytes(t.source)) << t.entry;
    }
    library.closeArchive();
    // Entry names use backslashes and list ballfire before greentwn.
    EXPECT_EQ(std::string(showTunes()[0].entry), "xm\\ballfire.xm");
    EXPECT_EQ(std::string(showTunes()[1].entry), "xm\\greentwn.xm");
}

TEST(Builder, FolderHoldsLooseFiles) {
    TempDir dir;
    // The folder sink turns each backslash in an entry name into a directory level, so
    // "xm\ballfire.xm" is expected at out/xm/ballfire.xm.
    FolderSink sink((dir.path / "out").string());
    BuildContext context;
    context.contentDir = lightContentCopy(dir.path);
    context.sink = &sink;
    std::string error;
    ASSERT_TRUE(buildContent(context, error)) << error;
    for (const char* name : {"ballfire", "greentwn"}) {
        fs::path file = dir.path / "out" / "xm" / (std::string(name) + ".xm");
        ASSERT_TRUE(fs::exists(file)) << file;
        std::ifstream in(file, std::ios::binary);
        std::vector<u8> got((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(got, expectedBytes(name));
    }
    // The pictures are built as well, so one texture must appear beside the tunes.
    EXPECT_TRUE(fs::exists(dir.path / "out" / "maps" / "marble.gif"));
}

TEST(Builder, FailedBuildLeavesTheOldArchiveAlone) {
    TempDir dir;
    fs::create_directories(dir.path / "content" / "music");
    {
        std::ofstream bad(dir.path / "content" / "music" / "ballfire.txt");
        bad << "song broken\nchannels 4\nbpm 999\n";
    }
    std::string pak = (dir.path / "vela.pak").string();
    {
        std::ofstream old(pak);
        old << "old";
    }
    std::string error;
    {
        // The sink lives in its own scope, so it is destroyed before the archive is checked; even
        // an unfinished pak sink must leave the old archive in place.
        PakSink sink(pak);
        BuildContext context;
        context.contentDir = (dir.path / "content").string();
        context.sink = &sink;
        EXPECT_FALSE(buildContent(context, error));
    }
    EXPECT_NE(error.find("music: ballfire.txt:3: '999' is outside 32..255"), std::string::npos) << error;
    // Three bytes is the "old" text written above, so the archive was not touched.
    EXPECT_EQ(fs::file_size(pak), 3u);
    EXPECT_FALSE(fs::exists(pak + ".part"));

    // A missing source is named too.
    fs::remove(dir.path / "content" / "music" / "ballfire.txt");
    // With the only source removed, the build must fail and name the file it could not read.
    FolderSink folder((dir.path / "out").string());
    BuildContext context;
    context.contentDir = (dir.path / "content").string();
    context.sink = &folder;
    EXPECT_FALSE(buildContent(context, error));
    EXPECT_NE(error.find("ballfire.txt: cannot be read"), std::string::npos) << error;
}

}  // namespace
}  // namespace vela
