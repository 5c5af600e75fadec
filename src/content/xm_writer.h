// The XM module in memory and its writer. An `XmModule` holds what a tracker
// file holds (header fields, order table, patterns of cells, instruments with
// envelopes and 16-bit samples); `writeXm` checks it against the limits that
// players are strict about and turns it into the bytes of an XM 1.04 file.
// Nothing here ends the program: failures come back as a message.
#pragma once

#include <string>
#include <vector>

#include "std/_def.h"

namespace vela {

inline constexpr u8 kXmNoteOff = 97;  // note value of a key-off cell
inline constexpr u32 kXmHeaderSize = 276;  // counted from offset 60
inline constexpr u32 kXmPatternHeaderSize = 9;
inline constexpr u32 kXmInstrumentHeaderSize = 263;
inline constexpr u32 kXmSampleHeaderSize = 40;
inline constexpr const char* kXmTrackerName = "vela-content";

// One row x channel cell; 0 means "nothing" in every field.
struct XmCell {
    u8 note = 0;        // 1..96 = C-0..B-7, 97 key off
    u8 instrument = 0;  // 1..128
    u8 volume = 0;      // volume column byte (0x10..0x50 = volume 0..64)
    u8 effect = 0;      // effect type 0..35
    u8 param = 0;

    bool empty() const { return note == 0 && instrument == 0 && volume == 0 && effect == 0 && param == 0; }
};

struct XmPattern {
    u32 rows = 64;
    std::vector<XmCell> cells;  // rows * channels, row-major

    XmCell& at(u32 row, u32 channel, u32 channels) { return cells[row * channels + channel]; }
};

struct XmEnvelopePoint {
    u16 tick = 0;
    u16 value = 0;  // 0..64
};

struct XmEnvelope {
    std::vector<XmEnvelopePoint> points;  // at most 12, ticks rising
    bool on = false;
    bool sustain = false;
    u8 sustainPoint = 0;
    bool loop = false;
    u8 loopStart = 0;
    u8 loopEnd = 0;
};

enum class XmLoop : u8 { none = 0, forward = 1, pingPong = 2 };

struct XmSample {
    std::string name;
    std::vector<i16> data;  // 16-bit frames
    XmLoop loopType = XmLoop::none;
    u32 loopStart = 0;   // in frames
    u32 loopLength = 0;  // in frames
    u8 volume = 64;
    i8 finetune = 0;
    u8 panning = 128;
    i8 relativeNote = 0;
};

struct XmInstrument {
    std::string name;
    XmSample sample;  // one sample per instrument, used by every note
    XmEnvelope volumeEnvelope;
    XmEnvelope panningEnvelope;
    u8 vibratoType = 0;
    u8 vibratoSweep = 0;
    u8 vibratoDepth = 0;
    u8 vibratoRate = 0;
    u16 fadeout = 0;
};

struct XmModule {
    std::string name;
    u32 channels = 8;
    u32 restart = 0;
    bool linearFrequencies = true;
    u32 speed = 6;
    u32 bpm = 125;
    std::vector<u8> orders;
    std::vector<XmPattern> patterns;
    std::vector<XmInstrument> instruments;
};

// Checks the module against the format's limits; "" when it may be written.
std::string checkXm(const XmModule& module);

// Writes the module; false with a message in `error` when checkXm refuses it.
bool writeXm(const XmModule& module, std::vector<u8>& out, std::string& error);

// Packs one pattern's cells the way XM stores them: a cell with every field
// present is five plain bytes, any other cell a flag byte (bit 7 set, bits 0-4
// telling which fields follow) and those fields; an empty cell is 0x80.
std::vector<u8> packXmPattern(const XmPattern& pattern, u32 channels);

// Delta-codes 16-bit frames as XM stores them (little-endian differences).
std::vector<u8> deltaCode16(const std::vector<i16>& frames);

}  // namespace vela
