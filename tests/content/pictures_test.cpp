// The show's pictures: every entry the show loads is in the archive the
// build made, decodes the same with our loader and with giflib, has its
// size, and grey pictures are pure white on black; painting is repeatable;
// description errors name their file and line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "content/picture_support.h"
#include "content/pictures.h"
#include "content/test_support.h"
#include "stream/archive.h"
#include "support/process.h"

namespace vela {
namespace {

namespace fs = std::filesystem;

std::map<std::string, std::vector<u8>> readArchive(const std::string& path) {
    std::map<std::string, std::vector<u8>> out;
    FileLibary library;
    library.openArchive(path.c_str(), Stream::modeRead);
    EXPECT_FALSE(library.failed()) << path;
    for (u32 i = 1; i <= library.entryCount(); ++i) {
        std::unique_ptr<Stream> entry(library.createStream());
        entry->open(library.entryName(i), Stream::modeRead);
        std::vector<u8> bytes(library.sizes[i]);
        if (!bytes.empty()) entry->read(bytes.data(), static_cast<u32>(bytes.size()));
        EXPECT_FALSE(entry->failed()) << library.entryName(i);
        out[library.entryName(i)] = std::move(bytes);
    }
    return out;
}

const std::map<std::string, std::vector<u8>>& builtArchive() {
    static const auto archive = readArchive(VELA_PAK_PATH);
    return archive;
}

enum class Kind { colour, grey, texture, sprite };
struct Expected {
    std::string entry;
    u32 width, height;  // 0: any
    Kind kind;
};

std::vector<Expected> expectedPictures() {
    std::vector<Expected> list = {
        {"images\\KOVTEXT.gif", 320, 40, Kind::colour},   {"images\\SZOBOR.gif", 320, 240, Kind::colour},
        {"images\\TAVOR.gif", 320, 240, Kind::colour},    {"images\\VELALOGO.gif", 320, 240, Kind::colour},
        {"images\\TORVEN.gif", 320, 200, Kind::colour},   {"images\\MARVO.gif", 320, 240, Kind::colour},
        {"images\\endscr.gif", 320, 0, Kind::grey},       {"images\\endscr2.gif", 0, 0, Kind::grey},
        {"maps\\marble.gif", 256, 256, Kind::texture},    {"maps\\sandstone.gif", 256, 256, Kind::texture},
        {"maps\\sail.gif", 256, 256, Kind::texture},      {"maps\\metal.gif", 256, 256, Kind::texture},
        {"maps\\sky.gif", 256, 256, Kind::texture},       {"maps\\hull.gif", 128, 128, Kind::texture},
        {"maps\\gold.gif", 128, 128, Kind::texture},      {"maps\\glow.gif", 64, 64, Kind::sprite},
        {"maps\\spark.gif", 32, 32, Kind::sprite},        {"maps\\star.gif", 32, 32, Kind::sprite},
    };
    for (int i = 1; i <= 5; ++i) list.push_back({"images\\CREDITS\\0" + std::to_string(i) + ".gif", 0, 0, Kind::grey});
    return list;
}

bool isGrey(u32 colour) { return (colour >> 16 & 0xFF) == (colour >> 8 & 0xFF) && (colour & 0xFF) == (colour >> 8 & 0xFF); }

// Pure greys, the background black and something bright drawn on it.
void expectWhiteOnBlack(const std::string& entry, const IndexedPicture& p) {
    std::map<u32, size_t> used;
    for (u8 index : p.pixels) ++used[p.palette[index]];
    for (const auto& [colour, count] : used) EXPECT_TRUE(isGrey(colour)) << entry << ": colour " << std::hex << colour;
    auto most = std::max_element(used.begin(), used.end(), [](auto& a, auto& b) { return a.second < b.second; });
    EXPECT_EQ(most->first, 0u) << entry << ": the background is not black";
    EXPECT_GE(used.rbegin()->first & 0xFF, 0xC0u) << entry << ": nothing bright drawn";
}

TEST(Pictures, EveryPictureOfTheShowIsInTheArchive) {
    const auto& archive = builtArchive();
    std::vector<Expected> list = expectedPictures();
    size_t greetings = 0;
    for (const auto& [name, bytes] : archive)
        if (name.rfind("images\\GREETS\\", 0) == 0) {
            list.push_back({name, 320, 20, Kind::grey});
            ++greetings;
        }
    EXPECT_EQ(greetings, 18u);
    for (const Expected& e : list) {
        SCOPED_TRACE(e.entry);
        auto it = archive.find(e.entry);
        ASSERT_NE(it, archive.end());
        const IndexedPicture ours = decodeWithLoader(it->second), theirs = decodeWithGiflib(it->second);
        ASSERT_GT(ours.width, 0u);
        EXPECT_EQ(ours.width, theirs.width);
        EXPECT_EQ(ours.height, theirs.height);
        EXPECT_TRUE(ours.pixels == theirs.pixels);
        EXPECT_EQ(ours.palette, theirs.palette);
        EXPECT_LE(ours.palette.size(), 256u);
        if (e.width) {
            EXPECT_EQ(ours.width, e.width);
        }
        if (e.height) {
            EXPECT_EQ(ours.height, e.height);
        }
        if (e.kind == Kind::grey || e.kind == Kind::sprite) expectWhiteOnBlack(e.entry, ours);
        if (e.kind == Kind::texture || e.kind == Kind::sprite) {
            EXPECT_EQ(ours.width & (ours.width - 1), 0u);
            EXPECT_EQ(ours.height & (ours.height - 1), 0u);
        }
    }
}

TEST(Pictures, ShownCreditsStayInTheFrameAndTheClosingLayersCoverTheirScroll) {
    const auto& archive = builtArchive();
    // Offsets of the shown credits; they shake by up to 10 + 5 pixels.
    const struct {
        const char* entry;
        u32 x, y;
    } shown[] = {{"images\\CREDITS\\01.gif", 10, 150}, {"images\\CREDITS\\03.gif", 7, 15}, {"images\\CREDITS\\05.gif", 205, 145}};
    for (const auto& c : shown) {
        const IndexedPicture p = decodeWithLoader(archive.at(c.entry));
        EXPECT_LE(c.x + p.width + 15, 320u) << c.entry;
        EXPECT_LE(c.y + p.height + 15, 240u) << c.entry;
    }
    // The first layer scrolls from -1100 to 399; the second, at x = -160,
    // from -2320 to 678.
    const IndexedPicture first = decodeWithLoader(archive.at("images\\endscr.gif"));
    const IndexedPicture second = decodeWithLoader(archive.at("images\\endscr2.gif"));
    EXPECT_GE(first.height, 1100u + 240);
    EXPECT_GE(second.width, 160u + 320);
    EXPECT_GE(second.height, 2320u + 240);
}

TEST(Pictures, FallbackTextureIsARawPicture) {
    const std::vector<u8>& bytes = builtArchive().at("maps\\default.raw");
    ASSERT_GE(bytes.size(), 32u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "mhwanh");
    const IndexedPicture p = decodeWithLoader(bytes);
    EXPECT_EQ(p.width, 64u);
    EXPECT_EQ(p.height, 64u);
    EXPECT_EQ(p.palette.size(), 2u);
    EXPECT_NE(p.pixels[0], p.pixels[8]) << "a checker of 8-pixel squares";
}

// A sink that keeps the entries in memory.
struct MemorySink : ContentSink {
    std::map<std::string, std::vector<u8>> entries;
    bool put(const std::string& name, const std::vector<u8>& bytes, std::string&) override {
        entries[name] = bytes;
        return true;
    }
    bool finish(std::string&) override { return true; }
};

struct ContentFolder {
    fs::path root = fs::temp_directory_path() / ("vela-pictures-" + std::to_string(::getpid()));
    ContentFolder() {
        fs::remove_all(root);
        fs::create_directories(root / "pictures");
    }
    ~ContentFolder() { fs::remove_all(root); }
    void write(const std::string& name, const std::string& text) { std::ofstream(root / "pictures" / name) << text; }
};

bool build(const std::string& contentDir, MemorySink& sink, std::string& error) {
    BuildContext context;
    context.contentDir = contentDir;
    context.sink = &sink;
    return buildPictures(context, error);
}

TEST(Pictures, SameSourcesPaintTheSameBytes) {
    // Every painter, from the real descriptions (small stand-ins for the
    // slow ray-marched ones), painted twice.
    ContentFolder folder;
    for (const char* file : {"textures.txt", "logo.txt", "closing.txt"})
        fs::copy_file(sourceDir() + "/content/pictures/" + file, folder.root / "pictures" / file);
    folder.write("small.txt",
                 "picture small\\statue.gif 80 60\npainter statue\nsupersample 1\n"
                 "picture small\\relief.gif 80 60\npainter relief\n"
                 "picture small\\nebula.gif 80 60\npainter nebula\n"
                 "picture small\\shore.gif 80 50\npainter shore\n");
    MemorySink a, b;
    std::string error;
    ASSERT_TRUE(build(folder.root.string(), a, error)) << error;
    ASSERT_TRUE(build(folder.root.string(), b, error)) << error;
    EXPECT_TRUE(a.entries == b.entries);
    for (const auto& [name, bytes] : a.entries) {
        if (name.rfind("small\\", 0) == 0) continue;
        auto built = builtArchive().find(name);
        ASSERT_NE(built, builtArchive().end()) << name;
        EXPECT_TRUE(built->second == bytes) << name << " differs from the build's archive";
    }
}

TEST(Pictures, DescriptionErrorsNameFileAndLine) {
    const std::string head = "# a test\npicture maps\\t.gif 8 8\npainter texture\n";
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {head + "style glow\nshine 3\n", "bad.txt:5: 'shine' is not a setting of the texture painter"},
        {head + "style glow\nseed x\n", "bad.txt:5: 'x' is not a number"},
        {head + "style plaid\n", "bad.txt:4: 'plaid' is not a texture style"},
        {"painter text\n", "bad.txt:1: 'painter' before the first 'picture' line"},
        {"picture a.gif 8\npainter text\n", "bad.txt:1: 'picture' needs an entry name, a width and a height"},
        {"picture a.gif 8 8\npainter brush\n", "bad.txt:1: no painter 'brush'"},
        {"picture a.gif 8 8\n", "bad.txt:1: picture a.gif names no painter"},
        {"picture a.gif 8 8\npainter text\nstyle s DejaVuSans 12 14\nline s \"open\n", "bad.txt:4: text without its closing '\"'"},
        {"picture a.gif 8 8\npainter text\nstyle s NoSuchFont 12 14\n", "bad.txt:3: font 'NoSuchFont' is not installed"},
        {"picture a.gif 8 8\npainter text\nline s \"x\"\n", "bad.txt:3: no style 's' defined before"},
        {"picture a.gif 8 8\npainter text\nat 0 0 middle\n", "bad.txt:3: 'middle' is not an alignment"},
        {head + "style glow\n" + "picture MAPS\\T.gif 8 8\npainter texture\nstyle glow\n", "bad.txt:5: MAPS\\T.gif is made twice"},
        {"picture t.gif 12 8\npainter texture\nstyle glow\n", "bad.txt:1: textures are square with a power-of-two side"},
        {"picture t.gif 8 8\npainter texture\nstyle glow\ncolours 1\n", "bad.txt:4: 'colours' value 1 is outside 2 to 256"},
    };
    for (const auto& c : cases) {
        ContentFolder folder;
        folder.write("bad.txt", c.text);
        MemorySink sink;
        std::string error;
        EXPECT_FALSE(build(folder.root.string(), sink, error)) << c.text;
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << "got: " << error << "\nwanted: " << c.message;
    }
}

TEST(Pictures, VelaContentStopsAtADescriptionError) {
    ContentFolder folder;
    fs::copy(sourceDir() + "/content/music", folder.root / "music");
    folder.write("bad.txt", "picture a.gif 8 8\npainter text\nhalo 2 0.5\nsparkle 1\n");
    auto r = testing_support::runProgram(VELA_CONTENT_PATH, {folder.root.string(), (folder.root / "out.pak").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vela-content: pictures: bad.txt:4: 'sparkle' is not a setting of the text painter\n");
    EXPECT_FALSE(fs::exists(folder.root / "out.pak"));
}

}  // namespace
}  // namespace vela
