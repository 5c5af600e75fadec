// velaimg from the outside: conversions of GIF and RAW pictures to PNG (read
// back through libpng), RAW and PPM, and its one-line errors and statuses.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "gif_fixtures.h"
#include "stream/archive.h"

namespace vela {
namespace {

using fixtures::Bytes;
namespace fs = std::filesystem;

// The outcome of one run of the tool: its exit status, standard output and standard error.
struct ToolRun {
    // This is -1 when the process did not exit normally, for example when a signal killed it.
    int status;
    std::string out, err;
};

class Velaimg : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        // Each test gets its own folder, named after the process id and the test name, so separate
        // runs and tests do not share files.
        dir = fs::temp_directory_path() /
              ("velaimg-test-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    // Removes everything the test and the tool wrote.
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const char* name) { return (dir / name).string(); }
    void save(const char* name, const Bytes& bytes) {
        std::ofstream(path(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    Bytes load(const char* name) {
        std::ifstream in(path(name), std::ios::binary);
        // A file that cannot be opened gives no bytes.
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::string text(const char* name) {
        const Bytes b = load(name);
        return std::string(b.begin(), b.end());
    }
    ToolRun run(const std::string& args) {
        // Runs through the shell, sending standard output and standard error to files in the test
        // folder, which are read back next.
        const std::string command = std::string(VELAIMG_PATH) + " " + args + " >" + path("stdout") + " 2>" + path("stderr");
        const int raw = std::system(command.c_str());
        // WEXITSTATUS is only meaningful when WIFEXITED is true, hence the -1 in the other case.
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, text("stdout"), text("stderr")};
    }

    // RGB bytes of a PNG file, read through libpng.
    Bytes readPng(const char* name, u32& width, u32& height) {
        // The libpng simplified API needs a zeroed png_image with its version set before the read
        // begins.
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_file(&image, path(name).c_str())) return {};
        // Asking for PNG_FORMAT_RGB makes libpng convert any stored format to 3 bytes per pixel.
        // The 0 row stride below means packed rows.
        image.format = PNG_FORMAT_RGB;
        Bytes rgb(PNG_IMAGE_SIZE(image));
        // On any failure the result is empty and width and height are left unchanged.
        if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return {};
        width = image.width;
        height = image.height;
        return rgb;
    }
};

// Turns palette indices into R, G, B bytes, so 0x010203 becomes 1, 2, 3. An index past the end of
// the palette gives black.
Bytes expectedRgb(const Bytes& pixels, const std::vector<u32>& palette) {
    Bytes rgb;
    for (u8 p : pixels) {
        const u32 c = p < palette.size() ? palette[p] : 0;
        rgb.insert(rgb.end(), {u8(c >> 16), u8(c >> 8), u8(c)});
    }
    return rgb;
}

TEST_F(Velaimg, GifToPngGivesThePixels) {
    const u32 w = 37, h = 19;
    const std::vector<u32> palette = fixtures::makePalette(64, 8);
    const Bytes pixels = fixtures::makePixels(w, h, 64, 8);
    save("in.gif", fixtures::GifBuilder().header().screen(w, h, palette).image(w, h, pixels, 6, {}, true).trailer().bytes);
    const ToolRun r = run("convert " + path("in.gif") + " " + path("out.png"));
    ASSERT_EQ(r.status, 0) << r.err;
    // A successful conversion writes nothing to standard error.
    EXPECT_EQ(r.err, "");
    u32 width = 0, height = 0;
    EXPECT_EQ(readPng("out.png", width, height), expectedRgb(pixels, palette));
    EXPECT_EQ(width, w);
    EXPECT_EQ(height, h);

    // The info command is checked by searching its output for each line.
    const ToolRun info = run("info " + path("in.gif"));
    EXPECT_EQ(info.status, 0);
    EXPECT_NE(info.out.find("type: GIF"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("format: Indexed8"), std::string::npos);
    EXPECT_NE(info.out.find("size: 37 x 19"), std::string::npos);
    EXPECT_NE(info.out.find("colours: 64"), std::string::npos);
}

TEST_F(Velaimg, RawToPngPpmAndRaw) {
    // Width 3, height 2 and colour count 0 make a true-colour picture, so 18 RGB bytes follow the
    // header.
    Bytes raw = {'m', 'h', 'w', 'a', 'n', 'h', 0, 4, 0, 3, 0, 2, 0, 0};
    raw.resize(32, 0);
    const Bytes rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 1, 2, 3, 250, 251, 252, 9, 99, 199};
    raw.insert(raw.end(), rgb.begin(), rgb.end());
    save("in.raw", raw);

    // The upper-case ".PNG" extension is still taken as PNG.
    ASSERT_EQ(run("convert " + path("in.raw") + " " + path("out.PNG")).status, 0);
    u32 width = 0, height = 0;
    EXPECT_EQ(readPng("out.PNG", width, height), rgb);
    EXPECT_EQ(width, 3u);
    EXPECT_EQ(height, 2u);

    ASSERT_EQ(run("convert " + path("in.raw") + " " + path("out.ppm")).status, 0);
    // A binary PPM: "P6", the width and height, the maximum value 255, then the same RGB bytes.
    Bytes ppm = {'P', '6', '\n', '3', ' ', '2', '\n', '2', '5', '5', '\n'};
    ppm.insert(ppm.end(), rgb.begin(), rgb.end());
    EXPECT_EQ(load("out.ppm"), ppm);

    // RAW to RAW keeps the bytes; an indexed GIF becomes an indexed RAW.
    ASSERT_EQ(run("convert " + path("in.raw") + " " + path("copy.raw")).status, 0);
    EXPECT_EQ(load("copy.raw"), raw);
    const std::vector<u32> four = {0x010203, 0x040506, 0x070809, 0x0A0B0C};
    save("in.gif", fixtures::GifBuilder().header().screen(2, 1, four).image(2, 1, {3, 1}, 2).trailer().bytes);
    ASSERT_EQ(run("convert " + path("in.gif") + " " + path("gif.raw")).status, 0);
    // The GIF's four colours become a RAW palette of 12 bytes, followed by the indices 3, 1
    // unchanged.
    Bytes expected = {'m', 'h', 'w', 'a', 'n', 'h', 0, 4, 0, 2, 0, 1, 0, 4};
    expected.resize(32, 0);
    expected.insert(expected.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 3, 1});
    EXPECT_EQ(load("gif.raw"), expected);
}

TEST_F(Velaimg, ErrorsAreOneLineWithAStatus) {
    save("text.gif", Bytes{'h', 'e', 'l', 'l', 'o'});
    // The width bytes 0x50, 0x00 make 20480, over the 16384 limit, so info reports an invalid
    // format.
    Bytes wide = {'m', 'h', 'w', 'a', 'n', 'h', 0, 4, 0x50, 0, 0, 1};
    wide.resize(32, 0);
    save("wide.raw", wide);
    struct Case {
        std::string args;
        int status;
        std::string mentions;
    } cases[] = {
        {"info " + path("text.gif"), 1, "not a picture"},
        {"info " + path("missing.gif"), 1, "cannot open"},
        {"info " + path("wide.raw"), 1, "Invalid format"},
        {"convert " + path("text.gif") + " " + path("out.png"), 1, "not a picture"},
        {"convert " + path("wide.raw") + " " + path("out.bmp"), 2, "unknown output type"},
        {"", 2, "no command"},
        {"show x", 2, "unknown command"},
        {"info", 2, "one file"},
    };
    for (const Case& c : cases) {
        const ToolRun r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << c.args << ": " << r.err;
        // rfind at position 0 tests that the message starts with "velaimg: ".
        EXPECT_EQ(r.err.rfind("velaimg: ", 0), 0u) << r.err;
        // Exactly one newline, so each error is a single line.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // No failing conversion leaves an output file behind.
    EXPECT_FALSE(fs::exists(path("out.png")));
    // Help goes to standard output with status 0.
    const ToolRun help = run("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("velaimg convert IN OUT"), std::string::npos);
}

// The contact sheet: 320 × 240 cells with a label strip, four to a row; a
// full-size picture lands unscaled in its cell, small ones are enlarged.
TEST_F(Velaimg, SheetGathersFilesFoldersAndArchiveEntries) {
    const std::vector<u32> palette = fixtures::makePalette(64, 3);
    // 320 × 240 is exactly one cell, so this picture should not be scaled.
    const Bytes big = fixtures::makePixels(320, 240, 64, 5);
    const Bytes bigGif = fixtures::GifBuilder().header().screen(320, 240, palette).image(320, 240, big, 6).trailer().bytes;
    const Bytes smallGif =
        fixtures::GifBuilder().header().screen(2, 2, {0x000000, 0xFFFFFF}).image(2, 2, {0, 1, 1, 0}, 2).trailer().bytes;
    // The small picture sits two folders deep and next to a text file, so the folder search must
    // recurse and skip files that are not pictures.
    fs::create_directories(dir / "folder" / "deeper");
    save("folder/deeper/small.gif", smallGif);
    save("folder/notes.txt", Bytes{'h', 'i'});
    save("big.gif", bigGif);
    {
        // The block scope ends the library before the tool runs, after closeArchive has finished
        // the file on disk.
        FileLibary library;
        library.openArchive(path("show.pak").c_str(), Stream::modeRead | Stream::modeWrite | Stream::modeCreate);
        for (const auto& [name, bytes] : {std::pair<std::string, Bytes>{"images\\BIG.gif", bigGif},
                                          {"images\\small.gif", smallGif}, {"xm\\tune.xm", Bytes{1, 2, 3}}}) {
            // The library hands over a new stream, which the unique_ptr deletes after each entry
            // is written.
            std::unique_ptr<Stream> entry(library.createStream());
            entry->open(name.c_str(), Stream::modeWrite | Stream::modeCreate | Stream::modeTruncate);
            entry->write(bytes.data(), static_cast<u32>(bytes.size()));
            entry->close();
        }
        library.closeArchive();
    }
    ToolRun r = run("sheet " + path("one.png") + " " + path("big.gif"));
    ASSERT_EQ(r.status, 0) << r.err;
    u32 w = 0, h = 0;
    Bytes rgb = readPng("one.png", w, h);
    // An 8-pixel margin plus one 328-pixel cell step (320 wide plus 8).
    EXPECT_EQ(w, 8u + 328);
    // The margin, a 240-pixel cell, a 16-pixel label strip and the bottom margin.
    EXPECT_EQ(h, 8u + 240 + 16 + 8);
    const Bytes want = expectedRgb(big, palette);
    bool same = true;
    for (u32 y = 0; y < 240 && same; ++y)
        same = std::equal(want.begin() + y * 960, want.begin() + (y + 1) * 960, rgb.begin() + ((y + 8) * w + 8) * 3);
    EXPECT_TRUE(same) << "the picture is not copied unscaled into its cell";

    // Archive entries by pattern (letter case ignored, non-pictures passed
    // over) and a folder searched through: four pictures, one row.
    r = run("sheet " + path("all.png") + " '" + path("show.pak") + ":IMAGES\\*' " + path("folder") + " " +
            path("big.gif"));
    ASSERT_EQ(r.status, 0) << r.err;
    rgb = readPng("all.png", w, h);
    EXPECT_EQ(w, 8u + 4 * 328);
    // 264 = 240 + 16 + 8: four cells still fit in a single row.
    EXPECT_EQ(h, 8u + 264);
    // The 2 × 2 picture, enlarged four times, sits in the middle of the second cell.
    const u32 cx = 8 + 328 + 160 - 4, cy = 8 + 120 - 4;
    // Index 0 is black at the top left. The pixel one enlarged step to the right and the one below
    // are index 1, white, checked by their red byte.
    EXPECT_EQ(rgb[(cy * w + cx) * 3], 0);
    EXPECT_EQ(rgb[(cy * w + cx + 4) * 3], 255);
    EXPECT_EQ(rgb[((cy + 4) * w + cx) * 3], 255);

    // Usage mistakes give status 2, and inputs that fail give status 1.
    for (const auto& [args, status, mentions] :
         {std::tuple<std::string, int, std::string>{"sheet " + path("x.png"), 2, "at least one input"},
          {"sheet " + path("x.jpg") + " " + path("big.gif"), 2, "written as .png"},
          {"sheet " + path("x.png") + " '" + path("show.pak") + ":maps\\*'", 1, "no entry matches"},
          {"sheet " + path("x.png") + " " + path("missing.gif"), 1, "cannot open"}}) {
        r = run(args);
        EXPECT_EQ(r.status, status) << args;
        EXPECT_NE(r.err.find(mentions), std::string::npos) << args << ": " << r.err;
    }
    // None of the failing sheets leaves x.png behind.
    EXPECT_FALSE(fs::exists(path("x.png")));
}

}  // namespace
}  // namespace vela
