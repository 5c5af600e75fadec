// The show's pictures: every entry the show loads is in the archive the
// build made, decodes the same with our loader and with giflib, has its
// size, and grey pictures are pure white on black; the end part's two
// layers never lay a label over the text; painting is repeatable;
// description errors name their file and line.
#include <gtest/gtest.h>

#include <bitset>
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
        {"maps\\gold.gif", 128, 128, Kind::texture},      {"maps\\glow.gif", 256, 256, Kind::sprite},
        {"maps\\spark.gif", 128, 128, Kind::sprite},      {"maps\\star.gif", 64, 64, Kind::sprite},
        {"maps\\stoneramp.gif", 256, 256, Kind::texture}, {"maps\\metalramp.gif", 256, 256, Kind::texture},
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

// One row of the screen as a set of columns 0 to 319.
using ScreenRow = std::bitset<320>;

bool inked(const IndexedPicture& p, u32 x, u32 y) { return (p.palette[p.pixels[size_t(y) * p.width + x]] & 0xFF) > 40; }

// The labels of the end part's second layer, as screen rows (columns 160 to
// 479 of the picture). A label is a word: rows holding a run of ink at least
// 16 pixels long once gaps of up to 4 pixels are closed; each group of such
// rows, widened by 4 rows, is boxed from its runs' first to last column,
// widened by 2. Stars are smaller than that and stay out.
std::vector<ScreenRow> labelRows(const IndexedPicture& p) {
    std::vector<ScreenRow> rows(p.height);
    std::vector<std::pair<int, int>> span(p.height, {-1, -1});  // widest word extent of each row
    for (u32 y = 0; y < p.height; ++y) {
        int start = -1, last = -1;
        for (u32 x = 160; x <= p.width; ++x) {
            const bool ink = x < p.width && inked(p, x, y);
            if (ink && (start < 0 || int(x) - last > 5)) {
                if (start >= 0 && last - start + 1 >= 16)
                    span[y] = {span[y].first < 0 ? start : std::min(span[y].first, start), std::max(span[y].second, last)};
                start = int(x);
            }
            if (ink) last = int(x);
        }
        if (start >= 0 && last - start + 1 >= 16)
            span[y] = {span[y].first < 0 ? start : std::min(span[y].first, start), std::max(span[y].second, last)};
    }
    for (u32 y = 0; y < p.height;) {
        if (span[y].first < 0) {
            ++y;
            continue;
        }
        u32 end = y;
        int lo = span[y].first, hi = span[y].second;
        while (end < p.height && span[end].first >= 0) {
            lo = std::min(lo, span[end].first), hi = std::max(hi, span[end].second);
            ++end;
        }
        for (u32 r = y >= 4 ? y - 4 : 0; r < std::min(p.height, end + 4); ++r)
            for (int x = std::max(160, lo - 2); x <= std::min(479, hi + 2); ++x) rows[r].set(size_t(x - 160));
        y = end;
    }
    return rows;
}

// The first layer's ink, widened by `margin` pixels each way.
std::vector<ScreenRow> textRows(const IndexedPicture& p, int margin) {
    std::vector<ScreenRow> rows(p.height);
    for (u32 y = 0; y < p.height; ++y)
        for (u32 x = 0; x < std::min(p.width, 320u); ++x)
            if (inked(p, x, y))
                for (int r = std::max(0, int(y) - margin); r <= std::min(int(p.height) - 1, int(y) + margin); ++r)
                    for (int c = std::max(0, int(x) - margin); c <= std::min(319, int(x) + margin); ++c) rows[size_t(r)].set(size_t(c));
    return rows;
}

// The end part scrolls the closing text at y = -1100 to 399 and the second
// layer at 2y - 120: at no scroll position may a star's name touch the text
// (nor come within 3 pixels of it).
TEST(Pictures, ClosingLabelsNeverMeetTheClosingText) {
    const auto& archive = builtArchive();
    const IndexedPicture first = decodeWithLoader(archive.at("images\\endscr.gif"));
    const IndexedPicture second = decodeWithLoader(archive.at("images\\endscr2.gif"));
    ASSERT_GE(second.width, 480u);
    const std::vector<ScreenRow> text = textRows(first, 3), labels = labelRows(second);
    size_t labelled = 0;
    for (const ScreenRow& r : labels) labelled += r.any();
    EXPECT_GT(labelled, 0u) << "the second layer has no labels";
    int meetings = 0;
    for (int y = -1100; y <= 399; ++y)
        for (int s = 0; s < 240; ++s) {
            const int r1 = s - y, r2 = s - 2 * y + 120;
            if (r1 < 0 || r1 >= int(first.height) || r2 < 0 || r2 >= int(second.height)) continue;
            if ((text[size_t(r1)] & labels[size_t(r2)]).any() && ++meetings <= 5)
                ADD_FAILURE() << "at y = " << y << " screen row " << s << ": label row " << r2 << " meets text row " << r1;
        }
    EXPECT_EQ(meetings, 0);
}

// The check itself: a label laid over a line of text is found at the
// scroll position where they meet.
TEST(Pictures, ClosingLabelCheckFindsAMeeting) {
    IndexedPicture first, second;
    first.width = 320, first.height = 1340, second.width = 480, second.height = 2560;
    first.palette = second.palette = {0x000000, 0xFFFFFF};
    first.pixels.assign(size_t(first.width) * first.height, 0);
    second.pixels.assign(size_t(second.width) * second.height, 0);
    for (u32 x = 100; x < 220; ++x) first.pixels[size_t(600) * first.width + x] = 1;    // a line of text at row 600
    for (u32 x = 260; x < 300; ++x) second.pixels[size_t(1000) * second.width + x] = 1;  // a word at screen x 100 to 139
    const std::vector<ScreenRow> text = textRows(first, 3), labels = labelRows(second);
    // They meet where y + 600 = 2y - 120 + 1000, at y = -280.
    EXPECT_TRUE((text[600] & labels[1000]).any());
    const int y = -280, s = y + 600;
    EXPECT_EQ(s - 2 * y + 120, 1000);
    // A star (a short run) is no label.
    second.pixels.assign(second.pixels.size(), 0);
    for (u32 x = 260; x < 264; ++x) second.pixels[size_t(1000) * second.width + x] = 1;
    EXPECT_FALSE(labelRows(second)[1000].any());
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
