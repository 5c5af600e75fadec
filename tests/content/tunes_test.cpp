// The show's two tunes, compiled from content/music and checked the way the
// show will use them: loaded by libxmp (the player) and libopenmpt (a second
// opinion), rendered offline by both at 48 kHz (once per test run: see
// tune_renders.h) for their timing, their loop, their levels section by
// section, their peaks, their spectrum and their stereo image; and read from
// their patterns for notes left sounding and lines played too often.
#include <gtest/gtest.h>
#include <xmp.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <libopenmpt/libopenmpt.hpp>
#include <map>
#include <sstream>

#include "content/music_text.h"
#include "content/test_support.h"
#include "stream/stream_fixtures.h"
#include "support/process.h"
#include "tune_renders.h"

namespace vela {
namespace {

constexpr TunePlayer kBothPlayers[] = {TunePlayer::libxmp, TunePlayer::libopenmpt};

// ballfire's sections: they begin where the show changes scene.
struct Section {
    const char* name;
    int from, to;
};
constexpr Section kCredits{"credits", 256, 744}, kLogo{"logo", 744, 896}, kFog{"fog", 896, 1280},
    kPicture{"picture", 1280, 1536}, kGreetings{"greetings", 1536, 1984}, kClimax{"climax", 1984, 2560},
    kFade{"fade", 2560, 2816};
const std::vector<int> kSceneRows = {0, 256, 744, 896, 1280, 1536, 1984, 2560, 2816};

// The render of a tune by a player: the fixture's file when it matches the
// tune's source, else made here (once per process).
const TuneRender& rendered(const std::string& name, TunePlayer player = TunePlayer::libxmp) {
    static std::map<std::pair<std::string, TunePlayer>, TuneRender> cache;
    const auto key = std::make_pair(name, player);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    std::ifstream in(sourceDir() + "/content/music/" + name + ".txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    TuneRender r;
    const char* folder = std::getenv("VELA_TUNE_RENDERS");
    if (!folder || !*folder || !loadTuneRender(renderFilePath(folder, name, player), tuneSourceKey(text.str()), r)) {
        RenderOptions options;
        options.player = player;
        r = renderTune(tune(name).bytes, options);
        std::printf("%s: rendered by %s in this process (no render of the fixture for this source)\n", name.c_str(),
                    playerName(player));
    }
    return cache[key] = std::move(r);
}

double loudness(const TuneRender& r, const Section& s) { return measureSpan(r, s.from, s.to).loudness; }

// Effect commands written in the patterns (arpeggio is effect 0 with a parameter).
std::map<u8, int> effectCounts(const XmModule& m) {
    std::map<u8, int> counts;
    for (const XmPattern& p : m.patterns)
        for (const XmCell& c : p.cells)
            if (c.effect || c.param) ++counts[c.effect];
    return counts;
}

TEST(Tunes, ShapeOfBallfire) {
    const XmModule& m = tune("ballfire").module;
    EXPECT_EQ(m.name, "ballfire");
    EXPECT_GE(m.orders.size(), 45u);  // order 44 starts the end part
    EXPECT_EQ(m.restart, 0u);
    for (const XmPattern& p : m.patterns) EXPECT_EQ(p.rows, 64u);  // the show counts 64 rows a pattern
    // Rows of 4/55 s: 2.5 * speed / BPM.
    EXPECT_NEAR(2.5 * m.speed / m.bpm / (4.0 / 55.0), 1.0, 0.003);
}

TEST(Tunes, BallfireChangesWhereTheShowChangesScene) {
    const XmModule& m = tune("ballfire").module;
    ASSERT_GE(m.orders.size(), 45u);
    for (int position : {256, 744, 896, 1280, 1536, 1984, 2560}) {
        const XmPattern& p = m.patterns[m.orders[position / 64]];
        int struck = 0;
        for (u32 ch = 0; ch < m.channels; ++ch) {
            const XmCell& c = p.cells[(position % 64) * m.channels + ch];
            if (c.note && c.note != kXmNoteOff) ++struck;
        }
        EXPECT_GE(struck, 3) << "row " << position;
    }
}

TEST(Tunes, BothLoadInLibxmp) {
    for (const char* name : {"ballfire", "greentwn"}) {
        const Tune& t = tune(name);
        xmp_context ctx = xmp_create_context();
        ASSERT_EQ(xmp_load_module_from_memory(ctx, t.bytes.data(), static_cast<long>(t.bytes.size())), 0) << name;
        xmp_module_info mi;
        xmp_get_module_info(ctx, &mi);
        EXPECT_EQ(mi.mod->chn, static_cast<int>(t.module.channels)) << name;
        EXPECT_EQ(mi.mod->len, static_cast<int>(t.module.orders.size())) << name;
        EXPECT_EQ(mi.mod->rst, static_cast<int>(t.module.restart)) << name;
        EXPECT_EQ(mi.mod->ins, static_cast<int>(t.module.instruments.size())) << name;
        EXPECT_EQ(mi.mod->smp, static_cast<int>(t.module.instruments.size())) << name;
        // libxmp adds one blank pattern of its own after the module's.
        ASSERT_GE(mi.mod->pat, static_cast<int>(t.module.patterns.size())) << name;
        for (size_t p = 0; p < t.module.patterns.size(); ++p)
            EXPECT_EQ(mi.mod->xxp[p]->rows, static_cast<int>(t.module.patterns[p].rows)) << name << " pattern " << p;
        EXPECT_EQ(mi.mod->spd, static_cast<int>(t.module.speed)) << name;
        EXPECT_EQ(mi.mod->bpm, static_cast<int>(t.module.bpm)) << name;
        EXPECT_STREQ(mi.mod->name, name);
        for (int i = 0; i < mi.mod->smp; ++i) {
            EXPECT_TRUE(mi.mod->xxs[i].flg & XMP_SAMPLE_16BIT) << name << " sample " << i;
            EXPECT_EQ(mi.mod->xxs[i].len, static_cast<int>(t.module.instruments[i].sample.data.size()));
        }
        xmp_release_module(ctx);
        xmp_free_context(ctx);
    }
}

TEST(Tunes, BothLoadInLibopenmptWithoutWarnings) {
    for (const char* name : {"ballfire", "greentwn"}) {
        const Tune& t = tune(name);
        std::ostringstream log;
        openmpt::module mod(t.bytes, log);
        EXPECT_EQ(log.str(), "") << name;
        EXPECT_EQ(mod.get_metadata("warnings"), "") << name;
        EXPECT_EQ(mod.get_metadata("type"), "xm");
        EXPECT_EQ(mod.get_metadata("tracker"), "vela-content");
        EXPECT_EQ(mod.get_metadata("title"), name);
        EXPECT_EQ(mod.get_num_channels(), static_cast<std::int32_t>(t.module.channels)) << name;
        EXPECT_EQ(mod.get_num_orders(), static_cast<std::int32_t>(t.module.orders.size())) << name;
        EXPECT_EQ(mod.get_num_patterns(), static_cast<std::int32_t>(t.module.patterns.size())) << name;
        EXPECT_EQ(mod.get_num_instruments(), static_cast<std::int32_t>(t.module.instruments.size())) << name;
        EXPECT_EQ(mod.get_num_samples(), static_cast<std::int32_t>(t.module.instruments.size())) << name;
        double rowSeconds = 2.5 * t.module.speed / t.module.bpm;
        EXPECT_NEAR(mod.get_duration_seconds(), t.module.orders.size() * 64 * rowSeconds, 0.5) << name;
    }
}

TEST(Tunes, BallfireReachesOrder44OnTheShowsClock) {
    const TuneRender& r = rendered("ballfire");
    ASSERT_EQ(r.error, "");
    EXPECT_GE(r.maxOrder, 44);
    EXPECT_EQ(r.loopOrder, 0) << "the song ends and starts over";
    ASSERT_TRUE(r.played(2816));
    ASSERT_TRUE(r.played(256));
    // Every row lasts 4/55 s within 0.3 % (a row's ticks are whole frames).
    const double wanted = 48000.0 * 4.0 / 55.0;
    double worst = 0;
    long previous = -1;
    for (int position = 0; position < static_cast<int>(r.rows.size()); ++position) {
        if (!r.played(position)) continue;
        const long frame = r.rows[position].start;
        if (previous >= 0) worst = std::max(worst, std::fabs((frame - previous) / wanted - 1.0));
        previous = frame;
    }
    EXPECT_LT(worst, 0.003);
    // And the scene boundaries fall where the tick counter expects them.
    for (int position : {256, 744, 896, 1280, 1536, 1984, 2560, 2816})
        EXPECT_NEAR(r.rows[position].start / wanted, position, position * 0.003) << position;
    const double seconds = r.rows[2816].start / 48000.0;
    EXPECT_GT(seconds, 195.0);
    EXPECT_LT(seconds, 215.0);
    std::printf("ballfire: %.1f s to order 44, %.1f s in all (libxmp, 48 kHz)\n", seconds, r.frames / 48000.0);
}

// The introduction plays once; the loop is the other eight orders, 80 s.
TEST(Tunes, GreentwnLoopsToItsRestart) {
    const Tune& t = tune("greentwn");
    const TuneRender& r = rendered("greentwn");
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(t.module.restart, 1u) << "the introduction plays once";
    EXPECT_EQ(r.loopOrder, static_cast<int>(t.module.restart));
    EXPECT_EQ(r.maxOrder, static_cast<int>(t.module.orders.size()) - 1);
    ASSERT_TRUE(r.played(64));
    const double seconds = r.frames / 48000.0, loop = seconds - r.rows[64].start / 48000.0;
    EXPECT_NEAR(loop, 80.0, 0.05);
    EXPECT_NEAR(seconds, 90.0, 0.05);
    std::printf("greentwn: %.1f s before it loops to order %d, a loop of %.1f s (libxmp, 48 kHz)\n", seconds,
                r.loopOrder, loop);
}

// The sound kit may be either: the two players must start every row together.
TEST(Tunes, BothPlayersStartEveryRowWithinAMillisecond) {
    for (const char* name : {"ballfire", "greentwn"}) {
        const TuneRender &xmp = rendered(name, TunePlayer::libxmp), &mpt = rendered(name, TunePlayer::libopenmpt);
        ASSERT_EQ(xmp.error, "") << name;
        ASSERT_EQ(mpt.error, "") << name;
        int compared = 0;
        double worst = 0;
        for (int p = 0; p < static_cast<int>(std::min(xmp.rows.size(), mpt.rows.size())); ++p) {
            if (!xmp.played(p) || !mpt.played(p)) continue;
            ++compared;
            worst = std::max(worst, std::fabs(xmp.rows[p].start - mpt.rows[p].start) * 1000.0 / 48000.0);
        }
        EXPECT_EQ(compared, static_cast<int>(tune(name).module.orders.size()) * 64) << name;
        EXPECT_LT(worst, 1.0) << name << ": ms between the players' starts of a row";
    }
}

TEST(Tunes, NeitherClipsInEitherPlayer) {
    for (const char* name : {"ballfire", "greentwn"})
        for (TunePlayer player : kBothPlayers) {
            const TuneRender& r = rendered(name, player);
            ASSERT_EQ(r.error, "") << name;
            const SpanMeasure whole = measureSpan(r, 0, static_cast<int>(r.rows.size()));
            EXPECT_LT(whole.peakDb, -1.0) << name << " in " << playerName(player) << ": headroom of 1 dB";
            EXPECT_GT(whole.rmsDb, -30.0) << name << " in " << playerName(player) << " is too quiet to hear";
            std::printf("%s in %s: peak %.2f dBFS, %.1f LUFS\n", name, playerName(player), whole.peakDb,
                        whole.loudness);
        }
}

// A bright mix with no rumble that speakers cannot play, and a wide one.
TEST(Tunes, BothAreBrightWideAndFreeOfRumble) {
    for (const char* name : {"ballfire", "greentwn"}) {
        const TuneRender& r = rendered(name);
        ASSERT_EQ(r.error, "") << name;
        const SpanMeasure s = measureSpan(r, 0, static_cast<int>(r.rows.size()));
        EXPECT_GE(s.share[above4k], 0.05) << name << ": share of the power above 4 kHz";
        EXPECT_LE(s.share[below40], 0.03) << name << ": share of the power below 40 Hz";
        EXPECT_LE(s.correlation, 0.85) << name << ": left and right too alike";
        std::printf("%s: %.1f %% above 4 kHz, %.2f %% below 40 Hz, left/right correlation %.3f\n", name,
                    100 * s.share[above4k], 100 * s.share[below40], s.correlation);
    }
}

// The tunes move like modules: glides, vibrato, placing, volume slides and
// arpeggios, in numbers.
TEST(Tunes, BothUseTrackerEffects) {
    struct Case {
        const char* name;
        int least;
    };
    for (const Case& c : {Case{"ballfire", 150}, Case{"greentwn", 40}}) {
        const std::map<u8, int> counts = effectCounts(tune(c.name).module);
        int total = 0;
        for (const auto& [effect, n] : counts) total += n;
        EXPECT_GE(total, c.least) << c.name;
        for (u8 effect : {0x3, 0x4, 0x8, 0xE}) EXPECT_TRUE(counts.count(effect)) << c.name << " effect " << int(effect);
    }
    EXPECT_TRUE(effectCounts(tune("ballfire").module).count(0x0)) << "arpeggio";
}

// Each section steps up from the one it must top, in both players; the fade
// comes right down; the show's part plays about 2 dB louder than the first
// pass (-17 LUFS in libxmp).
TEST(Tunes, BallfireSectionsStepUpAndTheFadeComesDown) {
    for (TunePlayer player : kBothPlayers) {
        const TuneRender& r = rendered("ballfire", player);
        ASSERT_EQ(r.error, "");
        const char* in = playerName(player);
        const double picture = loudness(r, kPicture), greetings = loudness(r, kGreetings);
        const double climax = loudness(r, kClimax), logo = loudness(r, kLogo), fog = loudness(r, kFog);
        const double lastRows = measureSpan(r, kFade.to - 8, kFade.to).loudness;
        EXPECT_GE(greetings - picture, 1.5) << in << ": greetings " << greetings << ", picture " << picture;
        EXPECT_GE(climax - greetings, 2.5) << in << ": climax " << climax << ", greetings " << greetings;
        EXPECT_GE(logo - fog, 1.5) << in << ": logo " << logo << ", fog " << fog;
        EXPECT_GE(climax - lastRows, 12.0) << in << ": climax " << climax << ", the fade's last rows " << lastRows;
        std::printf("ballfire in %s: picture %.1f, greetings %.1f, climax %.1f, logo %.1f, fog %.1f, the fade's end "
                    "%.1f LUFS\n",
                    in, picture, greetings, climax, logo, fog, lastRows);
    }
    const double show = measureSpan(rendered("ballfire"), 0, 2816).loudness;
    EXPECT_GE(show, -15.5) << "LUFS in libxmp";
}

// The climax builds: a bar of drop near order 35, a second half above the first.
TEST(Tunes, BallfireClimaxBuildsAroundABreak) {
    const TuneRender& r = rendered("ballfire");
    ASSERT_EQ(r.error, "");
    const int middle = (kClimax.from + kClimax.to) / 2;
    const double first = measureSpan(r, kClimax.from, middle).loudness, second = measureSpan(r, middle, kClimax.to).loudness;
    EXPECT_GE(second - first, 1.0) << "first half " << first << ", second half " << second << " LUFS";
    int quietest = kClimax.from;
    for (int bar = kClimax.from; bar < kClimax.to; bar += 32)
        if (measureSpan(r, bar, bar + 32).loudness < measureSpan(r, quietest, quietest + 32).loudness) quietest = bar;
    EXPECT_GE(quietest, 34 * 64) << "the quietest bar of the climax";
    EXPECT_LT(quietest, 36 * 64) << "the quietest bar of the climax";
    EXPECT_LE(measureSpan(r, quietest, quietest + 32).loudness, loudness(r, kClimax) - 3.0);
}

// The mids that give a mix its bite, and a framed picture that is neither
// dull nor muddy.
TEST(Tunes, BallfireSectionsHaveBiteAndGreentwnItsMids) {
    const TuneRender& r = rendered("ballfire");
    ASSERT_EQ(r.error, "");
    for (const Section& s : {kCredits, kPicture, kGreetings, kClimax})
        EXPECT_GE(measureSpan(r, s.from, s.to).share[khz2to5], 0.06) << s.name << ": share of the power at 2-5 kHz";
    const SpanMeasure picture = measureSpan(r, kPicture.from, kPicture.to);
    EXPECT_GE(picture.share[above4k], 0.04) << "picture: above 4 kHz";
    EXPECT_LE(picture.share[hz200to500], 0.22) << "picture: 200-500 Hz";
    const TuneRender& g = rendered("greentwn");
    ASSERT_EQ(g.error, "");
    EXPECT_GE(measureSpan(g, 0, static_cast<int>(g.rows.size())).share[khz2to5], 0.04) << "greentwn: 2-5 kHz";
}

// Every part ends where its section ends: no note rings on into a section
// that does not use its channel.
TEST(Tunes, NoNoteSoundsPastItsSection) {
    const XmModule& ballfire = tune("ballfire").module;
    for (const SoundingNote& s : notesLeftSounding(ballfire, kSceneRows))
        ADD_FAILURE() << "ballfire channel " << s.channel + 1 << ": " << s.instrument << " struck at row " << s.position
                      << " still sounds at " << s.boundary;
    const XmModule& greentwn = tune("greentwn").module;
    std::vector<int> orders;
    for (size_t o = 0; o < greentwn.orders.size(); ++o) orders.push_back(static_cast<int>(o) * 64);
    for (const SoundingNote& s : notesLeftSounding(greentwn, orders))
        ADD_FAILURE() << "greentwn channel " << s.channel + 1 << ": " << s.instrument << " struck at row " << s.position
                      << " still sounds at " << s.boundary;
}

// The check itself, on small tunes of two sections (one pattern each).
TEST(Tunes, NotesLeftSoundingAreFound) {
    struct Case {
        const char* what;
        const char* first;   // channel 1 of the first section
        const char* second;  // channel 1 of the second
        int found;
    };
    const Case cases[] = {
        {"a held note into a section without its part", "C-4:tone", ".", 1},
        {"released before the section ends", "C-4:tone .30 off", ".", 0},
        {"the part goes on in the next section", "C-4:tone", ".8 E-4:tone", 0},
        {"a short one-shot ringing over the line", ".60 C-4:ping", ".", 0},
        {"a long one-shot ringing on", ".60 C-4:ring", ".", 1},
        {"cut by its volume", "C-4:tone .30 .@0", ".", 0},
        {"released right on the line", "C-4:tone", "off", 0},
        {"released only late in the next section", "C-4:tone", ".60 off", 1},
    };
    for (const Case& c : cases) {
        std::string text =
            "song t\nchannels 2\nspeed 3\nbpm 103\n"
            "instrument tone lead loopcycles=16 volume=40\n"
            "instrument ping pluck length=0.3 volume=40\n"
            "instrument ring bell length=4.0 volume=40\n";
        auto track = [](const std::string& name, const std::string& cells) {
            return "track " + name + "\n    " + cells + "\n";
        };
        text += track("first", c.first) + track("second", c.second);
        text += "pattern a\n    1 = first .\npattern b\n    1 = second .\norder a b\n";
        XmModule m;
        std::string error;
        ASSERT_TRUE(compileMusic(text, "t.txt", m, error)) << c.what << ": " << error;
        const std::vector<SoundingNote> found = notesLeftSounding(m, {0, 64});
        EXPECT_EQ(static_cast<int>(found.size()), c.found) << c.what;
        if (!found.empty()) {
            EXPECT_EQ(found[0].channel, 0) << c.what;
            EXPECT_EQ(found[0].boundary, 64) << c.what;
        }
    }
}

// The measure against known answers: by BS.1770, a 997 Hz sine at full
// scale in one channel reads -3.01 LUFS, so at half scale in both, -6.02.
TEST(TuneMeasure, SinesReadAsTheStandardSays) {
    struct Case {
        const char* what;
        double hz, leftAmplitude, rightAmplitude;
        double loudness;  // NaN: not checked
        double peakDb, correlation;
        int band;  // where all the power lies; -1: not checked
    };
    const double any = std::nan("");
    const Case cases[] = {
        {"997 Hz, half scale", 997, 16384, 16384, -6.02, -6.02, 1.0, -1},
        {"3 kHz, a quarter, opposite sides", 3000, 8192, -8192, any, -12.04, -1.0, khz2to5},
        {"300 Hz, half scale, the right side at half of the left", 300, 16384, 8192, any, -6.02, 1.0, hz200to500},
    };
    for (const Case& c : cases) {
        const int rate = 48000, rowFrames = 4800, rows = 100;
        std::vector<short> audio(2 * rowFrames * rows);
        for (size_t i = 0; i < audio.size() / 2; ++i) {
            const double s = std::sin(2 * 3.14159265358979323846 * c.hz * i / rate);
            audio[2 * i] = static_cast<short>(std::lround(c.leftAmplitude * s));
            audio[2 * i + 1] = static_cast<short>(std::lround(c.rightAmplitude * s));
        }
        std::vector<long> starts;
        for (int r = 0; r < rows; ++r) starts.push_back(static_cast<long>(r) * rowFrames);
        const TuneRender r = measureAudio(audio, rate, starts);
        const SpanMeasure s = measureSpan(r, 10, rows);  // past the filters' settling
        if (!std::isnan(c.loudness)) {
            EXPECT_NEAR(s.loudness, c.loudness, 0.1) << c.what;
        }
        EXPECT_NEAR(s.peakDb, c.peakDb, 0.01) << c.what;
        EXPECT_NEAR(s.correlation, c.correlation, 1e-6) << c.what;
        if (c.band >= 0) {
            EXPECT_GT(s.share[c.band], 0.99) << c.what;
        }
    }
}

// Theme A is varied rather than repeated; the hats change their lines.
TEST(Tunes, BallfireVariesItsThemeAndItsHats) {
    const XmModule& m = tune("ballfire").module;
    const RepeatedLine lead = mostRepeatedLine(m, 7);
    EXPECT_LE(lead.times, 2) << "the lead's line first played at order " << lead.firstOrder;
    EXPECT_GE(distinctLines(m, {"hat", "ohat"}), 10);
}

// vela-tune end to end: wrong usage, a tune that cannot be read, and a small
// tune measured, written and measured again as a recording of itself.
TEST(VelaTune, RefusesWhatItCannotMeasure) {
    using testing_support::runProgram;
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {{}, 2, "usage: vela-tune"},
        {{"tune.txt", "--loud"}, 2, "usage: vela-tune"},
        {{"tune.txt", "--rate", "7"}, 2, "usage: vela-tune"},
        {{"tune.xm"}, 2, "give the tune's text"},
        {{"no-such-tune.txt"}, 1, "no-such-tune.txt: cannot be read"},
    };
    for (const Case& c : cases) {
        const testing_support::RunResult r = runProgram(VELA_TUNE_PATH, c.args);
        EXPECT_EQ(r.status, c.status) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    EXPECT_EQ(runProgram(VELA_TUNE_PATH, {"--help"}).status, 0);
}

TEST(VelaTune, MeasuresATuneAndARecordingOfIt) {
    testing_support::TempDir dir;
    std::ofstream(dir.file("t.txt")) << "song t\nchannels 2\nspeed 3\nbpm 103\n"
                                        "instrument tone lead loopcycles=16 volume=40\n"
                                        "track held\n    C-4:tone\n"
                                        "pattern a\n    1 = held .\npattern b\n    2 = held .\norder a b\n";
    const testing_support::RunResult r = testing_support::runProgram(
        VELA_TUNE_PATH, {dir.file("t.txt"), "--sections", "0,64", "--names", "one,two", "--wav", dir.file("out"), "--mix",
                         dir.file("out/t.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("channel 1: tone note 49 struck at 0 still sounds at 64"), std::string::npos) << r.out;
    EXPECT_TRUE(std::filesystem::exists(dir.file("out/t.wav")));
    // The recording is the libxmp render: its sections read exactly the same.
    auto table = [&](const std::string& heading) {
        const size_t at = r.out.find(heading);
        const size_t from = r.out.find("\n  one ", at), to = r.out.find("\n  whole ", at);
        return at == std::string::npos || from == std::string::npos ? std::string() : r.out.substr(from, to - from);
    };
    EXPECT_NE(table("sections, libxmp"), "");
    EXPECT_EQ(table("sections, libxmp"), table("the show's mix")) << r.out;
}

}  // namespace
}  // namespace vela
