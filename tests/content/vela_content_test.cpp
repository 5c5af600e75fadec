// The vela-content program as people run it: usage, the archive, a folder of
// loose files, one tune on its own, and a failed build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "content/test_support.h"
#include "support/process.h"

namespace vela {
namespace {

namespace fs = std::filesystem;
using testing_support::runProgram;
using testing_support::slurp;

struct Scratch {
    // The process id in the name keeps test processes running side by side from sharing one
    // folder; the constructor empties it first, so files left by an earlier run with the same id
    // cannot satisfy a check, and the destructor removes it so nothing outlives the test.
    fs::path path = fs::temp_directory_path() / ("vela-content-run-" + std::to_string(::getpid()));
    Scratch() {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Scratch() { fs::remove_all(path); }
};

// Turns compiled tune bytes into a string so they can be compared with slurp output or searched
// for inside the archive.
std::string asText(const std::vector<u8>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Four wrong argument lists: none, one, three, and a help flag with an extra argument; each must
// exit with status 2 and print the usage line on stderr.
TEST(VelaContent, WrongUsageShowsHowToCallIt) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"content"}, {"a", "b", "c"}, {"--help", "x"}}) {
        auto r = runProgram(VELA_CONTENT_PATH, args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("usage: vela-content CONTENT_DIR OUT"), std::string::npos) << r.err;
    }
}

TEST(VelaContent, WritesTheArchiveAndLooseFiles) {
    Scratch s;
    const std::string content = lightContentCopy(s.path);
    auto r = runProgram(VELA_CONTENT_PATH, {content, (s.path / "vela.pak").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // The progress line names the tune with a backslash separator, written escaped here.
    EXPECT_NE(r.out.find("xm\\ballfire.xm: "), std::string::npos) << r.out;
    std::string pak = slurp((s.path / "vela.pak").string());
    EXPECT_EQ(pak.substr(0, 4), "KOV0");
    // The compiled tune's bytes appear unchanged somewhere in the archive, so a plain substring
    // search finds them.
    EXPECT_NE(pak.find(asText(tune("greentwn").bytes)), std::string::npos);

    // The same content, given the output path "loose" instead, becomes a folder holding one file
    // per tune under xm.
    r = runProgram(VELA_CONTENT_PATH, {content, (s.path / "loose").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp((s.path / "loose" / "xm" / "ballfire.xm").string()), asText(tune("ballfire").bytes));
    EXPECT_EQ(slurp((s.path / "loose" / "xm" / "greentwn.xm").string()), asText(tune("greentwn").bytes));
}

TEST(VelaContent, CompilesOneTune) {
    Scratch s;
    std::string out = (s.path / "g.xm").string();
    // With --xm, one tune text is compiled to one XM file whose bytes must equal what
    // tune("greentwn") builds in this process.
    auto r = runProgram(VELA_CONTENT_PATH, {"--xm", sourceDir() + "/content/music/greentwn.txt", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(out), asText(tune("greentwn").bytes));
}

TEST(VelaContent, FailureSaysWhyAndWritesNothing) {
    Scratch s;
    // The content folder does not exist, so the music step fails on ballfire.txt; status is 1 and
    // neither the archive nor its .part file may be left behind.
    auto r = runProgram(VELA_CONTENT_PATH, {(s.path / "nowhere").string(), (s.path / "vela.pak").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("vela-content: music: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("ballfire.txt: cannot be read"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(s.path / "vela.pak"));
    EXPECT_FALSE(fs::exists(s.path / "vela.pak.part"));

    fs::create_directories(s.path / "bad");
    std::ofstream(s.path / "bad" / "tune.txt") << "song x\nchannels 4\ninstrument a kick\ntrack t\n  C-4 H-4\n";
    r = runProgram(VELA_CONTENT_PATH, {"--xm", (s.path / "bad" / "tune.txt").string(), (s.path / "x.xm").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vela-content: tune.txt:5: 'H-4' is not a cell (., off, or a note like C-4 or F#3)\n");
    EXPECT_FALSE(fs::exists(s.path / "x.xm"));
}

}  // namespace
}  // namespace vela
