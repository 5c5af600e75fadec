// Small XM modules made in code for the sound tests: one square-wave
// instrument and a few short patterns of rising notes, so that every row
// sounds different and rows pass quickly.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "std/_def.h"

namespace vela::testing_support {

struct XmShape {
    u16 speed = 2;   // ticks per row
    u16 bpm = 100;   // a tick lasts 2.5 / bpm seconds
    u16 rows = 16;   // per pattern
    u16 orders = 2;  // order i plays pattern i
    u16 channels = 2;
};

inline void putText(std::vector<u8>& out, const char* text, size_t width) {
    const size_t n = std::strlen(text);
    for (size_t i = 0; i < width; ++i) out.push_back(i < n ? static_cast<u8>(text[i]) : 0);
}
inline void put16(std::vector<u8>& out, u16 v) {
    out.push_back(static_cast<u8>(v));
    out.push_back(static_cast<u8>(v >> 8));
}
inline void put32(std::vector<u8>& out, u32 v) {
    put16(out, static_cast<u16>(v));
    put16(out, static_cast<u16>(v >> 16));
}

inline std::vector<u8> makeXm(const XmShape& shape = {}) {
    std::vector<u8> out;
    putText(out, "Extended Module: ", 17);
    putText(out, "sound test", 20);
    out.push_back(0x1A);
    putText(out, "vela tests", 20);
    put16(out, 0x0104);
    put32(out, 276);
    put16(out, shape.orders);
    put16(out, 0);  // restart
    put16(out, shape.channels);
    put16(out, shape.orders);  // one pattern per order
    put16(out, 1);             // instruments
    put16(out, 1);             // linear frequencies
    put16(out, shape.speed);
    put16(out, shape.bpm);
    for (u32 i = 0; i < 256; ++i) out.push_back(i < shape.orders ? static_cast<u8>(i) : 0);

    for (u16 p = 0; p < shape.orders; ++p) {
        std::vector<u8> cells;
        for (u16 r = 0; r < shape.rows; ++r) {
            for (u16 c = 0; c < shape.channels; ++c) {
                // A new note on every row of channel 0, every fourth on the others.
                const bool note = c == 0 || r % 4 == 0;
                cells.push_back(note ? static_cast<u8>(37 + (p * 5 + r + c * 7) % 36) : 0);
                cells.push_back(note ? 1 : 0);
                cells.push_back(0);
                cells.push_back(0);
                cells.push_back(0);
            }
        }
        put32(out, 9);
        out.push_back(0);  // packing type
        put16(out, shape.rows);
        put16(out, static_cast<u16>(cells.size()));
        out.insert(out.end(), cells.begin(), cells.end());
    }

    // One instrument with one looping 8-bit square wave.
    constexpr u32 kWave = 32;
    const size_t instrument = out.size();
    put32(out, 263);
    putText(out, "square", 22);
    out.push_back(0);
    put16(out, 1);   // samples
    put32(out, 40);  // sample header size
    for (int i = 0; i < 96; ++i) out.push_back(0);   // every key: sample 1
    for (int i = 0; i < 96; ++i) out.push_back(0);   // envelopes: none
    for (int i = 0; i < 16; ++i) out.push_back(0);   // envelope counts, points, types, vibrato
    put16(out, 0);                                    // fadeout
    out.resize(instrument + 263, 0);                  // reserved
    put32(out, kWave);  // length
    put32(out, 0);      // loop start
    put32(out, kWave);  // loop length
    out.push_back(48);  // volume
    out.push_back(0);   // finetune
    out.push_back(1);   // forward loop, 8-bit
    out.push_back(128); // panning
    out.push_back(0);   // relative note
    out.push_back(0);
    putText(out, "square", 22);
    i8 previous = 0;
    for (u32 i = 0; i < kWave; ++i) {
        const i8 value = i < kWave / 2 ? 90 : -90;
        out.push_back(static_cast<u8>(static_cast<i8>(value - previous)));  // delta coded
        previous = value;
    }
    return out;
}

}  // namespace vela::testing_support
