// The music text format: cells, tracks, patterns, orders and the messages
// of sources that cannot be compiled.
#include <gtest/gtest.h>

#include "content/music_text.h"

namespace vela {
namespace {

// A quick instrument so the fixtures compile fast.
const std::string kHead =
    "song fixture\n"
    "channels 4\n"
    "speed 3\n"
    "bpm 103\n"
    "rows 16\n"
    "instrument hit hat length=0.01\n"
    "instrument tone lead loopcycles=2 decay=0.01 fdecay=0.01 volume=40 env=0:0,4:64,8:48 envsustain=2 fadeout=300\n";

XmModule compile(const std::string& body) {
    XmModule m;
    std::string error;
    EXPECT_TRUE(compileMusic(kHead + body, "fixture.txt", m, error)) << error;
    return m;
}

// The body must fail to compile, and the error text is returned so each test can look for its own
// message.
std::string failure(const std::string& body) {
    XmModule m;
    std::string error;
    EXPECT_FALSE(compileMusic(kHead + body, "fixture.txt", m, error));
    return error;
}

// Cells are stored row by row with m.channels cells per row, and channels count from 1: with 4
// channels, row 2 channel 3 is cell 2 * 4 + 2 = 10. The order position is first mapped to its
// pattern.
const XmCell& cell(const XmModule& m, u32 order, u32 row, u32 channel) {
    return m.patterns[m.orders[order]].cells[row * m.channels + channel - 1];
}

// Instruments keep the order in which they are defined, so hit is index 0 and tone is index 1; in
// cells they are numbered from 1, so hit is 1 and tone is 2.
TEST(MusicText, SettingsAndInstruments) {
    XmModule m = compile("track t\n  C-4\npattern p\n  1 = t\norder p\n");
    EXPECT_EQ(m.name, "fixture");
    EXPECT_EQ(m.channels, 4u);
    EXPECT_EQ(m.speed, 3u);
    EXPECT_EQ(m.bpm, 103u);
    ASSERT_EQ(m.instruments.size(), 2u);
    const XmInstrument& tone = m.instruments[1];
    EXPECT_EQ(tone.name, "tone");
    EXPECT_EQ(tone.sample.volume, 40);
    EXPECT_EQ(tone.fadeout, 300);
    ASSERT_EQ(tone.volumeEnvelope.points.size(), 3u);
    EXPECT_EQ(tone.volumeEnvelope.points[1].tick, 4);
    EXPECT_EQ(tone.volumeEnvelope.points[1].value, 64);
    EXPECT_TRUE(tone.volumeEnvelope.on);
    EXPECT_TRUE(tone.volumeEnvelope.sustain);
    EXPECT_EQ(tone.volumeEnvelope.sustainPoint, 2);
    EXPECT_EQ(m.patterns[0].rows, 16u);
}

// The note numbers below are octave * 12 + semitone + 1: C-4 is 48 + 0 + 1 = 49, B-0 is 12, G-7 is
// 92 and A#3 is 47. "|" takes no row, and ".2" is two empty rows, so the 11 items fill rows 0 to
// 10. "!F04" is effect 0x0F with param 0x04, and the volume column holds 0x10 plus the volume.
TEST(MusicText, CellsOfEveryKind) {
    XmModule m = compile(
        "track t inst=tone\n"
        "  C-4 C#4:hit | off . .@20 .!F04 G-7@64!A0f B-0:hit@0 .2 A#3  # comment after cells\n"
        "pattern p\n  2 = t\norder p\n");
    struct Case {
        u32 row;
        XmCell cell;
    };
    const Case cases[] = {
        {0, {49, 2, 0, 0, 0}},
        {1, {50, 1, 0, 0, 0}},
        {2, {kXmNoteOff, 0, 0, 0, 0}},
        {3, {}},
        {4, {0, 0, 0x10 + 20, 0, 0}},
        {5, {0, 0, 0, 0x0F, 0x04}},
        {6, {92, 2, 0x10 + 40, 0x0A, 0x0F}},  // relative to tone's volume 40
        {7, {12, 1, 0x10, 0, 0}},
        {8, {}},
        {9, {}},
        {10, {47, 2, 0, 0, 0}},
        {11, {49, 2, 0, 0, 0}},  // the track is 11 rows: it repeats to fill the pattern
        {12, {50, 1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const XmCell& got = cell(m, 0, c.row, 2);
        EXPECT_EQ(got.note, c.cell.note) << "row " << c.row;
        EXPECT_EQ(got.instrument, c.cell.instrument) << "row " << c.row;
        EXPECT_EQ(got.volume, c.cell.volume) << "row " << c.row;
        EXPECT_EQ(got.effect, c.cell.effect) << "row " << c.row;
        EXPECT_EQ(got.param, c.cell.param) << "row " << c.row;
    }
    // The track is placed on channel 2 only, so every other channel stays empty.
    for (u32 ch : {1u, 3u, 4u})
        for (u32 row = 0; row < 16; ++row) EXPECT_TRUE(cell(m, 0, row, ch).empty());
}

// With step=4, each item of track a lasts four rows, so a fills 16 rows, and b with step=2 fills
// 4. On channel 1, A-3 (46) + 2 gives 48; ":hit" overrides the track's instrument; and "@32" gives
// 32 to cells that have no volume, while C-4@32 becomes 32 * 32 / 64 = 16. b-12 takes E-4 (53)
// down to 41. On channel 2, ".3" leaves three rows empty, b takes rows 3 to 6, and the final "."
// leaves the rest empty. "q*2" repeats q in the order list.
TEST(MusicText, StepsItemsTranspositionAndVolumeScaling) {
    XmModule m = compile(
        "track a step=4 inst=tone\n  A-3 . C-4@32 .\n"
        "track b step=2 inst=tone\n  E-4 off\n"
        "pattern p rows=32\n"
        "  1 = a+2:hit@32 b-12\n"     // 16 rows then 4, repeated
        "  2 = .3 b .\n"              // empty rows, then nothing to the end
        "pattern q from=p\n  2 = b\n"
        "order p q*2\n"
        "restart q\n");
    ASSERT_EQ(m.orders, (std::vector<u8>{0, 1, 1}));
    EXPECT_EQ(m.restart, 1u);
    EXPECT_EQ(cell(m, 0, 0, 1).note, 48);  // A-3 + 2 = B-3
    EXPECT_EQ(cell(m, 0, 0, 1).instrument, 1);
    EXPECT_EQ(cell(m, 0, 0, 1).volume, 0x10 + 32);  // no volume: gets 32
    EXPECT_EQ(cell(m, 0, 8, 1).volume, 0x10 + 16);  // 32 scaled by 32/64
    EXPECT_EQ(cell(m, 0, 16, 1).note, 41);  // E-4 - 12
    EXPECT_EQ(cell(m, 0, 18, 1).note, kXmNoteOff);
    EXPECT_EQ(cell(m, 0, 20, 1).note, 48);  // the list repeats
    EXPECT_EQ(cell(m, 0, 3, 2).note, 53);
    EXPECT_EQ(cell(m, 0, 5, 2).note, kXmNoteOff);
    EXPECT_EQ(cell(m, 0, 7, 2).note, 0);
    EXPECT_EQ(cell(m, 0, 10, 2).note, 0);  // '.' stops the repetition
    EXPECT_EQ(cell(m, 1, 0, 1).note, 48);   // copied from p
    EXPECT_EQ(cell(m, 1, 0, 2).note, 53);   // replaced
    EXPECT_EQ(cell(m, 1, 4, 2).note, 53);
}

// A written volume is scaled by the sounding instrument's volume over 64: C-4@32 on tone gives 32
// * 40 / 64 = 20, and ".@64" on tone gives 40. On hit, whose volume is 64, values stay as written.
// A note with no volume leaves the column at 0.
TEST(MusicText, VolumesAreRelativeToTheInstrument) {
    // tone has volume 40, hit 64 (the default).
    XmModule m = compile(
        "track t inst=tone\n  .@64 C-4@32 .@64 C-4 C-4:hit@32 .@16 .@64\n"
        "pattern p\n  1 = t .\n"
        "order p\n");
    EXPECT_EQ(cell(m, 0, 0, 1).volume, 0x10 + 64);  // nothing playing yet: as written
    EXPECT_EQ(cell(m, 0, 1, 1).volume, 0x10 + 20);
    EXPECT_EQ(cell(m, 0, 2, 1).volume, 0x10 + 40);  // follows the channel's instrument
    EXPECT_EQ(cell(m, 0, 3, 1).volume, 0);          // the instrument's default volume applies
    EXPECT_EQ(cell(m, 0, 4, 1).volume, 0x10 + 32);
    EXPECT_EQ(cell(m, 0, 5, 1).volume, 0x10 + 16);
    EXPECT_EQ(cell(m, 0, 6, 1).volume, 0x10 + 64);
}

// With step=2, "*401" holds effect 4 with param 01 on every row up to the next item that sets
// something. A bare "." keeps the hold going, so rows 0 to 3 all carry it. ".!000", a volume, or a
// new note ends the hold, and a "!" effect stays on its own row. D-4 is 51; its effect 3 leaves
// the instrument column at 0.
TEST(MusicText, HeldEffectsRunToTheNextCell) {
    XmModule m = compile(
        "track t step=2 inst=tone\n  C-4*401 . .!000 E-4!A02 . G-4*037 .@20 D-4!308\n"
        "pattern p\n  1 = t .\n"
        "order p\n");
    for (u32 row = 0; row < 4; ++row) EXPECT_EQ(cell(m, 0, row, 1).effect, 0x4) << row;
    EXPECT_EQ(cell(m, 0, 3, 1).param, 0x01);
    EXPECT_TRUE(cell(m, 0, 4, 1).empty()) << ".!000 ends the hold";
    EXPECT_TRUE(cell(m, 0, 5, 1).empty());
    EXPECT_EQ(cell(m, 0, 6, 1).effect, 0xA);  // a plain effect stays on its row
    EXPECT_TRUE(cell(m, 0, 7, 1).empty());
    EXPECT_EQ(cell(m, 0, 10, 1).param, 0x37);
    EXPECT_EQ(cell(m, 0, 11, 1).param, 0x37);  // arpeggio, effect 0, held
    EXPECT_TRUE(cell(m, 0, 12, 1).effect == 0 && cell(m, 0, 12, 1).param == 0);  // a volume ends the hold
    EXPECT_EQ(cell(m, 0, 14, 1).note, 51);
    EXPECT_EQ(cell(m, 0, 14, 1).instrument, 0) << "tone portamento keeps the sounding instrument";
    EXPECT_EQ(cell(m, 0, 14, 1).effect, 0x3);
}

TEST(MusicText, GlidesFollowTheOrderListAndHoldCommonNotes) {
    XmModule m = compile(
        "track a step=8 inst=tone\n  C-4 C-4\n"
        "track b step=8 inst=tone\n  E-4 C-4@32\n"
        "pattern p\n  1 = a>32\n  3 = a>128\n"
        "pattern q\n  1 = b~2\n  2 = a\n"
        "order p q q\n");
    // ">32" adds effect 8 with param 32 on each struck note, at rows 0 and 8. On channel 3, ">128"
    // adds nothing.
    EXPECT_EQ(cell(m, 0, 0, 1).effect, 0x8);  // placed
    EXPECT_EQ(cell(m, 0, 0, 1).param, 32);
    EXPECT_EQ(cell(m, 0, 8, 1).effect, 0x8);
    EXPECT_EQ(cell(m, 0, 0, 3).effect, 0) << "the instrument sits at the centre already";
    // q: E-4 glides from C-4 (order 1) and from C-4 again (order 2): four
    // semitones in two rows of two sliding ticks is 16 a tick.
    const XmCell& in = cell(m, 1, 0, 1);
    EXPECT_EQ(in.note, 53);
    EXPECT_EQ(in.instrument, 0);
    EXPECT_EQ(in.effect, 0x3);
    EXPECT_EQ(in.param, 16);
    // The second row of a two-row glide carries 3 with param 0, which keeps the slide going.
    EXPECT_EQ(cell(m, 1, 1, 1).effect, 0x3);  // carried on with 300
    EXPECT_EQ(cell(m, 1, 1, 1).param, 0);
    EXPECT_TRUE(cell(m, 1, 2, 1).empty());
    EXPECT_EQ(cell(m, 1, 8, 1).param, 16);
    // C-4@32 on tone gives 32 * 40 / 64 = 20.
    EXPECT_EQ(cell(m, 1, 8, 1).volume, 0x10 + 20) << "scaled by the instrument's volume";
    // A note with nothing before it is struck (and placed); a held note of
    // the same pitch is no note at all; a glide may also be asked of one cell.
    XmModule held = compile(
        "track a step=4 inst=tone\n  C-4 . C-4 off\n"  // ends in silence, for the loop
        "track b step=4 inst=tone\n  C-4 . E-4~1 E-4\n"
        "pattern p\n  1 = a~1>200\n  2 = b\n"
        "order p\n");
    EXPECT_EQ(cell(held, 0, 0, 1).note, 49);
    EXPECT_EQ(cell(held, 0, 0, 1).instrument, 2);
    EXPECT_EQ(cell(held, 0, 0, 1).effect, 0x8);
    EXPECT_EQ(cell(held, 0, 0, 1).param, 200);
    // Row 8 holds C-4 again at the same pitch, so it gets neither a note nor a panning effect.
    EXPECT_EQ(cell(held, 0, 8, 1).note, 0);
    EXPECT_EQ(cell(held, 0, 8, 1).effect, 0);
    EXPECT_EQ(cell(held, 0, 8, 2).effect, 0x3);
    // Over one row, 64 / (1 * 2) = 32.
    EXPECT_EQ(cell(held, 0, 8, 2).param, 32);  // four semitones in one row of two sliding ticks
    EXPECT_EQ(cell(held, 0, 12, 2).instrument, 2) << "struck again";
}

TEST(MusicText, ErrorsNameTheLine) {
    struct Case {
        std::string body;
        const char* message;
    };
    const Case cases[] = {
        {"track t\n  H-4\npattern p\n  1 = t\norder p\n", "fixture.txt:9: 'H-4' is not a cell"},
        {"track t\n  C-4:nope\n", "fixture.txt:9: unknown instrument 'nope'"},
        {"track t\n  C-4@65\n", "'65' is outside 0..64"},
        {"track t\n  C-4!Z\n", "effect 'Z'"},
        {"track t\n  C-4\npattern p\n  5 = t\norder p\n", "fixture.txt:11: '5' is outside 1..4"},
        {"track t\n  C-4\npattern p\n  1 = u\norder p\n", "unknown track 'u'"},
        {"track t\n  C-4\npattern p\n  1 = t+60\norder p\n", "leaves the note range"},
        {"track t\n  C-4\npattern p\n  1 = t\norder p r\n", "unknown pattern 'r'"},
        {"track t\n  C-4\npattern p\n  1 = t\n", "no order list"},
        {"track t step=17\n  C-4\npattern p\n  1 = t\norder p\n", "track 't' (17 rows) is longer than pattern 'p' (16 rows)"},
        {"track t\n  C-4\npattern p\n  1 = t\norder p\nrestart 1\n", "restart lies beyond"},
        {"instrument x tuba\n", "fixture.txt:8: x: unknown instrument kind 'tuba'"},
        {"instrument y lead cutof=1\n", "no parameter 'cutof'"},
        {"instrument z lead envsustain=1\n", "envsustain names no point"},
        {"instrument z lead env=5:64\n", "starts at tick 0"},
        {"instrument tone lead\n", "defined twice"},
        {"bpm 300\n", "'300' is outside 32..255"},
        {"channels 5\n", "channels must be even"},
        {"tempo 3\n", "unknown statement 'tempo'"},
        {"track t\n", "has no cells"},
        {"track a-b\n  C-4\n", "'a-b' is not a name"},
        {"pattern p+1\n", "'p+1' is not a name"},
        {"pattern p from=q\n", "must be defined before"},
        {"track t\n  C-4\npattern p\n  1 = t~2\npattern q\n  1 = t\norder p q p\n",
         "channel 1 at order 2, row 0 glides at one place in the song and starts from silence at another"},
        {"track t\n  off~2\n", "only a note can glide"},
        {"track t\n  C-4!401\npattern p\n  1 = t~2\norder p\n", "needs the effect column"},
        {"track t\n  C-4\npattern p\n  1 = t>256\norder p\n", "'256' is outside 0..255"},
    };
    for (const Case& c : cases) {
        std::string error = failure(c.body);
        EXPECT_NE(error.find(c.message), std::string::npos) << c.body << "\n-> " << error;
    }
}

TEST(MusicText, ContinuationWithoutStatementFails) {
    XmModule m;
    std::string error;
    // An indented line at the very top has no statement to continue; here the whole error text is
    // checked, with the line numbered from 1 because no kHead is prepended.
    EXPECT_FALSE(compileMusic("  C-4\n", "x.txt", m, error));
    EXPECT_EQ(error, "x.txt:1: continuation line without a statement above it");
}

TEST(MusicText, MissingFileIsReported) {
    XmModule m;
    std::string error;
    // A source that cannot be opened is reported as unreadable rather than compiled.
    EXPECT_FALSE(compileMusicFile("/nonexistent/tune.txt", m, error));
    EXPECT_NE(error.find("cannot be read"), std::string::npos);
}

}  // namespace
}  // namespace vela
