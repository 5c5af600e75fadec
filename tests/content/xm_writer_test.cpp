// The XM writer on small modules built in code: header fields, pattern
// packing, instrument and sample headers, delta coding, and the limits
// checkXm enforces.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "content/xm_writer.h"

namespace vela {
namespace {

// Little-endian reads at a byte offset, the byte order of every multi-byte XM field checked here.
u32 le16(const std::vector<u8>& b, size_t at) { return getLE16(b.data() + at); }
u32 le32(const std::vector<u8>& b, size_t at) { return getLE32(b.data() + at); }

// A valid module that touches each part the writer emits: two channels, one four-row pattern, two
// orders both naming pattern 0, restart 1, and one looped 16-bit instrument with a volume
// envelope; the refusal tests spoil one field of it at a time.
XmModule smallModule() {
    XmModule m;
    m.name = "fixture";
    m.channels = 2;
    m.speed = 3;
    m.bpm = 103;
    XmPattern p;
    p.rows = 4;
    // Four rows by two channels gives the eight cells the checker demands (rows × channels).
    p.cells.assign(8, XmCell{});
    // As the expected packing below shows, at(row, channel, 2) addresses a cell, so (1, 1) is row
    // 1's second channel.
    p.at(0, 0, 2) = XmCell{49, 1, 0x50, 0x0C, 0x20};  // every field: stored plain
    p.at(1, 1, 2) = XmCell{kXmNoteOff, 0, 0, 0, 0};
    m.patterns.push_back(p);
    m.orders = {0, 0};
    m.restart = 1;
    XmInstrument ins;
    ins.name = "tone";
    ins.sample.name = "tone";
    // Six frames including both 16-bit extremes, so delta coding has to wrap.
    ins.sample.data = {0, 1000, -1000, 32767, -32768, 5};
    ins.sample.loopType = XmLoop::forward;
    // Loop frames 2 to 4 end exactly on the last of the six frames; a length of 5 (2 + 5 > 6) is
    // refused below.
    ins.sample.loopStart = 2;
    ins.sample.loopLength = 3;
    ins.sample.relativeNote = -5;
    ins.sample.finetune = -20;
    ins.volumeEnvelope.points = {{0, 0}, {10, 64}, {40, 32}};
    ins.volumeEnvelope.on = true;
    ins.volumeEnvelope.sustain = true;
    ins.volumeEnvelope.sustainPoint = 1;
    ins.fadeout = 512;
    m.instruments.push_back(ins);
    return m;
}

TEST(XmWriter, HeaderFields) {
    std::vector<u8> b;
    std::string error;
    ASSERT_TRUE(writeXm(smallModule(), b, error)) << error;
    // XM layout: a 20-byte name at 17, the 0x1A byte at 37, a 20-byte tracker name at 38, then the
    // version at 58.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()), 17), "Extended Module: ");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 17)), "fixture");
    EXPECT_EQ(b[37], 0x1A);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 38), 12), "vela-content");
    // Offset 50 is the byte right after the 12 characters of the tracker name.
    EXPECT_EQ(b[50], 0);  // padded with zeros, not spaces
    EXPECT_EQ(le16(b, 58), 0x0104u);
    // The header size counts from offset 60, so 60 + 276 puts the first pattern at 336.
    EXPECT_EQ(le32(b, 60), 276u);
    EXPECT_EQ(le16(b, 64), 2u);  // song length
    EXPECT_EQ(le16(b, 66), 1u);  // restart
    EXPECT_EQ(le16(b, 68), 2u);  // channels
    EXPECT_EQ(le16(b, 70), 1u);  // patterns
    EXPECT_EQ(le16(b, 72), 1u);  // instruments
    EXPECT_EQ(le16(b, 74), 1u);  // linear frequencies
    EXPECT_EQ(le16(b, 76), 3u);
    EXPECT_EQ(le16(b, 78), 103u);
    // The order table starts at 80; both entries name pattern 0.
    EXPECT_EQ(b[80], 0);
    EXPECT_EQ(b[81], 0);
    // The first pattern follows the header at 60 + 276.
    EXPECT_EQ(le32(b, 336), 9u);
    EXPECT_EQ(b[340], 0);        // packing type
    EXPECT_EQ(le16(b, 341), 4u);  // rows
}

TEST(XmWriter, PatternCellsAreAllEncoded) {
    std::vector<u8> b;
    std::string error;
    ASSERT_TRUE(writeXm(smallModule(), b, error)) << error;
    const u32 size = le16(b, 343);
    // A cell with all five fields is written plain with no flag byte, since a flag byte would only
    // add one; an empty cell is a lone 0x80.
    const std::vector<u8> expected = {49, 1, 0x50, 0x0C, 0x20,  // row 0, ch 1: plain
                                      0x80,                     // row 0, ch 2
                                      0x80, 0x81, kXmNoteOff,   // row 1
                                      0x80, 0x80, 0x80, 0x80};  // rows 2, 3
    ASSERT_EQ(size, expected.size());
    EXPECT_EQ(std::vector<u8>(b.begin() + 345, b.begin() + 345 + size), expected);
}

// A flag byte is 0x80 plus bit 0 note, bit 1 instrument, bit 2 volume, bit 3 effect and bit 4
// parameter, followed by only the fields whose bits are set: effect 0x0F with parameter 0x04 gives
// 0x80 | 0x08 | 0x10 = 0x98.
TEST(XmWriter, PackingOfPartialCells) {
    struct Case {
        XmCell cell;
        std::vector<u8> bytes;
    };
    const Case cases[] = {
        {{}, {0x80}},
        {{49, 0, 0, 0, 0}, {0x81, 49}},
        {{0, 3, 0, 0, 0}, {0x82, 3}},
        {{0, 0, 0x30, 0, 0}, {0x84, 0x30}},
        {{0, 0, 0, 0x0F, 0x04}, {0x98, 0x0F, 0x04}},
        {{0, 0, 0, 0, 0x37}, {0x90, 0x37}},  // arpeggio: effect 0 is implied
        {{60, 2, 0x40, 0x0A, 0}, {0x8F, 60, 2, 0x40, 0x0A}},
        {{60, 2, 0x40, 0x0A, 0x01}, {60, 2, 0x40, 0x0A, 0x01}},
    };
    for (const Case& c : cases) {
        XmPattern p;
        p.rows = 1;
        // The second channel stays empty, which is why each expected sequence gains a trailing
        // 0x80.
        p.cells = {c.cell, XmCell{}};
        std::vector<u8> expected = c.bytes;
        expected.push_back(0x80);
        EXPECT_EQ(packXmPattern(p, 2), expected);
    }
}

// 64 rows × 4 channels = 256 cells, each packed to one 0x80; an empty pattern gets no shorter
// form.
TEST(XmWriter, EmptyPatternStillHasEveryCell) {
    XmPattern p;
    p.rows = 64;
    p.cells.assign(64 * 4, XmCell{});
    std::vector<u8> packed = packXmPattern(p, 4);
    EXPECT_EQ(packed, std::vector<u8>(256, 0x80));
}

TEST(XmWriter, InstrumentAndSampleHeaders) {
    XmModule m = smallModule();
    std::vector<u8> b;
    std::string error;
    ASSERT_TRUE(writeXm(m, b, error)) << error;
    // The instrument follows the pattern: 336, plus the 9-byte pattern header, plus the packed
    // size.
    size_t at = 336 + 9 + le16(b, 343);
    // With one sample the instrument header is 263 bytes, so the sample header starts at at + 263.
    EXPECT_EQ(le32(b, at), 263u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + at + 4)), "tone");
    EXPECT_EQ(le16(b, at + 27), 1u);   // samples
    EXPECT_EQ(le32(b, at + 29), 40u);  // sample header size
    // Volume points start at at + 129 as 16-bit tick and value pairs; at + 133 is the second
    // point's tick.
    EXPECT_EQ(le16(b, at + 129 + 4), 10u);  // second volume point
    EXPECT_EQ(le16(b, at + 129 + 6), 64u);
    EXPECT_EQ(b[at + 225], 3);  // volume points
    EXPECT_EQ(b[at + 227], 1);  // sustain point
    EXPECT_EQ(b[at + 233], 3);  // on + sustain
    EXPECT_EQ(b[at + 234], 0);  // panning envelope off
    EXPECT_EQ(le16(b, at + 239), 512u);
    size_t s = at + 263;
    // For 16-bit data, lengths and loop bounds are given in bytes, twice the frame counts: loop
    // start 2 frames gives 4, length 3 gives 6.
    EXPECT_EQ(le32(b, s), 12u);      // 6 frames of 16 bits, in bytes
    EXPECT_EQ(le32(b, s + 4), 4u);   // loop start in bytes
    EXPECT_EQ(le32(b, s + 8), 6u);   // loop length in bytes
    EXPECT_EQ(b[s + 12], 64);        // volume
    EXPECT_EQ(static_cast<i8>(b[s + 13]), -20);
    // Bit 4 marks 16-bit data, and the low bits hold loop type 1, forward.
    EXPECT_EQ(b[s + 14], 0x11);      // 16-bit, forward loop
    EXPECT_EQ(static_cast<i8>(b[s + 16]), -5);
    // A 40-byte sample header, then the 12 data bytes, and nothing after them.
    EXPECT_EQ(b.size(), s + 40 + 12);  // the data ends the file
}

TEST(XmWriter, SampleDeltaCodingWrapsAndDecodes) {
    // Each stored value is the frame minus the one before it, modulo 2^16, with the first taken
    // against 0.
    const std::vector<i16> frames = {0, 1000, -1000, 32767, -32768, 5, 5, -1};
    std::vector<u8> coded = deltaCode16(frames);
    ASSERT_EQ(coded.size(), frames.size() * 2);
    EXPECT_EQ(getLE16(coded.data() + 2), 1000u);
    // -1000 - 1000 = -2000, stored as its 16-bit two's complement.
    EXPECT_EQ(getLE16(coded.data() + 4), static_cast<u16>(-2000));
    EXPECT_EQ(getLE16(coded.data() + 8), 1u);  // 32767 -> -32768 wraps to +1
    // Offset 12 is frame 6: 5 - 5 = 0.
    EXPECT_EQ(getLE16(coded.data() + 12), 0u);
    // Decoding keeps a running sum modulo 2^16, which gives back every frame, even across the
    // wrap.
    u16 value = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        value = static_cast<u16>(value + getLE16(coded.data() + 2 * i));
        EXPECT_EQ(static_cast<i16>(value), frames[i]) << "frame " << i;
    }
}

// Each case spoils one field of smallModule; writeXm must return false with an error containing
// the given word.
TEST(XmWriter, RefusesWhatPlayersRefuse) {
    struct Case {
        const char* what;
        void (*spoil)(XmModule&);
        const char* message;
    };
    // Limits shown: speed 1 to 31, BPM 32 to 255, an even channel count, 1 to 256 rows, orders
    // that name existing patterns, restart below the song length, a non-empty order list, no note
    // above 97, volume 0x50 allowed but 0x51 refused, at most 12 envelope points starting at tick
    // 0, and fadeout below 4096.
    const Case cases[] = {
        {"speed 0", [](XmModule& m) { m.speed = 0; }, "speed"},
        {"speed 32", [](XmModule& m) { m.speed = 32; }, "speed"},
        {"BPM 31", [](XmModule& m) { m.bpm = 31; }, "BPM"},
        {"BPM 256", [](XmModule& m) { m.bpm = 256; }, "BPM"},
        {"odd channels", [](XmModule& m) { m.channels = 3; }, "channels"},
        {"zero rows", [](XmModule& m) { m.patterns[0].rows = 0; m.patterns[0].cells.clear(); }, "rows"},
        {"257 rows", [](XmModule& m) { m.patterns[0].rows = 257; m.patterns[0].cells.resize(514); }, "rows"},
        {"cells short", [](XmModule& m) { m.patterns[0].cells.pop_back(); }, "cell count"},
        {"order past patterns", [](XmModule& m) { m.orders[1] = 1; }, "missing pattern"},
        {"restart at length", [](XmModule& m) { m.restart = 2; }, "restart"},
        {"no orders", [](XmModule& m) { m.orders.clear(); m.restart = 0; }, "order list"},
        {"missing instrument", [](XmModule& m) { m.patterns[0].cells[0].instrument = 2; }, "instrument 2"},
        {"note 98", [](XmModule& m) { m.patterns[0].cells[0].note = 98; }, "note"},
        {"volume 65", [](XmModule& m) { m.patterns[0].cells[0].volume = 0x51; }, "volume"},
        {"loop past end", [](XmModule& m) { m.instruments[0].sample.loopLength = 5; }, "loop"},
        {"empty loop", [](XmModule& m) { m.instruments[0].sample.loopLength = 0; }, "empty loop"},
        {"empty sample", [](XmModule& m) { m.instruments[0].sample.data.clear(); m.instruments[0].sample.loopType = XmLoop::none; }, "no data"},
        {"13 points", [](XmModule& m) {
             auto& e = m.instruments[0].volumeEnvelope;
             e.points.clear();
             for (u16 i = 0; i < 13; ++i) e.points.push_back({static_cast<u16>(i * 4), 32});
         }, "12 points"},
        {"envelope after 0", [](XmModule& m) { m.instruments[0].volumeEnvelope.points[0].tick = 1; }, "tick 0"},
        {"sustain past points", [](XmModule& m) { m.instruments[0].volumeEnvelope.sustainPoint = 3; }, "sustain"},
        {"fadeout 4096", [](XmModule& m) { m.instruments[0].fadeout = 4096; }, "fadeout"},
    };
    for (const Case& c : cases) {
        XmModule m = smallModule();
        c.spoil(m);
        // The output starts non-empty; only the return value and the message are checked.
        std::vector<u8> out = {1, 2, 3};
        std::string error;
        EXPECT_FALSE(writeXm(m, out, error)) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }
}

// Each bound is accepted as it stands: speed 31, BPM 255, 32 channels and one row of 32 cells,
// then BPM 32, speed 1 and 256 rows; checkXm returns an empty string when nothing is wrong.
TEST(XmWriter, LimitsThemselvesAreAccepted) {
    XmModule m = smallModule();
    m.speed = 31;
    m.bpm = 255;
    m.channels = 32;
    m.patterns[0].rows = 1;
    m.patterns[0].cells.assign(32, XmCell{});
    // Restart 1 stays below the song length of 2.
    m.restart = 1;
    std::string error = checkXm(m);
    EXPECT_EQ(error, "");
    m.bpm = 32;
    m.speed = 1;
    m.patterns[0].rows = 256;
    m.patterns[0].cells.assign(256 * 32, XmCell{});
    EXPECT_EQ(checkXm(m), "");
}

}  // namespace
}  // namespace vela
