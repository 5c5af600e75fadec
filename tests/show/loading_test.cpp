// Loading failures end to end: the real program on archives damaged in the
// test. Every failure is one line and exit 255 on the text console, before
// the graphics mode is set; an entry's own fault never spills into the
// next entry.
#include <gtest/gtest.h>

#include "show_fixtures.h"
#include "stream_fixtures.h"
#include "support/process.h"

using namespace vela;
using namespace vela::show_fixtures;
using namespace vela::testing_support;

namespace {

RunResult runOn(const std::map<std::string, Bytes>& entries, const TempDir& dir) {
    writeArchive(dir.file("vela.pak"), entries);
    return runProgram(VELA_PATH, {}, dir.path().string(), "0\n",
                      {{"VELA_HOST", "headless"},
                       {"SDL_AUDIODRIVER", "dummy"},
                       {"VELA_TRACE", "/dev/stdout"},
                       {"VELA_KEYS", "esc@0.3"}});
}

}  // namespace

TEST(Loading, DamagedArchivesEndWithOneLineBeforeTheGraphicsMode) {
    const std::map<std::string, Bytes> good = completeEntries(VELA_PAK_PATH);
    const struct {
        const char* what;
        const char* entry;  // replaced, or removed when bytes is empty
        Bytes bytes;
        const char* line;
    } cases[] = {
        {"scene missing", "vela.3dk", {}, "ERROR: Open file vela.3dk"},
        {"scene unreadable", "vela.3dk", Bytes(300, 0x41), "ERROR: Scene file vela.3dk: "},
        {"five animations", "vela.3dk", sceneFile(5, 100),
         "ERROR: Scene file vela.3dk: 5 animations, the show needs 6"},
        {"no cameras", "vela.3dk", sceneFile(6, 100, false), "ERROR: Scene file vela.3dk: animation 1 has no camera"},
        {"picture missing", "images\\TAVOR.gif", {}, "ERROR: Open file images\\TAVOR.gif"},
        {"no picture in the entry", "images\\MESH2\\02.gif", Bytes(200, 'x'), "ERROR: Open file images\\MESH2\\02.gif"},
    };
    for (const auto& c : cases) {
        std::map<std::string, Bytes> entries = good;
        if (c.bytes.empty())
            entries.erase(c.entry);
        else
            entries[c.entry] = c.bytes;
        TempDir dir;
        const RunResult run = runOn(entries, dir);
        EXPECT_EQ(run.status, 255) << c.what << run.err;
        // The line ends in the break; no graphics mode was ever set.
        EXPECT_NE(run.out.find(std::string("\n") + c.line), std::string::npos) << c.what << ": " << run.out;
        EXPECT_EQ(run.out.back(), '\n') << c.what;
        EXPECT_EQ(run.out.find("mode "), std::string::npos) << c.what;
        EXPECT_EQ(run.out.rfind("Loading music\n", 0), 0u) << c.what;
    }
}

TEST(Loading, APictureCutShortDoesNotFailTheNextEntry) {
    std::map<std::string, Bytes> entries = completeEntries(VELA_PAK_PATH);
    // The first picture loaded: its rows end early, so reading it records
    // an error on its stream; the entries after it must still open.
    Bytes& title = entries["images\\KOVTEXT.gif"];
    title = rawPicture(320, 40, [](i32 x, i32) { return u32(x); });
    title.resize(32 + 320 * 3 * 10);
    TempDir dir;
    const RunResult run = runOn(entries, dir);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("Loading gfx\nmode "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("User aborted."), std::string::npos);
}
