// XM 1.04 writer: header, order table, packed patterns, instruments with
// envelopes and delta-coded 16-bit samples. Every field is written in its
// byte order; lengths and loops of 16-bit samples are counted in bytes.
#include "content/xm_writer.h"

#include <cstring>

namespace vela {

namespace {

// put8 keeps the low 8 bits. put16 and put32 write little-endian, low byte first, so put16(0x0104)
// gives 04 01.
void put8(std::vector<u8>& out, u32 v) { out.push_back(static_cast<u8>(v)); }
void put16(std::vector<u8>& out, u32 v) {
    put8(out, v);
    put8(out, v >> 8);
}
void put32(std::vector<u8>& out, u32 v) {
    put16(out, v);
    put16(out, v >> 16);
}
// Fixed-width text field, padded with zero bytes, cut when too long.
void putText(std::vector<u8>& out, const std::string& text, u32 width, u8 pad = 0) {
    // Text longer than `width` is cut, and shorter text is padded. Text of exactly `width` bytes
    // gets no terminator.
    for (u32 i = 0; i < width; ++i) out.push_back(i < text.size() ? static_cast<u8>(text[i]) : pad);
}

// Returns the first problem found, prefixed with `what`, or "" when the envelope may be written.
std::string checkEnvelope(const XmEnvelope& env, const char* what) {
    // putEnvelopePoints has exactly 12 slots, so a longer list would not fit.
    if (env.points.size() > 12) return std::string(what) + " envelope has more than 12 points";
    if (env.on && env.points.empty()) return std::string(what) + " envelope is on but has no points";
    for (size_t i = 0; i < env.points.size(); ++i) {
        if (env.points[i].value > 64) return std::string(what) + " envelope value above 64";
        // Ticks must rise strictly, so two points on the same tick are refused.
        if (i > 0 && env.points[i].tick <= env.points[i - 1].tick)
            return std::string(what) + " envelope ticks must rise";
    }
    if (!env.points.empty() && env.points[0].tick != 0) return std::string(what) + " envelope must start at tick 0";
    // sustainPoint and the loop bounds are indices into points, and each is checked only when its
    // flag is on.
    if (env.sustain && env.sustainPoint >= env.points.size()) return std::string(what) + " envelope sustain point out of range";
    // loopStart may equal loopEnd, giving a one-point loop.
    if (env.loop && (env.loopStart > env.loopEnd || env.loopEnd >= env.points.size()))
        return std::string(what) + " envelope loop out of range";
    return "";
}

void putEnvelopePoints(std::vector<u8>& out, const XmEnvelope& env) {
    // Always 12 slots of 4 bytes (48 bytes). Unused slots are four zero bytes.
    for (size_t i = 0; i < 12; ++i) {
        if (i < env.points.size()) {
            put16(out, env.points[i].tick);
            put16(out, env.points[i].value);
        } else {
            put32(out, 0);
        }
    }
}

u8 envelopeType(const XmEnvelope& env) {
    // The bits are on = 1, sustain = 2 and loop = 4, so an envelope with on and loop set gives 5.
    return static_cast<u8>((env.on ? 1 : 0) | (env.sustain ? 2 : 0) | (env.loop ? 4 : 0));
}

}  // namespace

std::string checkXm(const XmModule& m) {
    // The odd test refuses 3, 5 and so on, even inside 2..32.
    if (m.channels < 2 || m.channels > 32 || (m.channels & 1)) return "channels must be an even number from 2 to 32";
    if (m.speed < 1 || m.speed > 31) return "speed must be 1 to 31";
    if (m.bpm < 32 || m.bpm > 255) return "BPM must be 32 to 255";
    if (m.patterns.empty() || m.patterns.size() > 256) return "a module needs 1 to 256 patterns";
    if (m.orders.empty() || m.orders.size() > 256) return "the order list needs 1 to 256 entries";
    // Orders are bytes (0..255), and each must index an existing pattern.
    for (u8 o : m.orders)
        if (o >= m.patterns.size()) return "order " + std::to_string(o) + " names a missing pattern";
    // restart is an index into the order list.
    if (m.restart >= m.orders.size()) return "restart position must lie below the song length";
    if (m.instruments.size() > 128) return "at most 128 instruments";
    for (size_t p = 0; p < m.patterns.size(); ++p) {
        const XmPattern& pat = m.patterns[p];
        std::string where = "pattern " + std::to_string(p) + ": ";
        if (pat.rows < 1 || pat.rows > 256) return where + "rows must be 1 to 256";
        // packXmPattern and the player walk the cells as exactly rows x channels, row-major.
        if (pat.cells.size() != static_cast<size_t>(pat.rows) * m.channels) return where + "cell count is not rows x channels";
        for (const XmCell& c : pat.cells) {
            if (c.note > kXmNoteOff) return where + "note out of range";
            // Instrument numbers are 1-based, and 0 means none. So a value equal to the instrument
            // count names the last instrument.
            if (c.instrument > m.instruments.size()) return where + "instrument " + std::to_string(c.instrument) + " does not exist";
            // Volume byte 0 is empty, and 0x01..0x0F is refused. Bytes from 0x60 upward pass
            // unchecked.
            if (c.volume != 0 && c.volume < 0x10) return where + "bad volume column byte";
            if (c.volume > 0x50 && c.volume < 0x60) return where + "volume above 64";
            if (c.effect > 35) return where + "effect out of range";
        }
        // The pattern is packed here only to measure it, because writeXm stores the packed length
        // in a 16-bit field.
        if (packXmPattern(pat, m.channels).size() > 0xFFFF) return where + "packed data larger than 65535 bytes";
    }
    for (size_t i = 0; i < m.instruments.size(); ++i) {
        const XmInstrument& ins = m.instruments[i];
        // The 1-based number in the message matches the numbering the cells use.
        std::string where = "instrument " + std::to_string(i + 1) + " (" + ins.name + "): ";
        std::string e = checkEnvelope(ins.volumeEnvelope, "volume");
        // The panning envelope is checked only when the volume envelope passed, so one message is
        // reported at most.
        if (e.empty()) e = checkEnvelope(ins.panningEnvelope, "panning");
        if (!e.empty()) return where + e;
        if (ins.fadeout > 0xFFF) return where + "fadeout above 4095";
        const XmSample& s = ins.sample;
        if (s.data.empty()) return where + "sample has no data";
        // This cap keeps data.size() * 2, the byte length written by writeXm, within a u32:
        // 0x3FFFFFFF * 2 < 2^32.
        if (s.data.size() > 0x3FFFFFFF) return where + "sample too long";
        if (s.volume > 64) return where + "sample volume above 64";
        if (s.loopType != XmLoop::none) {
            if (s.loopLength == 0) return where + "looped sample with an empty loop";
            // The sum is taken in u64 so a huge loopStart cannot wrap around and pass the test.
            if (static_cast<u64>(s.loopStart) + s.loopLength > s.data.size()) return where + "loop runs past the sample end";
        }
    }
    return "";
}

std::vector<u8> packXmPattern(const XmPattern& pattern, u32 channels) {
    std::vector<u8> out;
    // One byte per cell is the least any cell takes (an empty cell is 0x80).
    out.reserve(pattern.rows * channels);
    // Bounded by cells.size() too, so a pattern that was never checked cannot be read past its
    // end.
    for (u32 i = 0; i < pattern.rows * channels && i < pattern.cells.size(); ++i) {
        const XmCell& c = pattern.cells[i];
        // Any zero field forces the flag form. Example: note 49, instrument 1, volume 0x40, no
        // effect or param gives 0x87 49 01 40.
        bool full = c.note && c.instrument && c.volume && c.effect && c.param;
        if (full) {
            // Five plain bytes: the note byte never has bit 7 set.
            put8(out, c.note);
            put8(out, c.instrument);
            put8(out, c.volume);
            put8(out, c.effect);
            put8(out, c.param);
            continue;
        }
        u8 flag = 0x80;
        if (c.note) flag |= 0x01;
        if (c.instrument) flag |= 0x02;
        if (c.volume) flag |= 0x04;
        if (c.effect) flag |= 0x08;
        if (c.param) flag |= 0x10;
        put8(out, flag);
        if (c.note) put8(out, c.note);
        if (c.instrument) put8(out, c.instrument);
        if (c.volume) put8(out, c.volume);
        if (c.effect) put8(out, c.effect);
        if (c.param) put8(out, c.param);
    }
    return out;
}

std::vector<u8> deltaCode16(const std::vector<i16>& frames) {
    std::vector<u8> out;
    out.reserve(frames.size() * 2);
    // The first delta is taken against 0, so the first stored value is the first frame itself.
    u16 previous = 0;
    for (i16 f : frames) {
        // The arithmetic is done in u16 so differences wrap. Example: frames 100 then -100 store
        // 0x0064, then 0xFF9C - 0x0064 = 0xFF38.
        u16 value = static_cast<u16>(f);
        put16(out, static_cast<u16>(value - previous));  // wraps modulo 2^16 as players undo it
        previous = value;
    }
    return out;
}

bool writeXm(const XmModule& m, std::vector<u8>& out, std::string& error) {
    // On refusal `out` is left as it was. It is cleared only once the module passes.
    error = checkXm(m);
    if (!error.empty()) return false;
    out.clear();
    // File header: the header size field counts from its own offset (60).
    putText(out, "Extended Module: ", 17);
    putText(out, m.name, 20);
    put8(out, 0x1A);
    putText(out, kXmTrackerName, 20);
    put16(out, 0x0104);
    // This field starts at byte 60 (17 + 20 + 1 + 20 + 2), which is the offset kXmHeaderSize is
    // counted from.
    put32(out, kXmHeaderSize);
    put16(out, static_cast<u32>(m.orders.size()));
    put16(out, m.restart);
    put16(out, m.channels);
    put16(out, static_cast<u32>(m.patterns.size()));
    put16(out, static_cast<u32>(m.instruments.size()));
    put16(out, m.linearFrequencies ? 1 : 0);
    put16(out, m.speed);
    put16(out, m.bpm);
    // The order table is always 256 bytes, zero-filled past the song length.
    for (u32 i = 0; i < 256; ++i) put8(out, i < m.orders.size() ? m.orders[i] : 0);

    for (const XmPattern& p : m.patterns) {
        std::vector<u8> packed = packXmPattern(p, m.channels);
        put32(out, kXmPatternHeaderSize);
        put8(out, 0);  // packing type
        put16(out, p.rows);
        // checkXm has already confirmed that this length fits the 16-bit field.
        put16(out, static_cast<u32>(packed.size()));
        out.insert(out.end(), packed.begin(), packed.end());
    }

    for (const XmInstrument& ins : m.instruments) {
        const XmSample& s = ins.sample;
        // The fields written up to the reserved bytes add to 4+22+1+2+4+96+48+48+1+1+6+2+4+2+22 =
        // 263, matching kXmInstrumentHeaderSize.
        put32(out, kXmInstrumentHeaderSize);
        putText(out, ins.name, 22);
        put8(out, 0);  // type
        put16(out, 1);  // samples
        // The sample header below adds to 4+4+4+1+1+1+1+1+1+22 = 40 bytes, matching
        // kXmSampleHeaderSize.
        put32(out, kXmSampleHeaderSize);
        for (int n = 0; n < 96; ++n) put8(out, 0);  // every note plays sample 0
        putEnvelopePoints(out, ins.volumeEnvelope);
        putEnvelopePoints(out, ins.panningEnvelope);
        put8(out, static_cast<u32>(ins.volumeEnvelope.points.size()));
        put8(out, static_cast<u32>(ins.panningEnvelope.points.size()));
        put8(out, ins.volumeEnvelope.sustainPoint);
        put8(out, ins.volumeEnvelope.loopStart);
        put8(out, ins.volumeEnvelope.loopEnd);
        put8(out, ins.panningEnvelope.sustainPoint);
        put8(out, ins.panningEnvelope.loopStart);
        put8(out, ins.panningEnvelope.loopEnd);
        put8(out, envelopeType(ins.volumeEnvelope));
        put8(out, envelopeType(ins.panningEnvelope));
        put8(out, ins.vibratoType);
        put8(out, ins.vibratoSweep);
        put8(out, ins.vibratoDepth);
        put8(out, ins.vibratoRate);
        put16(out, ins.fadeout);
        for (int r = 0; r < 22; ++r) put8(out, 0);  // reserved up to 263 bytes

        // Sample header: 16-bit sizes and loops are in bytes.
        bool looped = s.loopType != XmLoop::none;
        // Frames become bytes: 1000 frames are written as 2000.
        put32(out, static_cast<u32>(s.data.size() * 2));
        put32(out, looped ? s.loopStart * 2 : 0);
        put32(out, looped ? s.loopLength * 2 : 0);
        put8(out, s.volume);
        put8(out, static_cast<u8>(s.finetune));
        // The loop type sits in the low bits, and bit 4 is set on every sample written.
        put8(out, static_cast<u32>(s.loopType) | 0x10);
        put8(out, s.panning);
        put8(out, static_cast<u8>(s.relativeNote));
        put8(out, 0);
        putText(out, s.name, 22);
        // The sample data follows its header directly, since each instrument has one sample.
        std::vector<u8> delta = deltaCode16(s.data);
        out.insert(out.end(), delta.begin(), delta.end());
    }
    return true;
}

}  // namespace vela
