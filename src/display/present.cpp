// Present routines and table builders.
#include "display/present.h"

#include <algorithm>
#include <cstring>

#include "image/func_rgb.h"
#include "platform/virtual_pc.h"

namespace vela {

// One table area shared by every mode: buildTwoLineTables and buildPackedTables write over the
// same bytes, so only the tables of the builder that ran last are valid for presenting.
PresentationTables& presentationTables() {
    static PresentationTables tables;
    return tables;
}

// Each green-blue entry keeps the low byte that packTwoLine gives for a colour with only those two
// channels set, and each red entry keeps the high byte for red alone; twoLineRows writes the low
// byte to the upper row and the high byte to the lower row. Channel values are 5-bit, scaled by 8
// to 0..248.
void buildTwoLineTables() {
    PresentationTables& t = presentationTables();
    MemImage none;
    for (u32 g = 0; g < 32; ++g)
        for (u32 b = 0; b < 32; ++b)
            t.greenBlueTable()[g][b] = static_cast<u8>(packTwoLine(none, makeColour(0, g * 8, b * 8)) & 0xFF);
    for (u32 r = 0; r < 32; ++r)
        t.redTable()[r] = static_cast<u8>(packTwoLine(none, makeColour(r * 8, 0, 0)) >> 8);
}

void twoLinePalette(ARGB& palette) {
    // The palette is addressed from 1, so colour index i lands in palette[i + 1].
    palette.resize(256);
    // Scales a small component by 4.2, truncates and caps at 255; for example 46 becomes 193 and 5
    // becomes 21.
    auto clamp = [](u32 v) { return std::min<u32>(255, static_cast<u32>(v * 4.2)); };
    for (u32 i = 0; i < 256; ++i) {
        u32 red, green, blue;
        // Indices with bits 0x91 clear form a red ramp from bits 0x40 and 0x2E, with a little
        // green and blue. For example, index 0x2E gives r = 46, so the colour is (193, 21, 21).
        if ((i & 0x91) == 0) {
            const u32 r = ((i & 0x40) >> 2) | (i & 0x2E);
            red = clamp(r);
            green = clamp(r / 8);
            blue = clamp(r / 8);
        } else {
            // Every other index mixes x (bits 0xE0 and 0x03) into blue and y (bits 0x1F) into
            // green, each with an eighth of the other. For example, index 0x01 gives x = y = 2, so
            // the colour is (0, 8, 8).
            const u32 x = (((i & 0xE0) >> 3) | (i & 3)) * 2;
            const u32 y = (i & 0x1F) * 2;
            red = clamp(x / 8 + y / 8);
            green = clamp(y + x / 8);
            blue = clamp(x + y / 8);
        }
        palette[i + 1] = makeColour(red, green, blue);
    }
}

void buildTwoLinePalette() {
    ARGB palette;
    twoLinePalette(palette);
    Monitor::loadDac(palette);
}

// One 32-bit value per channel level, packed with the layout in display.info.channels. packedRow
// ORs one entry from each table to build a pixel, so each entry carries only its own channel.
void buildPackedTables(Monitor& display) {
    PresentationTables& t = presentationTables();
    const ChannelLayout& layout = display.info.channels;
    for (u32 v = 0; v < 256; ++v) {
        t.redTable32()[v] = packWithLayout(layout, makeColour(v, 0, 0));
        t.greenTable32()[v] = packWithLayout(layout, makeColour(0, v, 0));
        t.blueTable32()[v] = packWithLayout(layout, makeColour(0, 0, v));
    }
}

namespace {

void waitRetrace() {
    // Bit 3 of VGA input status is vertical retrace. The first loop lets a retrace that is already
    // under way finish, and the second waits for the next one to begin, so writing always starts
    // at the beginning of a retrace.
    while (inPort(0x3DA) & 8) {
    }
    while (!(inPort(0x3DA) & 8)) {
    }
}

// The part of the frame that lands on the screen: frame rows r0..r1-1 and
// groups g0..g1-1, the first of them at display row y0, pixel x0.
struct Placement {
    u32 r0 = 0, r1 = 0, g0 = 0, g1 = 0;
    u32 x0 = 0, y0 = 0;
    bool empty() const { return r0 >= r1 || g0 >= g1; }
};

// Non-positive a gives 0, so an origin at or right of the screen's edge starts at group or row 0.
i64 ceilDiv(i64 a, i64 b) { return a <= 0 ? 0 : (a + b - 1) / b; }

// Clips the frame against the screen in whole 4-pixel groups. For example, origin x -6 gives g0 =
// 2 and x0 = 2. With origin x 2, a 320-pixel screen and a 400-pixel frame, g1 = min(100, 318 / 4)
// = 79. For rows, displayRowsPerRow (2 in the two-line scheme) divides the room left below the
// origin. A frame without pixels places nothing.
Placement place(const Monitor& display, const MemImage& frame, u32 displayRowsPerRow) {
    Placement p;
    const i64 ox = frame.info.origin.x, oy = frame.info.origin.y;
    const i64 groups = frame.info.size.x > 0 ? frame.info.size.x / 4 : 0;
    const i64 rows = frame.info.size.y > 0 ? frame.info.size.y : 0;
    const i64 sw = display.screen.size.x, sh = display.screen.size.y;
    const i64 g0 = ceilDiv(-ox, 4), r0 = ceilDiv(-oy, displayRowsPerRow);
    const i64 g1 = std::min<i64>(groups, sw - ox < 0 ? 0 : (sw - ox) / 4);
    const i64 r1 = std::min<i64>(rows, sh - oy < 0 ? 0 : (sh - oy) / displayRowsPerRow);
    if (g0 >= g1 || r0 >= r1 || !frame.pixels) return p;
    p.r0 = static_cast<u32>(r0);
    p.r1 = static_cast<u32>(r1);
    p.g0 = static_cast<u32>(g0);
    p.g1 = static_cast<u32>(g1);
    p.x0 = static_cast<u32>(ox + 4 * g0);
    p.y0 = static_cast<u32>(oy + i64{displayRowsPerRow} * r0);
    return p;
}

// Row converters: `n` groups of 4 frame pixels into screen bytes.
void twoLineRows(u8* upper, u8* lower, const u8* src, u32 n) {
    PresentationTables& t = presentationTables();
    const auto& gb = t.greenBlueTable();
    const auto& red = t.redTable();
    for (u32 i = 0; i < 4 * n; ++i, src += 4) {
        upper[i] = gb[src[1] >> 3][src[0] >> 3];
        lower[i] = red[src[2] >> 3];
    }
}

// Packed pixels of 1 to 4 bytes: the three table values ORed together, the
// low `Bytes` bytes stored, lowest first.
template <u32 Bytes>
void packedRow(u8* dst, const u8* src, u32 n) {
    PresentationTables& t = presentationTables();
    const u32* r = t.redTable32();
    const u32* g = t.greenTable32();
    const u32* b = t.blueTable32();
    for (u32 i = 0; i < 4 * n; ++i, src += 4, dst += Bytes) {
        const u32 v = r[src[2]] | g[src[1]] | b[src[0]];
        dst[0] = static_cast<u8>(v);
        if constexpr (Bytes > 1) dst[1] = static_cast<u8>(v >> 8);
        if constexpr (Bytes > 2) dst[2] = static_cast<u8>(v >> 16);
        if constexpr (Bytes > 3) dst[3] = static_cast<u8>(v >> 24);
    }
}

// 16 bytes per group, 4 pixels of 4 bytes: the screen has the frame's own Bgrx32 layout.
void copyRow(u8* dst, const u8* src, u32 n) { std::memcpy(dst, src, u64{n} * 16); }

// Byte orders of the converted screens (frame bytes blue, green, red, x).
template <u32 Format>
void bytesRow(u8* dst, const u8* src, u32 n) {
    for (u32 i = 0; i < 4 * n; ++i, src += 4) {
        const u8 b = src[0], g = src[1], r = src[2], x = src[3];
        if constexpr (Format == Bgr24) {
            dst[0] = b, dst[1] = g, dst[2] = r;
            dst += 3;
        } else if constexpr (Format == Rgb24) {
            dst[0] = r, dst[1] = g, dst[2] = b;
            dst += 3;
        } else if constexpr (Format == Rgbx32) {
            dst[0] = r, dst[1] = g, dst[2] = b, dst[3] = 0;
            dst += 4;
        } else if constexpr (Format == Xbgr32) {
            dst[0] = 0, dst[1] = b, dst[2] = g, dst[3] = r;
            dst += 4;
        } else {
            // Xrgb32 keeps the frame's fourth byte; the other 32-bit orders write 0 there.
            dst[0] = x, dst[1] = r, dst[2] = g, dst[3] = b;
            dst += 4;
        }
    }
}

using RowConverter = void (*)(u8* dst, const u8* src, u32 n);

// Formats with no byte-order converter give nullptr, and presentLinear and presentBanked then draw
// nothing.
RowConverter bytesConverter(u32 format) {
    switch (format) {
        case Bgr24: return bytesRow<Bgr24>;
        case Rgb24: return bytesRow<Rgb24>;
        case Rgbx32: return bytesRow<Rgbx32>;
        case Xbgr32: return bytesRow<Xbgr32>;
        case Xrgb32: return bytesRow<Xrgb32>;
        default: return nullptr;
    }
}

u32 screenBytesPerPixel(const Monitor& display) { return bytesPerPixel(display.screen); }

RowConverter packedConverter(u32 bytes) {
    switch (bytes) {
        case 1: return packedRow<1>;
        case 2: return packedRow<2>;
        case 3: return packedRow<3>;
        case 4: return packedRow<4>;
        default: return nullptr;
    }
}

// Linear frame buffer: every frame row converted straight into display memory.
void presentLinear(Monitor& display, MemImage& frame, RowConverter convert) {
    // The retrace wait comes before placement, so even a frame that places nothing waits for a
    // retrace.
    waitRetrace();
    const Placement p = place(display, frame, 1);
    if (p.empty() || !convert) return;
    const u32 bpp = screenBytesPerPixel(display), bpl = display.screen.bytesPerLine;
    u8* dst = static_cast<u8*>(linearToPointer(display.frameBuffer)) + u64{p.y0} * bpl + u64{p.x0} * bpp;
    const u8* src = frame.row(p.r0) + u64{p.g0} * 16;
    for (u32 r = p.r0; r < p.r1; ++r, src += frame.info.bytesPerLine, dst += bpl) convert(dst, src, p.g1 - p.g0);
}

// Bank window: rows written through their line records, switching banks only
// when the bank changes.
class BankWriter {
public:
    explicit BankWriter(Monitor& display) : display_(display) {}

    // `count` bytes of display row `row`, starting `start` bytes into it.
    void write(u32 row, u32 start, const u8* bytes, u32 count) {
        // Rows past the line list are skipped. The list is numbered from 1, so display row y uses
        // record y + 1.
        if (row >= display_.lines.count) return;
        const LineRecord& r = display_.lines[row + 1];
        // first is the row's byte offset where the window ends. A row without a split treats it as
        // unbounded, so everything goes to r.bank.
        const u32 first = r.splitBank ? r.firstUnits * 16 : 0xFFFFFFFFu;
        if (start < first) {
            const u32 n = std::min(count, first - start);
            select(r.bank);
            std::memcpy(static_cast<u8*>(linearToPointer(display_.window + r.offset + start)), bytes, n);
            bytes += n;
            start += n;
            count -= n;
        }
        // The remainder continues at the start of the window in splitBank. For example, with
        // firstUnits 10 (first = 160), start 100 and count 200, 60 bytes go to r.bank at offset +
        // 100, then 140 go to splitBank at offset 0.
        if (count) {
            select(r.splitBank);
            std::memcpy(static_cast<u8*>(linearToPointer(display_.window + (start - first))), bytes, count);
        }
    }

private:
    void select(u32 bank) {
        // The cached bank saves a BIOS call for each row that stays in the same bank. current_
        // starts as none, so the first write always switches.
        if (bank == current_) return;
        display_.switchBank(bank);
        current_ = bank;
    }
    Monitor& display_;
    u32 current_ = 0xFFFFFFFFu;  // none set at the start of a presentation
};

void presentBanked(Monitor& display, MemImage& frame, RowConverter convert) {
    waitRetrace();
    const Placement p = place(display, frame, 1);
    if (p.empty() || !convert) return;
    const u32 bpp = screenBytesPerPixel(display), n = p.g1 - p.g0;
    const u32 bytes = n * 4 * bpp;
    // Holds one converted row; a single BankWriter serves every row, so bank switches are made
    // only when the bank changes.
    u8* row = static_cast<u8*>(allocBlock(u64{bytes} + 16));
    BankWriter writer(display);
    const u8* src = frame.row(p.r0) + u64{p.g0} * 16;
    for (u32 r = p.r0, y = p.y0; r < p.r1; ++r, ++y, src += frame.info.bytesPerLine) {
        convert(row, src, n);
        writer.write(y, p.x0 * bpp, row, bytes);
    }
    freeBlock(row);
}

}  // namespace

void presentTwoLineLinear(Monitor& display, MemImage& frame) {
    waitRetrace();
    const Placement p = place(display, frame, 2);
    if (p.empty()) return;
    const u32 bpl = display.screen.bytesPerLine;
    // One byte per pixel. Each frame row fills display row y and, one bytesPerLine later, row y +
    // 1, so dst moves two display rows each time.
    u8* dst = static_cast<u8*>(linearToPointer(display.frameBuffer)) + u64{p.y0} * bpl + p.x0;
    const u8* src = frame.row(p.r0) + u64{p.g0} * 16;
    for (u32 r = p.r0; r < p.r1; ++r, src += frame.info.bytesPerLine, dst += 2 * u64{bpl})
        twoLineRows(dst, dst + bpl, src, p.g1 - p.g0);
}

void presentTwoLineBanked(Monitor& display, MemImage& frame) {
    waitRetrace();
    const Placement p = place(display, frame, 2);
    if (p.empty()) return;
    const u32 n = p.g1 - p.g0;
    // One block holds the upper row, then the lower row, each n * 4 bytes.
    u8* upper = static_cast<u8*>(allocBlock(u64{n} * 8 + 16));
    u8* lower = upper + u64{n} * 4;
    BankWriter writer(display);
    const u8* src = frame.row(p.r0) + u64{p.g0} * 16;
    for (u32 r = p.r0, y = p.y0; r < p.r1; ++r, y += 2, src += frame.info.bytesPerLine) {
        twoLineRows(upper, lower, src, n);
        writer.write(y, p.x0, upper, n * 4);
        writer.write(y + 1, p.x0, lower, n * 4);
    }
    freeBlock(upper);
}

void presentTwoLinePlanar(Monitor& display, MemImage& frame) {
    waitRetrace();
    const Placement p = place(display, frame, 2);
    if (p.empty()) return;
    const u32 n = p.g1 - p.g0, bpl = display.screen.bytesPerLine;
    u8* upper = static_cast<u8*>(allocBlock(u64{n} * 8 + 16));
    u8* lower = upper + u64{n} * 4;
    const u8* src = frame.row(p.r0) + u64{p.g0} * 16;
    for (u32 r = p.r0, y = p.y0; r < p.r1; ++r, y += 2, src += frame.info.bytesPerLine) {
        twoLineRows(upper, lower, src, n);
        for (u32 half = 0; half < 2; ++half) {
            const u8* values = half ? lower : upper;
            for (u32 k = 0; k < 4; ++k) {
                // Frame pixels k, k + 4, ... sit in one plane; with an origin
                // that is not a multiple of 4 it is a later plane.
                const u32 x = p.x0 + k;
                // Sequencer index 2 is the map mask: only plane x & 3 takes the writes. Pixel x
                // sits at byte x >> 2 of its display row, and pixels k + 4i share that plane at
                // consecutive bytes. For example, x0 = 2 and k = 3 give x = 5, plane 1, from byte
                // 1.
                outPort(0x3C4, 2);
                outPort(0x3C5, static_cast<u8>(1u << (x & 3)));
                u8* dst = static_cast<u8*>(linearToPointer(display.frameBuffer + (y + half) * bpl + (x >> 2)));
                for (u32 i = 0; i < n; ++i) dst[i] = values[k + 4 * i];
            }
        }
    }
    freeBlock(upper);
}

void presentPackedLinear(Monitor& display, MemImage& frame) {
    presentLinear(display, frame, packedConverter(screenBytesPerPixel(display)));
}
void presentPackedBanked(Monitor& display, MemImage& frame) {
    presentBanked(display, frame, packedConverter(screenBytesPerPixel(display)));
}
void presentCopyLinear(Monitor& display, MemImage& frame) { presentLinear(display, frame, copyRow); }
void presentCopyBanked(Monitor& display, MemImage& frame) { presentBanked(display, frame, copyRow); }
void presentBytesLinear(Monitor& display, MemImage& frame) {
    presentLinear(display, frame, bytesConverter(display.screen.format));
}
void presentBytesBanked(Monitor& display, MemImage& frame) {
    presentBanked(display, frame, bytesConverter(display.screen.format));
}

PresentFunction presentFunctionFor(u32 format, u32 bits, u32 modeFlags) {
    // The VGA flag outranks the linear one; a mode with neither is written through the bank
    // window.
    enum { Vga, Linear, Banked } method =
        (modeFlags & modeVga) ? Vga : (modeFlags & modeLinear) ? Linear : Banked;
    switch (format) {
        case Indexed8:
            return method == Vga ? presentTwoLinePlanar
                                 : method == Linear ? presentTwoLineLinear : presentTwoLineBanked;
        case Packed:
            // Pixels of one to four bytes; a planar screen has no packed pixels.
            if (method == Vga || bits == 0 || bits > 32) return nullptr;
            return method == Linear ? presentPackedLinear : presentPackedBanked;
        case Bgrx32:
            if (method == Vga) return nullptr;
            return method == Linear ? presentCopyLinear : presentCopyBanked;
        case Bgr24:
        case Rgb24:
        case Rgbx32:
        case Xbgr32:
        case Xrgb32:
            if (method == Vga) return nullptr;
            return method == Linear ? presentBytesLinear : presentBytesBanked;
        default: return nullptr;
    }
}

}  // namespace vela
