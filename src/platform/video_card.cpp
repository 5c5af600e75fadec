// The virtual video card.
#include "platform/video_card.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/host.h"
#include "platform/keyboard.h"
#include "platform/sim_clock.h"

namespace vela {

namespace {

// A channel of `size` bits widened to 8 bits by repeating its bits, so that
// full intensity stays full (31 of 5 bits is 255).
u32 widen(u32 value, u32 size) {
    if (size == 0) return 0;
    // Eight or more bits keep only their top eight.
    if (size >= 8) return (value >> (size - 8)) & 0xFF;
    // For 6 bits and value 63 the shifts are 2 and -4, giving 252 | 3 = 255. For 5 bits and 31
    // they are 3 and -2, giving 248 | 7 = 255.
    u32 out = 0;
    for (int pos = 8 - static_cast<int>(size); pos > -static_cast<int>(size); pos -= size)
        out |= pos >= 0 ? value << pos : value >> -pos;
    return out & 0xFF;
}

}  // namespace

// Display memory is at least four 64 KB planes, whatever the profile says. One more plane-sized
// block follows it, so the clamped pointer from windowPointer still has a full window behind it.
VideoCard::VideoCard(const CardProfile& profile, Host* host)
    : profile_(profile), host_(host),
      memoryBytes_(std::max<u32>(profile.videoMemoryKB * 1024u, 4 * kPlaneBytes)),
      memory_(u64{memoryBytes_} + kPlaneBytes, 0) {
    defaultPalette();
    // All four planes start enabled in the map mask.
    seq_[2] = 0x0F;
}

// Only the low nine bits of the number are compared, so flag bits in a VBE mode number are
// ignored; a card without VBE knows no modes.
const ModeSpec* VideoCard::findMode(u16 number) const {
    if (profile_.vbeVersion == 0) return nullptr;
    for (const ModeSpec& m : profile_.modes)
        if (m.number == (number & 0x1FF)) return &m;
    return nullptr;
}

void VideoCard::clearMemory() { std::fill(memory_.begin(), memory_.end(), u8{0}); }

void VideoCard::defaultPalette() {
    // A grey ramp: what an 8-bit mode shows before anyone loads a palette.
    for (u32 i = 0; i < 256; ++i) dac_[i] = {u8(i >> 2), u8(i >> 2), u8(i >> 2)};
}

void VideoCard::setTextMode() {
    // Settling first lets a pending broadcast write land under the old mode; every setter, port
    // access and picture does the same.
    settleBroadcast();
    const bool was = graphics();
    mode_ = CardMode::Text;
    vesa_ = nullptr;
    linear_ = false;
    bank_[0] = bank_[1] = 0;
    screenOn_ = true;
    // The host is told only when a graphics mode is left.
    if (was && host_) host_->modeChanged(*this);
}

void VideoCard::setMode13h() {
    settleBroadcast();
    const bool was = graphics();
    mode_ = CardMode::Vga;
    vesa_ = nullptr;
    linear_ = false;
    // Entering mode 13h always clears memory and resets the palette, the sequencer and the CRT
    // registers.
    clearMemory();
    defaultPalette();
    std::memset(seq_, 0, sizeof seq_);
    seq_[0] = 0x03;
    seq_[1] = 0x01;
    seq_[2] = 0x0F;
    seq_[4] = 0x0E;  // chain 4
    std::memset(crtc_, 0, sizeof crtc_);
    const u8 crtc13[] = {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00, 0x41, 0x00, 0x00, 0x00,
                         0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x40, 0x96, 0xB9, 0xA3, 0xFF};
    std::memcpy(crtc_, crtc13, sizeof crtc13);
    misc_ = 0x63;
    screenOn_ = true;
    attrAddressPhase_ = true;
    // The keyboard is told only on the switch from text into graphics, not on a switch between
    // graphics modes.
    if (!was) keyboardGraphicsStarted();
    if (host_) host_->modeChanged(*this);
}

bool VideoCard::setVesaMode(u16 number, bool linear, bool keepMemory) {
    const ModeSpec* m = findMode(number);
    // Every check comes before any state changes, so a refused mode leaves the card as it was.
    if (!m || !m->supported) return false;
    if (linear && (!m->lfb || profile_.lfbAddress == 0)) return false;
    settleBroadcast();
    const bool was = graphics();
    mode_ = CardMode::Vesa;
    vesa_ = m;
    linear_ = linear;
    bank_[0] = bank_[1] = 0;
    // keepMemory skips the clear, but an 8-bit mode still gets the grey palette.
    if (!keepMemory) clearMemory();
    if (m->bits == 8) defaultPalette();
    screenOn_ = true;
    if (!was) keyboardGraphicsStarted();
    if (host_) host_->modeChanged(*this);
    return true;
}

void VideoCard::setBank(u32 window, u32 bank) {
    // Only the low bit picks the window. The bank is not checked against memory here;
    // windowPointer clamps it.
    bank_[window & 1] = bank;
    ++bankSwitches_;
}

void VideoCard::loadDac(u32 first, const u8* rgb6, u32 count) {
    // Entries past 255 are dropped and each component is cut to six bits, so loading 10 entries
    // from 250 writes 250 to 255 only.
    for (u32 i = 0; i < count && first + i < 256; ++i)
        for (u32 c = 0; c < 3; ++c) dac_[first + i][c] = rgb6[3 * i + c] & 0x3F;
}

u8* VideoCard::windowPointer(u32 offset) {
    // Offsets wrap at 64 KB, the size of the window.
    offset &= 0xFFFF;
    settleBroadcast();
    if (mode_ == CardMode::Vga) {
        // With chain 4, memory is one linear 64 KB run, so the offset is used as it is.
        if (seq_[4] & 0x08) return memory_.data() + offset;
        const u8 mask = seq_[2] & 0x0F;
        // The first enabled plane receives the writes, and a mask of 0 falls back to plane 0. With
        // mask 0Ch, writes go to plane 2 and are copied to plane 3 when settled.
        const u32 plane = mask ? static_cast<u32>(std::countr_zero(mask)) : 0;
        if (std::popcount(mask) > 1) {
            broadcastPending_ = true;
            broadcastPlane_ = plane;
            broadcastMask_ = mask;
        }
        return memory_.data() + plane * kPlaneBytes + offset;
    }
    // Writes go through the writable window (A unless only B is).
    const u32 window = (profile_.windowAAttributes & 0x04) ? 0 : 1;
    // The window starts at bank × granularity: bank 3 with 64 KB granularity starts at 196608.
    u64 base = u64{bank_[window]} * profile_.granularityKB * 1024u;
    if (base > memoryBytes_) base = memoryBytes_;  // past the end: the spare 64 KB
    return memory_.data() + base + offset;
}

// Copies all 64 KB of the written plane into each other enabled plane and clears the flag, so each
// pending broadcast is carried out once.
void VideoCard::settleBroadcast() {
    if (!broadcastPending_) return;
    broadcastPending_ = false;
    const u8* from = memory_.data() + broadcastPlane_ * kPlaneBytes;
    for (u32 q = 0; q < 4; ++q)
        if (q != broadcastPlane_ && (broadcastMask_ & (1u << q)))
            std::memcpy(memory_.data() + q * kPlaneBytes, from, kPlaneBytes);
}

u8 VideoCard::in(u16 port) {
    settleBroadcast();
    switch (port) {
        case 0x3DA: {
            // Reading this port also puts the attribute controller back in its address phase.
            attrAddressPhase_ = true;
            // Reads alternate. The first reports retrace (09h) and advances the clock and the
            // host; the next reports display (00h). A loop that waits for retrace to start and
            // then end therefore sees one retrace per two reads.
            if (!inRetrace_) {
                // The start of a vertical retrace: a simulated clock moves on
                // one period, then the host shows the picture.
                inRetrace_ = true;
                ++retraces_;
                if (SimulatedClock* clock = simulatedClock()) clock->retrace(refreshRate());
                if (host_) host_->retrace(*this);
                return 0x09;
            }
            inRetrace_ = false;
            return 0x00;
        }
        case 0x3C4: return seqIndex_;
        case 0x3C5: return seq_[seqIndex_ & 7];
        case 0x3D4: return crtcIndex_;
        case 0x3D5: return crtc_[crtcIndex_ & 0x1F];
        case 0x3CC: return misc_;
        default: return 0xFF;
    }
}

void VideoCard::out(u16 port, u8 value) {
    settleBroadcast();
    switch (port) {
        case 0x3C0:
            // Port 3C0h alternates between address and data writes; bit 5 of an address write
            // turns the screen on or off.
            if (attrAddressPhase_) screenOn_ = (value & 0x20) != 0;
            attrAddressPhase_ = !attrAddressPhase_;
            break;
        case 0x3C2: misc_ = value; break;
        case 0x3C4: seqIndex_ = value; break;
        case 0x3C5: seq_[seqIndex_ & 7] = value; break;
        case 0x3D4: crtcIndex_ = value; break;
        case 0x3D5: {
            const u32 index = crtcIndex_ & 0x1F;
            // Registers 0 to 7 are locked while bit 7 of register 11h is set,
            // except the line compare overflow bit of register 7.
            if (index <= 7 && (crtc_[0x11] & 0x80)) {
                if (index == 7) crtc_[7] = (crtc_[7] & ~0x10) | (value & 0x10);
                break;
            }
            crtc_[index] = value;
            break;
        }
        case 0x3C8:
            dacWriteIndex_ = value;
            dacComponent_ = 0;
            break;
        case 0x3C9:
            // Components arrive red, green, blue. After the third, the index moves to the next
            // register, wrapping as a u8 from 255 to 0.
            dac_[dacWriteIndex_][dacComponent_] = value & 0x3F;
            if (++dacComponent_ == 3) {
                dacComponent_ = 0;
                ++dacWriteIndex_;
            }
            break;
        default: break;
    }
}

double VideoCard::refreshRate() const {
    // Bit 7 of the miscellaneous output register picks 60 Hz; otherwise the mode refreshes at 70.
    if (mode_ == CardMode::Vga) return (misc_ & 0x80) ? 60.0 : 70.0;
    // VESA modes of up to 400 lines (the 320 x 240 ones among them) refresh
    // at 70 Hz, those of 480 lines and more at 60.
    if (mode_ == CardMode::Vesa && vesa_ && vesa_->height <= 400) return 70.0;
    return mode_ == CardMode::Text ? 70.0 : 60.0;
}

u32 VideoCard::dacColour(u32 index) const {
    const auto& e = dac_[index & 0xFF];
    // Each 6-bit DAC component widens to 8 bits: 63 gives 255 and 32 gives 130.
    return (widen(e[0], 6) << 16) | (widen(e[1], 6) << 8) | widen(e[2], 6);
}

Picture VideoCard::picture() {
    settleBroadcast();
    Picture out;
    // In text mode neither branch runs, so the picture is empty; a blanked screen keeps its size
    // but turns black.
    if (mode_ == CardMode::Vga) pictureVga(out);
    if (mode_ == CardMode::Vesa) pictureVesa(out);
    if (!screenOn_) std::fill(out.pixels.begin(), out.pixels.end(), 0u);
    return out;
}

void VideoCard::pictureVga(Picture& out) {
    const bool chained = (seq_[4] & 0x08) != 0;
    // Register 1 counts character clocks less one, at 8 pixels each, halved: 79 gives 320.
    const u32 width = (u32{crtc_[1]} + 1) * 8 / 2;
    // The vertical display end keeps bits 8 and 9 in bits 1 and 6 of register 7: DFh with bit 1
    // set gives 1DFh, so 480 lines.
    const u32 lines =
        (u32{crtc_[0x12]} | ((u32{crtc_[7]} & 0x02) << 7) | ((u32{crtc_[7]} & 0x40) << 3)) + 1;
    // Register 9 gives scan lines per row less one, doubled by bit 7: a value of 1 there gives 2,
    // so 400 lines make 200 rows.
    u32 scan = (crtc_[9] & 0x1F) + 1u;
    if (crtc_[9] & 0x80) scan *= 2;
    const u32 rows = lines / scan;
    // Register 13h is the line offset, multiplied by 8, 2 or 4 according to bit 6 of register 14h
    // and then bit 6 of 17h: 40 with 14h's bit set gives 320 bytes.
    u32 stride = crtc_[0x13];
    if (crtc_[0x14] & 0x40)
        stride *= 8;
    else
        stride *= (crtc_[0x17] & 0x40) ? 2 : 4;
    out.width = width;
    out.height = rows;
    out.pairedLines = rows >= 400;
    out.pixels.assign(u64{width} * rows, 0);
    std::array<u32, 256> dac;
    for (u32 i = 0; i < 256; ++i) dac[i] = dacColour(i);
    for (u32 y = 0; y < rows; ++y)
        for (u32 x = 0; x < width; ++x) {
            u8 v;
            // Chained memory is one linear run. Unchained, pixel x lies in plane x & 3 at byte x /
            // 4 of its row, and addresses wrap at 64 KB.
            if (chained)
                v = memory_[(y * stride + x) & 0xFFFF];
            else
                v = memory_[(x & 3) * kPlaneBytes + ((y * stride + (x >> 2)) & 0xFFFF)];
            out.pixels[u64{y} * width + x] = dac[v];
        }
}

namespace {

// One channel of a direct-colour pixel, widened to 8 bits by repeating its
// bits, through a table: the picture is built for every frame a recorder
// keeps, so this is a hot loop.
struct ChannelReader {
    // A field of size 0 or at bit 32 or above leaves mask 0 and an all-zero table, so the channel
    // reads 0.
    explicit ChannelReader(MaskField f) {
        if (f.size == 0 || f.position >= 32) return;  // mask 0: always 0
        const u32 size = std::min<u32>(f.size, 32);
        position = f.position;
        mask = size >= 32 ? 0xFFFFFFFFu : (1u << size) - 1;
        // Fields wider than 8 bits drop their low bits, so the table never needs more than 256
        // entries: a 10-bit field drops 2.
        drop = size > 8 ? size - 8 : 0;
        const u32 kept = size - drop;
        // A 5-bit field fills 32 entries, with 31 mapping to 255.
        for (u32 v = 0; v < (1u << kept); ++v) wide[v] = static_cast<u8>(widen(v, kept));
    }
    u32 operator()(u32 pixel) const { return wide[((pixel >> position) & mask) >> drop]; }

    u32 position = 0, mask = 0, drop = 0;
    std::array<u8, 256> wide{};
};

// Bytes are read low byte first (little-endian).
u32 loadPixel(const u8* p, u32 bytes) {
    switch (bytes) {
        case 1: return p[0];
        case 2: return u32{p[0]} | (u32{p[1]} << 8);
        case 3: return u32{p[0]} | (u32{p[1]} << 8) | (u32{p[2]} << 16);
        default: return u32{p[0]} | (u32{p[1]} << 8) | (u32{p[2]} << 16) | (u32{p[3]} << 24);
    }
}

}  // namespace

void VideoCard::pictureVesa(Picture& out) {
    const ModeSpec& m = *vesa_;
    const u32 bpp = m.bytesPerPixel(), bpl = m.lineBytes();
    out.width = m.width;
    out.height = m.height;
    out.pairedLines = m.bits == 8 && m.height >= 400;
    out.pixels.assign(u64{m.width} * m.height, 0);
    // Memory model 6 is direct colour; every other model looks its pixels up in the DAC.
    const bool direct = m.memoryModel == 6;
    // When the mode gives true-colour fields (a nonzero trueRed size), all three channels use
    // them; otherwise they use the plain mask fields.
    const ChannelReader red(m.trueRed.size ? m.trueRed : m.red);
    const ChannelReader green(m.trueRed.size ? m.trueGreen : m.green);
    const ChannelReader blue(m.trueRed.size ? m.trueBlue : m.blue);
    std::array<u32, 256> dac{};
    if (!direct)
        for (u32 i = 0; i < 256; ++i) dac[i] = dacColour(i);
    // Wider pixels keep their low four bytes; no mode reaches past them.
    const u32 loaded = std::clamp<u32>(bpp, 1, 4);
    for (u32 y = 0; y < m.height; ++y) {
        const u64 rowStart = u64{y} * bpl;
        u32* row = out.pixels.data() + u64{y} * m.width;
        for (u32 x = 0; x < m.width; ++x) {
            const u64 at = rowStart + u64{x} * bpp;
            // Pixels past display memory stay 0 in the picture.
            if (at + bpp > memoryBytes_) break;  // the rest of the row lies past display memory
            const u32 pixel = loadPixel(memory_.data() + at, loaded);
            row[x] = direct ? (red(pixel) << 16) | (green(pixel) << 8) | blue(pixel) : dac[pixel & 0xFF];
        }
    }
}

}  // namespace vela
