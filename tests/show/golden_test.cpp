// Golden frames: the show recorded on the simulated clock must draw, at
// fixed places (one in each scene and one in the end part), exactly the
// pictures stored in tests/show/golden. After an intended change,
// scripts/update-golden-frames.sh records them again: it runs this test with
// VELA_UPDATE_GOLDEN=1, which stores the frames instead of comparing them,
// so both use the same archive and the same recording.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "show_fixtures.h"
#include "stream_fixtures.h"
#include "support/process.h"

using namespace vela;
using namespace vela::testing_support;
namespace fs = std::filesystem;

namespace {

struct Rgb {
    u32 width = 0, height = 0;
    std::vector<u8> pixels;  // 8-bit R, G, B
};

// The pixels of an 8-bit RGB PNG (what vela-record writes); empty on failure.
Rgb readPng(const std::string& path) {
    Rgb out;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return out;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return Rgb{};
    }
    png_init_io(png, file);
    png_read_info(png, info);
    if (png_get_color_type(png, info) != PNG_COLOR_TYPE_RGB || png_get_bit_depth(png, info) != 8) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return Rgb{};
    }
    out.width = png_get_image_width(png, info);
    out.height = png_get_image_height(png, info);
    out.pixels.resize(size_t{out.width} * out.height * 3);
    for (u32 y = 0; y < out.height; ++y) png_read_row(png, out.pixels.data() + size_t{y} * out.width * 3, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return out;
}

std::string pickList() {
    std::ifstream in(std::string(GOLDEN_DIR) + "/frames.txt");
    std::string line, list;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#') list += line;
    return list;
}

std::set<std::string> pngsIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".png") names.insert(e.path().filename().string());
    return names;
}

}  // namespace

TEST(GoldenFrames, TheShowDrawsTheStoredPictures) {
    const std::string picks = pickList();
    ASSERT_FALSE(picks.empty());
    TempDir dir;
    // The built archive, with fixtures for whatever content it lacks.
    show_fixtures::writeArchive(dir.file("vela.pak"), show_fixtures::completeEntries(VELA_PAK_PATH));
    const char* update = std::getenv("VELA_UPDATE_GOLDEN");
    const bool updating = update && std::string(update) == "1";
    const std::string out = updating ? std::string(GOLDEN_DIR) : dir.file("frames");
    if (updating)
        for (const std::string& name : pngsIn(GOLDEN_DIR)) fs::remove(fs::path(GOLDEN_DIR) / name);
    const RunResult run = runProgram(VELA_RECORD_PATH, {"--quiet", "--png", out, "--pick", picks},
                                     dir.path().string(), "", {{"SDL_AUDIODRIVER", "dummy"}});
    ASSERT_EQ(run.status, 0) << run.err;
    if (updating) GTEST_SKIP() << "stored the frames in " << GOLDEN_DIR;
    const std::set<std::string> made = pngsIn(dir.path() / "frames"), stored = pngsIn(GOLDEN_DIR);
    EXPECT_EQ(made, stored) << "the pick list and the stored frames disagree: run scripts/update-golden-frames.sh";
    for (const std::string& name : stored) {
        if (!made.count(name)) continue;
        const Rgb want = readPng(std::string(GOLDEN_DIR) + "/" + name);
        const Rgb got = readPng((dir.path() / "frames" / name).string());
        ASSERT_FALSE(want.pixels.empty()) << name;
        ASSERT_FALSE(got.pixels.empty()) << name;
        ASSERT_EQ(got.width, want.width) << name;
        ASSERT_EQ(got.height, want.height) << name;
        size_t differ = 0;
        for (size_t i = 0; i < want.pixels.size(); i += 3)
            differ += got.pixels[i] != want.pixels[i] || got.pixels[i + 1] != want.pixels[i + 1] ||
                      got.pixels[i + 2] != want.pixels[i + 2];
        EXPECT_EQ(differ, 0u) << name << " differs in " << differ
                              << " pixels; after an intended change run scripts/update-golden-frames.sh";
    }
}
