// The real programs, headless, the way a viewer runs them: what they print,
// their exit codes, and the frames they present (read from the frame trace,
// which goes to the same file as the console output so the order of the two
// is kept). They run on the simulated clock, so their timing is exact: the
// scene changes, the ticks and the keys are checked to the frame against the
// music itself. One run keeps real time.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "content/xm_writer.h"
#include "platform/sound_kit.h"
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

enum class Clock { simulated, real };

ShowRun runShow(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::pair<std::string, std::string>>& extraEnv, const std::string& input = "0\n",
                const std::string& pak = VELA_PAK_PATH, Clock clock = Clock::simulated) {
    TempDir dir;
    // The built archive, with fixtures for whatever content it lacks.
    if (pak == VELA_PAK_PATH)
        show_fixtures::writeArchive(dir.file("vela.pak"), show_fixtures::completeEntries(pak));
    else if (!pak.empty())
        fs::copy_file(pak, dir.file("vela.pak"));
    std::vector<std::pair<std::string, std::string>> env = {
        {"VELA_HOST", "headless"}, {"SDL_AUDIODRIVER", "dummy"}, {"VELA_TRACE", "/dev/stdout"},
        {"VELA_CLOCK", clock == Clock::simulated ? "simulated" : "real"}};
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

// The simulated clock's timing at 70 retraces a second (the 320 x 240
// modes), in sound frames: each retrace moves time on by 630. Frame k (from
// 1) reads the music position and the ticks when the retrace before it
// started (the first frame at time 0); the first frame's wait for a retrace
// meets two starts (the flag is clear, then set, then clear again).
constexpr u64 kRetrace = kSoundRate / 70;
u64 readTime(u64 k) { return k == 1 ? 0 : k * kRetrace; }
// 55 Hz timer ticks that have fired by `time`, the timer started at 0.
u64 ticksBy(u64 time) { return time * 55 / kSoundRate; }
// The first frame that reads at or after `seconds` (a key due then is read
// by that frame's check): frames before it are drawn without the key.
u64 framesBefore(double seconds) {
    u64 k = 1;
    while (static_cast<double>(readTime(k)) / kSoundRate < seconds) ++k;
    return k - 1;
}

// The show's first tune, out of the archive the tests run.
std::vector<u8> firstTune() {
    FileLibary archive;
    archive.openArchive(VELA_PAK_PATH, Stream::modeRead);
    std::unique_ptr<Stream> entry(archive.createStream());
    entry->open("xm\\ballfire.xm", Stream::modeRead);
    std::vector<u8> bytes(static_cast<size_t>(entry->size()));
    entry->read(bytes.data(), static_cast<u32>(bytes.size()));
    entry->close();
    return bytes;
}

// When the first tune, started at `order`, is first heard at `position`, in
// sound frames after its start (which is time 0: it starts before the first
// retrace).
u64 heardFrom(const std::vector<u8>& tune, u32 order, i32 position) {
    const double seconds = soundSecondsToPosition(tune.data(), tune.size(), order, position);
    EXPECT_GE(seconds, 0.0);
    return static_cast<u64>(std::llround(seconds * kSoundRate));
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
        // The show went on past the other key, to the frame that read the Esc.
        EXPECT_EQ(framesOf(run, "1").size(), framesBefore(1.5)) << p.program;
    }
}

TEST(ShowRun, EscInRealTimeFadesOverSixtyFourFrames) {
    // The real clock: the timer thread and the device keep the time.
    const ShowRun run = runShow(VELA_PATH, {}, {{"VELA_KEYS", "esc@1"}}, "0\n", VELA_PAK_PATH, Clock::real);
    EXPECT_EQ(run.result.status, 1) << run.result.err;
    EXPECT_EQ(run.lines.back(), "User aborted.");
    expectFinalFade(run, "1");
    const std::vector<Frame> one = framesOf(run, "1");
    ASSERT_GE(one.size(), 2u);
    EXPECT_GT(one.back().tick, one.front().tick);
}

TEST(ShowRun, SceneEightThenTheSecondTuneUntilEsc) {
    const ShowRun run = runShow(VELA_PATH, {}, {{"VELA_START_ORDER", "43"}, {"VELA_KEYS", "esc@7"}});
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(run.lines.front(), "Loading music");
    EXPECT_EQ(run.lines.back(), "mode text");
    EXPECT_EQ(run.result.out.find("User aborted."), std::string::npos);

    // Scenes 2 to 7 ended before the show reached them: no frames.
    for (const char* scene : {"2", "3", "4", "5", "6", "7"}) EXPECT_TRUE(framesOf(run, scene).empty()) << scene;
    const std::vector<Frame> one = framesOf(run, "1"), eight = framesOf(run, "8");
    ASSERT_FALSE(one.empty());
    ASSERT_GE(eight.size(), 2u);
    // Scene 1 drew one frame, which read order 43 and ended it.
    EXPECT_EQ(one.size(), 1u);
    EXPECT_EQ(one.front().position, 43 * 64);
    // The scene starts its ticks at 4 x the position, and its first frame
    // reads them at once.
    EXPECT_EQ(eight.front().tick, 4u * 43 * 64);
    const u64 end = heardFrom(firstTune(), 43, 2816);
    for (const Frame& f : eight) EXPECT_EQ(f.position >= 2816, readTime(f.number) >= end) << f.number;
    EXPECT_GE(eight.back().position, 2816);

    // The end part: the second tune from its start, ticks from 0, until the
    // frame that read the Esc at 7 s.
    const std::vector<Frame> endPart = framesOf(run, "end");
    ASSERT_FALSE(endPart.empty());
    EXPECT_EQ(endPart.front().tick, 0u);
    EXPECT_LT(endPart.front().position, 64);
    EXPECT_EQ(endPart.back().number, framesBefore(7.0));
    expectFinalFade(run, "end");
}

TEST(ShowRun, ScenesChangeWhereTheMusicIsHeardWithTheTicksPulledIntoStep) {
    // Order 11 is position 704: scene 2 ends at 744, scene 3 at 896.
    const ShowRun run = runShow(VELA_PATH, {}, {{"VELA_START_ORDER", "11"}, {"VELA_KEYS", "esc@15.5"}});
    EXPECT_EQ(run.result.status, 1) << run.result.err;
    const std::vector<u8> tune = firstTune();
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
        // Every frame reads the row heard at its instant: the boundary is
        // read by exactly the first frame at or past the moment it is heard,
        // and that frame, completed, is the scene's last.
        const u64 heard = heardFrom(tune, 11, b.end);
        for (const Frame& f : run.frames) {
            if (f.volume >= 0) continue;
            EXPECT_EQ(f.position >= b.end, readTime(f.number) >= heard) << f.number;
        }
        EXPECT_GE(frames.back().position, b.end) << b.scene;
        EXPECT_EQ(next.front().number, frames.back().number + 1) << b.next;
        // The next scene starts its ticks at 4 x the position; each of its
        // frames then reads them with the 55 Hz deadlines passed since.
        const u64 start = readTime(next.front().number);
        for (const Frame& f : framesOf(run, b.next))
            EXPECT_EQ(f.tick, 4u * static_cast<u32>(frames.back().position) + ticksBy(readTime(f.number)) -
                                  ticksBy(start))
                << b.next << " frame " << f.number;
    }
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
