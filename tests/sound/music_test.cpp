// The driver's music functions: the tick counter, the music position, and
// the start-up and fault paths of start_sound / start_tune / stop_sound,
// which end the program (run in child processes).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "show/driver.h"
#include "show/music.h"
#include "sound_test_support.h"
#include "std/basic.h"
#include "xm_fixture.h"

namespace vela {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// Standard input of this (child) process becomes `text`.
void feedStdin(const std::string& text) {
    // The text goes into a temporary file, which is rewound so reading starts at its first byte,
    // and the file is put on descriptor 0. clearerr drops any end-of-file left on stdin by an
    // earlier read.
    std::FILE* f = tmpfile();
    std::fputs(text.c_str(), f);
    std::rewind(f);
    dup2(fileno(f), 0);
    std::clearerr(stdin);
}

// Standard output joins standard error, where death tests look; unbuffered,
// as the program makes it.
void stdoutToStderr() {
    // Flushing first sends pending output to the old standard output, so it does not turn up later
    // on standard error. Unbuffered, the lines keep their order against standard error's lines,
    // which the death-test patterns match.
    std::fflush(stdout);
    dup2(2, 1);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
}

// Each test starts with tick_count at zero. first and second are two different tunes, and second
// is built from a different shape, so the tests can tell them apart.
class MusicTest : public SoundTest {
protected:
    void SetUp() override {
        SoundTest::SetUp();
        tick_count = 0;
    }
    // The program's archive with the given entries, open for reading.
    void useArchive(const SoundEntries& entries) {
        // The archive is written at path and opened as the program's global one. A failed ASSERT
        // here returns only from this helper, not from the test.
        buildSoundArchive(path, entries);
        globalArchive().openArchive(path.c_str(), Stream::modeRead);
        ASSERT_FALSE(globalArchive().failed());
    }
    std::string path = dir.file("vela.pak");
    Show show;
    std::vector<u8> first = makeXm();
    std::vector<u8> second = makeXm(XmShape{3, 125, 32, 1, 4});
};

TEST_F(MusicTest, TickCallbackCountsOneAtATime) {
    // The count starts above zero, so the check shows that each call adds exactly one to it and
    // does not reset it.
    tick_count = 4 * 209;
    for (int i = 0; i < 5; ++i) tick_callback();
    EXPECT_EQ(tick_count.load(), 4u * 209 + 5);
}

TEST_F(MusicTest, PositionIsZeroWithNoTunePlaying) {
    soundStartup();
    // Nonzero values are set first, so the test shows that read_music_position overwrites them
    // with zero.
    show.play_status.position = 3;
    show.play_status.row = 17;
    read_music_position(show);
    EXPECT_EQ(show.music_position, 0);
    EXPECT_EQ(show.play_status.position, 0u);
}

TEST_F(MusicTest, BothTunesPlayWithTheTickCounterRunning) {
    useArchive({{kFirstTune, first}, {kSecondTune, second}});
    // Each check prints a word, and the pattern needs all four good words after "Loading music",
    // with anything in between. "From its start" means the second tune's position after 100 ms is
    // below the first tune's after 400 ms.
    EXPECT_EXIT(
        {
            stdoutToStderr();
            feedStdin("0\n");
            start_sound(show, true);
            start_tune(show, false);
            tick_count = 0;
            std::this_thread::sleep_for(400ms);
            read_music_position(show);
            const u32 ticks = tick_count.load();
            const i32 firstPosition = show.music_position;
            start_tune(show, true);
            tick_count = 0;
            std::this_thread::sleep_for(100ms);
            read_music_position(show);
            stop_sound(show);
            const u32 stopped = tick_count.load();
            std::this_thread::sleep_for(60ms);
            std::fprintf(stderr, "ticks %s, first tune %s, second tune %s, timer %s\n",
                         ticks >= 10 && ticks <= 30 ? "ok" : "off", firstPosition >= 3 ? "moved" : "stuck",
                         show.music_position < firstPosition ? "from its start" : "not restarted",
                         tick_count.load() == stopped ? "stopped" : "running");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "Loading music\n(.|\n)*ticks ok, first tune moved, second tune from its start, timer stopped");
}

// Esc and empty input (end of file) both leave the screen, with sound set-up on or off. Each case
// must exit with 1 and name the screen on standard error.
TEST_F(MusicTest, LeavingTheSetUpScreenExitsWithOneAndPrintsNothing) {
    useArchive({{kFirstTune, first}});
    struct Case {
        bool soundSetup;
        const char* input;
    } cases[] = {
        {true, "\x1b\n"},
        {true, ""},
        {false, "\x1b\n"},  // no card detected: the screen comes up anyway
        {false, ""},
    };
    for (const Case& c : cases) {
        // The child writes standard output to this file. The parent reads it after EXPECT_EXIT to
        // check that the file is empty.
        const std::string captured = dir.file("stdout.txt");
        EXPECT_EXIT(
            {
                std::freopen(captured.c_str(), "w", stdout);
                feedStdin(c.input);
                start_sound(show, c.soundSetup);
                std::exit(0);
            },
            ::testing::ExitedWithCode(1), "Sound set-up");
        EXPECT_EQ(readBytes(captured).size(), 0u) << "printed on standard output";
    }
}

TEST_F(MusicTest, TuneFaultsEndWithTheKitsMessage) {
    // Three faults: an archive without the first tune, 17 bytes of text in its place, and the tune
    // cut 7 bytes short. Each must exit with 255 and print the matching message.
    const std::vector<u8> cut(first.begin(), first.end() - 7);
    const char* text = "not a tune at all";
    struct Case {
        SoundEntries entries;
        const char* message;
    } cases[] = {
        {{{"vela.3dk", {1, 2, 3}}}, "MIDAS error: File not found\n"},
        {{{kFirstTune, std::vector<u8>(text, text + 17)}}, "MIDAS error: Invalid module file\n"},
        {{{kFirstTune, cut}, {"vela.3dk", std::vector<u8>(4000, 7)}}, "MIDAS error: Unexpected end of file\n"},
    };
    for (const Case& c : cases) {
        // The previous case's archive is closed and deleted, because useArchive builds the next
        // one at the same path.
        globalArchive().closeArchive();
        std::filesystem::remove(path);
        useArchive(c.entries);
        EXPECT_EXIT(
            {
                stdoutToStderr();
                feedStdin("0\n");
                start_sound(show, true);
                std::exit(0);
            },
            ::testing::ExitedWithCode(255), std::string("Loading music\n") + c.message);
    }
}

TEST_F(MusicTest, SecondTuneMissingRestoresTextMode) {
    // Only the first tune is in the archive, so starting the second fails. With display_active
    // set, the fault path leaves exactly one trace line, "mode text". The "$" makes the error
    // message the last thing on standard error.
    useArchive({{kFirstTune, first}});
    // The trace notes the return to text mode.
    const std::string traced = dir.file("trace.txt");
    EXPECT_EXIT(
        {
            setenv("VELA_TRACE", traced.c_str(), 1);
            stdoutToStderr();
            feedStdin("0\n");
            start_sound(show, true);
            start_tune(show, false);
            show.display_active = true;
            start_tune(show, true);
            std::exit(0);
        },
        ::testing::ExitedWithCode(255), "MIDAS error: File not found\n$");
    const std::vector<u8> trace = readBytes(traced);
    EXPECT_EQ(std::string(trace.begin(), trace.end()), "mode text\n");
}

// This is a global, so the lambda passed to addErrorCleanup can use it without capturing anything.
u32 ticksAtCleanup = 0;

TEST_F(MusicTest, FatalErrorPathClosesTheKit) {
    useArchive({{kFirstTune, first}});
    EXPECT_EXIT(
        {
            stdoutToStderr();
            feedStdin("0\n");
            start_sound(show, true);
            start_tune(show, false);
            std::this_thread::sleep_for(100ms);
            // Runs after the kit's own cleanup, which start_sound registered.
            addErrorCleanup([] {
                // If the count has not changed after 80 ms, the kit's cleanup has stopped the
                // timer. The pattern needs this line before fatalError's "Read error!".
                ticksAtCleanup = tick_count.load();
                std::this_thread::sleep_for(80ms);
                std::fputs(tick_count.load() == ticksAtCleanup ? "timer stopped\n" : "timer running\n", stderr);
            });
            fatalError(errRead);
        },
        ::testing::ExitedWithCode(errRead), "timer stopped\nRead error!");
}

TEST_F(MusicTest, PlainExitWithTheTunePlayingEndsCleanly) {
    // Only the exit status 0 is checked, because the empty pattern matches any standard error.
    useArchive({{kFirstTune, first}});
    EXPECT_EXIT(
        {
            feedStdin("0\n");
            start_sound(show, true);
            start_tune(show, false);
            std::this_thread::sleep_for(50ms);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vela
