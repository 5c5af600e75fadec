// velascene end to end: the tree of a written scene, transforms at a frame,
// archive entries, and one-line failures with a non-zero status.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "engine3d/sample_scene.h"
#include "scene_bytes.h"
#include "stream/archive.h"

namespace vela {
namespace {

namespace fs = std::filesystem;

// status is the exit code, or -1 when the process did not exit normally; out and err hold the
// captured stdout and stderr.
struct ToolRun {
    int status;
    std::string out, err;
};

// The arguments go through the shell unquoted. stderr is redirected to a temporary file named
// after the test process id; stdout is read until end of file before pclose collects the status,
// then the error file is read and removed.
ToolRun velascene(const std::string& args) {
    const fs::path errFile = fs::temp_directory_path() / ("velascene-err-" + std::to_string(::getpid()));
    const std::string command = std::string(VELASCENE_PATH) + " " + args + " 2>" + errFile.string();
    ToolRun r{};
    FILE* p = ::popen(command.c_str(), "r");
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
    const int raw = ::pclose(p);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    FILE* e = std::fopen(errFile.c_str(), "rb");
    while (e && (n = std::fread(buffer, 1, sizeof buffer, e)) > 0) r.err.append(buffer, n);
    if (e) std::fclose(e);
    fs::remove(errFile);
    return r;
}

// Width and height from a PNG's header; 0 x 0 when it is not one.
std::pair<u32, u32> pngSize(const fs::path& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    u8 h[24] = {};
    const bool ok = f && std::fread(h, 1, 24, f) == 24 && std::memcmp(h, "\x89PNG", 4) == 0;
    if (f) std::fclose(f);
    if (!ok) return {0, 0};
    auto be = [&](int at) { return u32{h[at]} << 24 | u32{h[at + 1]} << 16 | u32{h[at + 2]} << 8 | h[at + 3]; };
    return {be(16), be(20)};
}

// Returns an empty string when the file cannot be opened.
std::string fileBytes(const fs::path& path) {
    std::string bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    char buffer[4096];
    size_t n;
    while (f && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    if (f) std::fclose(f);
    return bytes;
}

class VelasceneTool : public ::testing::Test {
protected:
    fs::path dir;
    fs::path scene;
    void SetUp() override {
        // The directory name combines the process id and the test name, so each test writes into
        // its own folder.
        dir = fs::temp_directory_path() /
              ("velascene-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        scene = dir / "vela.3dk";
        System s;
        sample::build(s);
        // Every test starts from the sample scene written to vela.3dk; tests that need other
        // contents overwrite that file.
        const std::vector<u8> bytes = test::saveBytes(s);
        FILE* f = std::fopen(scene.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    void TearDown() override { fs::remove_all(dir); }
};

TEST_F(VelasceneTool, InfoPrintsTheTree) {
    const ToolRun r = velascene("info " + scene.string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.empty());
    for (const char* line : {": 2 animations, 3 materials, 2 meshes, 5 names",
                             "  4 \"spark\"  flags 0x2088 (textured,sprite)",
                             "  100  8 vertices (mapped)  12 faces  2 groups  bounds (-1, -1, -1)..(1, 1, 1)",
                             "    group 2: faces 9..12  material 3 \"glass\"",
                             "  animation 1: 120 frames, 6 units, camera 13",
                             "      object 11  parent 10  class 8  mesh 100",
                             "object 12  parent 11  class 1 (materials suggest 8)  mesh 100",
                             "hidden 2/50 position 1/0",
                             "position 2/50L rotation 2/50L"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    EXPECT_EQ(r.out.find("repairs:"), std::string::npos);
}

TEST_F(VelasceneTool, EvalPrintsWorldTransformsAndClampsLikeTheShow) {
    const ToolRun r = velascene("eval " + scene.string() + " 2 500");
    ASSERT_EQ(r.status, 0) << r.err;
    // Frame 500 of a 50-frame animation is shown as the last frame, 49.
    EXPECT_NE(r.out.find("animation 2, frame 500 of 50 (past the end: frame 49 shown)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("camera 21\n"), std::string::npos);
    // The camera straight above its target: view row 2 points down.
    EXPECT_NE(r.out.find("      0.000000    -1.000000     0.000000"), std::string::npos) << r.out;
    const ToolRun first = velascene("eval " + scene.string() + " 1 0");
    ASSERT_EQ(first.status, 0);
    EXPECT_NE(first.out.find("plain 10\n      1.000000     0.000000     0.000000      0.000000"), std::string::npos)
        << first.out;
}

TEST_F(VelasceneTool, RendersFramesAndSheets) {
    const fs::path a = dir / "a.png", b = dir / "b.png", fog = dir / "fog.png", sheet = dir / "sheet.png";
    ASSERT_EQ(velascene("render " + scene.string() + " 1 60 " + a.string()).status, 0);
    EXPECT_EQ(pngSize(a), std::make_pair(320u, 240u));
    const ToolRun r = velascene("render " + scene.string() + " 1 61 " + b.string() + " --size 160x100");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("animation 1, frame 61 of 120"), std::string::npos) << r.out;
    EXPECT_EQ(pngSize(b), std::make_pair(160u, 100u));
    ASSERT_EQ(velascene("render " + scene.string() + " 1 60 " + fog.string() + " --fog").status, 0);
    // Fog must change the picture, so the two files' bytes differ.
    EXPECT_NE(fileBytes(a), fileBytes(fog));
    // The same frame twice gives the same picture.
    ASSERT_EQ(velascene("render " + scene.string() + " 1 60 " + b.string()).status, 0);
    EXPECT_EQ(fileBytes(a), fileBytes(b));
    // Four 80 x 60 frames in two rows of two, 2 pixels apart.
    ASSERT_EQ(velascene("sheet " + scene.string() + " 1 " + sheet.string() + " --frames 4 --size 80x60").status, 0);
    // Two frames across plus a 2-pixel gap: 2 * 80 + 2 = 162 by 2 * 60 + 2 = 122.
    EXPECT_EQ(pngSize(sheet), std::make_pair(162u, 122u));
}

TEST_F(VelasceneTool, ReadsAnArchiveEntry) {
    const fs::path pak = dir / "vela.pak";
    {
        FileLibary lib;
        // The archive is written and closed inside this block, before the tool reads it.
        lib.openArchive(pak.c_str(), Stream::modeRead | Stream::modeWrite | Stream::modeCreate);
        ASSERT_TRUE(lib.archiveOpen());
        std::unique_ptr<Stream> out(lib.createStream());
        out->open("vela.3dk", Stream::modeWrite | Stream::modeCreate | Stream::modeTruncate);
        System s;
        sample::build(s);
        s.save(*out);
        ASSERT_FALSE(s.failed());
        out->close();
        lib.closeArchive();
    }
    // The FILE argument takes the form ARCHIVE:ENTRY.
    const ToolRun r = velascene("info " + pak.string() + ":vela.3dk");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("2 animations, 3 materials"), std::string::npos);
    const ToolRun missing = velascene("info " + pak.string() + ":other.3dk");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("no entry 'other.3dk'"), std::string::npos) << missing.err;
    // Rendering from the archive looks for the textures in it.
    const ToolRun drawn = velascene("render " + pak.string() + ":vela.3dk 2 10 " + (dir / "f.png").string());
    EXPECT_EQ(drawn.status, 0) << drawn.err;
    EXPECT_EQ(pngSize(dir / "f.png"), std::make_pair(320u, 240u));
}

TEST_F(VelasceneTool, FailuresAreOneLineAndNonZero) {
    const fs::path junk = dir / "junk.3dk";
    FILE* f = std::fopen(junk.c_str(), "wb");
    std::fputs("not a scene", f);
    std::fclose(f);
    const std::string png = (dir / "f.png").string();
    struct Case {
        std::string args, message;
        // The status expected for each case.
        int status;  // 1: the scene or a file cannot be used; 2: bad usage
    } cases[] = {
        {"", "no command given", 2},
        {"draw " + scene.string(), "unknown command 'draw'", 2},
        {"info", "info takes one FILE", 2},
        {"info " + (dir / "none.3dk").string(), "no such file", 1},
        {"info " + junk.string(), "not a scene file (Invalid format)", 1},
        {"eval " + scene.string() + " 3 0", "no animation 3 (the scene has 2)", 2},
        {"eval " + scene.string() + " 1 -4", "invalid frame '-4'", 2},
        {"eval " + scene.string() + " x 4", "invalid animation number 'x'", 2},
        {"--frobnicate", "unknown option --frobnicate", 2},
        {"render " + junk.string() + " 1 0 " + png, "not a scene file", 1},
        {"render " + scene.string() + " 1 0 f.gif", "must be a .png", 2},
        {"render " + scene.string() + " 1 0 " + png + " --size 0x3", "invalid size '0x3'", 2},
        {"render " + scene.string() + " 1 0 " + png + " --maps " + (dir / "nothing").string(),
         "no such archive or folder", 1},
        {"render " + scene.string() + " 1 0 " + (dir / "no" / "f.png").string(), "cannot be written", 1},
        {"sheet " + scene.string() + " 1 " + png + " --frames 0", "--frames takes 1 to 400", 2},
        {"sheet " + scene.string() + " 1", "sheet takes FILE ANIMATION OUT.png", 2},
    };
    for (const Case& c : cases) {
        const ToolRun r = velascene(c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_TRUE(r.out.empty()) << c.args;
        // Each message must begin with "velascene: " and contain the expected text.
        EXPECT_EQ(r.err.rfind("velascene: ", 0), 0u) << c.args << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
        // The first newline must be the last character, so the message is a single line.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.args;
    }
    const ToolRun help = velascene("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: velascene", 0), 0u);
}

TEST_F(VelasceneTool, InfoReportsRepairs) {
    System s;
    sample::build(s);
    // Corner 99 lies outside the mesh's 8 vertices; the tool is expected to drop that face, report
    // it under repairs and still exit with 0.
    s.findMesh(100)->addFace(1, 2, 99);
    const std::vector<u8> bytes = test::saveBytes(s);
    FILE* f = std::fopen(scene.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    const ToolRun r = velascene("info " + scene.string());
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("repairs:\n  mesh 100: 1 faces with corners outside 1..8 dropped"), std::string::npos)
        << r.out;
}

}  // namespace
}  // namespace vela
