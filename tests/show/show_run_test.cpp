// The real programs, headless with the silent device, the way a viewer runs
// them: what they print, their exit codes, and the frames they present
// (read from the frame trace, which goes to the same file as the console
// output so the order of the two is kept).
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "content/xm_writer.h"
#include "show_fixtures.h"
#include "stream/archive.h"
#include "stream_fixtures.h"
#include "support/process.h"

using namespace vela;
using namespace vela::testing_support;
namespace fs = std::filesystem;

namespace {

struct Frame {
    u64 number = 0;
    u32 tick = 0;
    i32 position = 0;
    std::string scene;
    i32 volume = -1;
};

struct ShowRun {
    RunResult result;
    std::vector<std::string> lines;  // every line of standard output
    std::vector<Frame> frames;
};

ShowRun runShow(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::pair<std::string, std::string>>& extraEnv, const std::string& input = "0\n",
                const std::string& pak = VELA_PAK_PATH) {
    TempDir dir;
    // The built archive, with fixtures for whatever content it lacks.
    if (pak == VELA_PAK_PATH)
        show_fixtures::writeArchive(dir.file("vela.pak"), show_fixtures::completeEntries(pak));
    else if (!pak.empty())
        fs::copy_file(pak, dir.file("vela.pak"));
    std::vector<std::pair<std::string, std::string>> env = {
        {"VELA_HOST", "headless"}, {"SDL_AUDIODRIVER", "dummy"}, {"VELA_TRACE", "/dev/stdout"}};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    ShowRun run;
    run.result = runProgram(program, args, dir.path().string(), input, env);
    std::istringstream out(run.result.out);
    for (std::string line; std::getline(out, line);) {
        run.lines.push_back(line);
        if (line.rfind("frame ", 0) == 0) {
            Frame f;
            std::istringstream words(line);
            std::string key;
            while (words >> key) {
                if (key == "frame") words >> f.number;
                else if (key == "tick") words >> f.tick;
                else if (key == "position") words >> f.position;
                else if (key == "scene") words >> f.scene;
                else if (key == "volume") words >> f.volume;
            }
            run.frames.push_back(f);
        }
    }
    return run;
}

size_t indexOf(const std::vector<std::string>& lines, const std::string& prefix) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind(prefix, 0) == 0) return i;
    return lines.size();
}

// The fade frames: those with a volume, which must be the last 64 frames
// with volumes 63 down to 0.
void expectFinalFade(const ShowRun& run, const std::string& scene) {
    ASSERT_GE(run.frames.size(), 64u);
    size_t faded = 0;
    for (const Frame& f : run.frames) faded += f.volume >= 0;
    EXPECT_EQ(faded, 64u);
    for (size_t k = 0; k < 64; ++k) {
        const Frame& f = run.frames[run.frames.size() - 64 + k];
        EXPECT_EQ(f.volume, static_cast<i32>(63 - k));
        EXPECT_EQ(f.scene, scene);
    }
}

std::vector<Frame> framesOf(const ShowRun& run, const std::string& scene, bool withFade = false) {
    std::vector<Frame> out;
    for (const Frame& f : run.frames)
        if (f.scene == scene && (withFade || f.volume < 0)) out.push_back(f);
    return out;
}

}  // namespace

TEST(ShowRun, EscDuringTheShowFadesOverSixtyFourFramesAndExitsWithOne) {
    const struct {
        const char* program;
        const char* mode;
    } programs[] = {{VELA_PATH, "mode 320x240x16"}, {VELA_TC_PATH, "mode 320x240x32"}};
    for (const auto& p : programs) {
        // A key other than Esc first: it must change nothing.
        const ShowRun run = runShow(p.program, {}, {{"VELA_KEYS", "a@0.3,esc@1.5"}});
        EXPECT_EQ(run.result.status, 1) << p.program << run.result.err;
        ASSERT_FALSE(run.lines.empty());
        EXPECT_EQ(run.lines.front(), "Loading music");
        // Loading happened on the text console, before the graphics mode.
        EXPECT_EQ(run.lines[1], "Loading gfx");
        EXPECT_EQ(indexOf(run.lines, "mode "), 2u);
        EXPECT_EQ(run.lines[2], p.mode);
        EXPECT_EQ(run.lines.back(), "User aborted.");  // and no line break after it
        EXPECT_NE(run.result.out.back(), '\n');
        EXPECT_EQ(run.lines[run.lines.size() - 2], "mode text");
        expectFinalFade(run, "1");
        // The show went on past the other key.
        EXPECT_GE(framesOf(run, "1").size(), 25u);
    }
}

TEST(ShowRun, SceneEightThenTheSecondTuneUntilEsc) {
    const ShowRun run = runShow(VELA_PATH, {}, {{"VELA_START_ORDER", "43"}, {"VELA_KEYS", "esc@7"}});
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(run.lines.front(), "Loading music");
    EXPECT_EQ(run.lines.back(), "mode text");
    EXPECT_EQ(run.result.out.find("User aborted."), std::string::npos);

    // Scenes 2 to 7 ended before the show reached them: no frames.
    for (const char* scene : {"2", "3", "4", "5", "6", "7"}) EXPECT_TRUE(framesOf(run, scene).empty()) << scene;
    const std::vector<Frame> eight = framesOf(run, "8");
    ASSERT_GE(eight.size(), 2u);
    const Frame before = framesOf(run, "1").back();
    EXPECT_GE(eight.front().tick, 4u * static_cast<u32>(before.position));
    EXPECT_LE(eight.front().tick, 4u * static_cast<u32>(before.position) + 8);
    for (size_t i = 0; i + 1 < eight.size(); ++i) EXPECT_LT(eight[i].position, 2816);
    EXPECT_GE(eight.back().position, 2816);

    // The end part: the second tune from its start, ticks from 0.
    const std::vector<Frame> end = framesOf(run, "end");
    ASSERT_FALSE(end.empty());
    EXPECT_LE(end.front().tick, 8u);
    EXPECT_LT(end.front().position, 64);
    expectFinalFade(run, "end");
}

TEST(ShowRun, ScenesChangeAtTheirPositionsWithTheTicksPulledIntoStep) {
    // Order 11 is position 704: scene 2 ends at 744, scene 3 at 896 (about
    // 14 s later at 72.7 ms a row).
    const ShowRun run = runShow(VELA_PATH, {}, {{"VELA_START_ORDER", "11"}, {"VELA_KEYS", "esc@15.5"}});
    EXPECT_EQ(run.result.status, 1) << run.result.err;
    const struct {
        const char* scene;
        const char* next;
        i32 end;
    } boundaries[] = {{"2", "3", 744}, {"3", "4", 896}};
    for (const auto& b : boundaries) {
        const std::vector<Frame> frames = framesOf(run, b.scene);
        const std::vector<Frame> next = framesOf(run, b.next, true);
        ASSERT_FALSE(frames.empty()) << b.scene;
        ASSERT_FALSE(next.empty()) << b.next;
        for (size_t i = 0; i + 1 < frames.size(); ++i) EXPECT_LT(frames[i].position, b.end) << b.scene;
        EXPECT_GE(frames.back().position, b.end) << b.scene;
        EXPECT_LT(frames.back().position, b.end + 16) << b.scene;  // one frame's worth
        // The next scene starts with tick_count = 4 x the position.
        EXPECT_GE(next.front().tick, 4u * static_cast<u32>(frames.back().position)) << b.next;
        // A tick or two may pass while that first frame is presented.
        EXPECT_LE(next.front().tick, 4u * static_cast<u32>(frames.back().position) + 8) << b.next;
    }
    // Within a scene four ticks pass per row.
    const std::vector<Frame> three = framesOf(run, "3");
    ASSERT_GE(three.size(), 100u);
    const Frame& a = three[10];
    const Frame& z = three[three.size() - 10];
    const double ticksPerRow = double(z.tick - a.tick) / double(z.position - a.position);
    EXPECT_NEAR(ticksPerRow, 4.0, 0.25);
}

TEST(ShowRun, SetUpScreenOnAnyArgument) {
    const struct {
        std::vector<std::string> args;
        std::string input;
        int status;
        bool plays;
    } cases[] = {
        {{"x"}, "\x1b\n", 1, false},  // left with Esc
        {{"x"}, "", 1, false},        // end of input
        {{""}, "0\n", 1, true},       // even an empty argument; the silent device
    };
    for (const auto& c : cases) {
        const ShowRun run = runShow(VELA_PATH, c.args, {{"VELA_KEYS", "esc@0.5"}}, c.input);
        EXPECT_EQ(run.result.status, c.status);
        EXPECT_NE(run.result.err.find("Sound set-up"), std::string::npos);
        if (c.plays)
            EXPECT_EQ(run.lines.back(), "User aborted.");
        else
            EXPECT_EQ(run.result.out, "");  // nothing printed
    }
}

TEST(ShowRun, BadTunesAreSoundKitErrors) {
    TempDir dir;
    fs::create_directories(dir.path() / "src" / "xm");
    writeFile(dir.file("src/xm/ballfire.xm"), pattern(5000));
    writeFile(dir.file("src/other.bin"), pattern(10));
    ASSERT_EQ(runProgram(VELAPAK_PATH, {"create", dir.file("junk.pak"), "-C", dir.file("src"), "xm"}).status, 0);
    ASSERT_EQ(runProgram(VELAPAK_PATH, {"create", dir.file("none.pak"), "-C", dir.file("src"), "other.bin"}).status, 0);
    for (const char* pak : {"junk.pak", "none.pak"}) {
        const ShowRun run = runShow(VELA_PATH, {}, {}, "0\n", dir.file(pak));
        EXPECT_EQ(run.result.status, 255) << pak;
        ASSERT_EQ(run.lines.size(), 2u) << run.result.out;
        EXPECT_EQ(run.lines[0], "Loading music");
        EXPECT_EQ(run.lines[1].rfind("MIDAS error: ", 0), 0u) << run.lines[1];
    }
}

namespace {

// A tune of one 64-row pattern at the fastest tempo (about 0.6 s), which
// loops long before any scene's end.
std::vector<u8> shortLoopingTune() {
    XmModule m;
    m.channels = 2;
    m.speed = 1;
    m.bpm = 255;
    m.orders = {0};
    XmPattern p;
    p.cells.resize(64 * m.channels);
    m.patterns.push_back(p);
    XmInstrument quiet;
    quiet.name = "quiet";
    quiet.sample.data.assign(64, 0);
    m.instruments.push_back(quiet);
    std::vector<u8> bytes;
    std::string error;
    EXPECT_TRUE(writeXm(m, bytes, error)) << error;
    return bytes;
}

}  // namespace

TEST(ShowRun, ATuneThatLoopsEarlyEndsEachSceneInsteadOfHoldingIt) {
    TempDir dir;
    const std::string pak = dir.file("short.pak");
    std::map<std::string, std::vector<u8>> entries = show_fixtures::completeEntries(VELA_PAK_PATH);
    const std::vector<u8> tune = shortLoopingTune();
    for (const char* name : {"xm\\ballfire.xm", "xm\\greentwn.xm"}) entries[name] = tune;
    show_fixtures::writeArchive(pak, entries);
    const ShowRun run = runShow(VELA_PATH, {}, {{"VELA_KEYS", "esc@9"}}, "0\n", pak);
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    // Every scene was played in turn, each ended by the loop, then the end part.
    std::vector<std::string> order;
    for (const Frame& f : run.frames)
        if (order.empty() || order.back() != f.scene) order.push_back(f.scene);
    EXPECT_EQ(order, (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "end"}));
}

TEST(ShowRun, PackedScreensOfThreeBytes) {
    // The deep card's 320 x 240 screens are Packed at 18 and 24 bits.
    const struct {
        const char* program;
        const char* mode;
    } programs[] = {{VELA_PATH, "mode 320x240x18"}, {VELA_TC_PATH, "mode 320x240x24"}};
    for (const auto& p : programs) {
        const ShowRun run = runShow(p.program, {}, {{"VELA_ADAPTER", "deep"}, {"VELA_KEYS", "esc@1"}});
        EXPECT_EQ(run.result.status, 1) << p.program << run.result.err;
        ASSERT_GE(run.lines.size(), 3u);
        EXPECT_EQ(run.lines[2], p.mode);
        EXPECT_EQ(run.lines.back(), "User aborted.");
        expectFinalFade(run, "1");
    }
}
