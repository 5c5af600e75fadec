// Interrupt 10h of the virtual PC.
#include "platform/video_bios.h"

#include <cstring>

#include "platform/video_card.h"
#include "platform/virtual_pc.h"

namespace vela {

namespace {

constexpr u16 kVbeOk = 0x004F;
constexpr u16 kVbeFailed = 0x014F;
constexpr char kOemName[] = "vela virtual VGA";

// A buffer of `bytes` at segment:offset inside conventional memory, or none.
u8* realBuffer(VirtualPC& pc, u16 segment, u16 offset, u32 bytes) {
    // A real-mode address: ES 9000h with DI 0100h gives 90100h.
    const u32 linear = u32{segment} * 16 + offset;
    // The sum is widened to 64 bits so a large count cannot wrap the end check; the buffer must
    // end inside conventional memory.
    if (u64{linear} + bytes > VirtualPC::kConventionalBytes) return nullptr;
    // A buffer that overlaps any byte of the VGA window range is refused as well.
    if (linear < VirtualPC::kVgaWindowEnd && linear + bytes > VirtualPC::kVgaWindow) return nullptr;
    return pc.conventional() + linear;
}

// Builds the 256-byte VBE controller block at ES:DI. It holds the signature, the version, a far
// pointer to the name, a far pointer to the mode list ending in FFFFh, and the total memory.
void controllerInfo(VirtualPC& pc, RealModeRegs& r) {
    const CardProfile& p = pc.profile();
    u8* buffer = realBuffer(pc, r.es, r.di(), 256);
    if (!buffer) {
        r.setAX(kVbeFailed);
        return;
    }
    std::memset(buffer, 0, 256);
    std::memcpy(buffer, "VESA", 4);
    putLE16(buffer + 4, p.vbeVersion);
    // The manufacturer string lives in the BIOS's ROM.
    u8* rom = pc.conventional() + VirtualPC::kRomSegment * 16u;
    // The name is rewritten into the ROM area on every call; offsets 6 and 8 point at it as ROM
    // segment : 0.
    std::memcpy(rom, kOemName, sizeof kOemName);
    putLE16(buffer + 6, 0);
    putLE16(buffer + 8, VirtualPC::kRomSegment);
    putLE32(buffer + 10, 0);  // capabilities: 6-bit DAC
    // The mode list: in the ROM, or in the buffer's reserved area as some
    // VBE 2 BIOSes do (the first mode query then overwrites it).
    u8* list;
    u16 listSegment, listOffset;
    if (p.modeListInBuffer) {
        list = buffer + 34;
        listSegment = r.es;
        listOffset = static_cast<u16>(r.di() + 34);
    } else {
        list = rom + 0x100;
        listSegment = VirtualPC::kRomSegment;
        listOffset = 0x100;
    }
    // Inside the buffer, 111 words fit after offset 34. One is kept for the FFFFh terminator, so
    // at most 110 modes are listed.
    const u32 room = p.modeListInBuffer ? (256 - 34) / 2 - 1 : 1000;
    u32 n = 0;
    for (const ModeSpec& m : p.modes) {
        if (n == room) break;
        putLE16(list + 2 * n++, m.number);
    }
    putLE16(list + 2 * n, 0xFFFF);
    putLE16(buffer + 14, listOffset);
    putLE16(buffer + 16, listSegment);
    // Memory is reported in 64 KB blocks: 1024 KB gives 16.
    putLE16(buffer + 18, static_cast<u16>(p.videoMemoryKB / 64));
    r.setAX(kVbeOk);
}

// Fills the VBE mode block for the mode in CX; findMode ignores its flag bits. An unknown mode or
// an unusable buffer answers failure.
void modeInfo(VirtualPC& pc, RealModeRegs& r) {
    const CardProfile& p = pc.profile();
    const ModeSpec* m = pc.card().findMode(r.cx());
    u8* buffer = realBuffer(pc, r.es, r.di(), 256);
    if (!m || !buffer) {
        r.setAX(kVbeFailed);
        return;
    }
    std::memset(buffer, 0, 256);
    // The linear frame buffer is advertised only when the mode has one, the profile gives its
    // address, and the BIOS claims VBE 2.0 or later.
    const bool lfb = m->lfb && p.lfbAddress != 0 && p.vbeVersion >= 0x0200;
    u16 attributes = 0x0018;  // colour, graphics
    // Unsupported modes answer without the two low attribute bits set.
    if (m->supported) attributes |= 0x0003;
    if (lfb) attributes |= 0x0080;
    putLE16(buffer + 0, attributes);
    buffer[2] = p.windowAAttributes;
    buffer[3] = p.windowBAttributes;
    putLE16(buffer + 4, p.granularityKB);
    putLE16(buffer + 6, p.windowKB);
    putLE16(buffer + 8, p.windowASegment);
    putLE16(buffer + 10, p.windowBSegment);
    putLE16(buffer + 16, static_cast<u16>(m->lineBytes()));
    putLE16(buffer + 18, m->width);
    putLE16(buffer + 20, m->height);
    buffer[22] = 8;
    buffer[23] = 16;
    buffer[24] = 1;
    buffer[25] = m->bits;
    buffer[26] = 1;
    buffer[27] = m->memoryModel;
    buffer[29] = 0;
    buffer[31] = m->red.size;
    buffer[32] = m->red.position;
    buffer[33] = m->green.size;
    buffer[34] = m->green.position;
    buffer[35] = m->blue.size;
    buffer[36] = m->blue.position;
    if (lfb) putLE32(buffer + 40, p.lfbAddress);
    r.setAX(kVbeOk);
}

void loadDacBlock(VirtualPC& pc, RealModeRegs& r) {
    // CX holds the number of registers and BL the first; the table has three 6-bit bytes per
    // register. An unusable table is ignored and no error code is set.
    const u32 count = r.cx();
    const u32 first = r.bx() & 0xFF;
    const u8* table = realBuffer(pc, r.es, r.dx(), count * 3);
    if (table) pc.card().loadDac(first, table, count);
}

}  // namespace

void videoBiosInterrupt(VirtualPC& pc) {
    RealModeRegs& r = pc.regs;
    VideoCard& card = pc.card();
    const u16 ax = r.ax();
    // AH 4Fh selects the VBE functions, which are dispatched on AL; anything else is dispatched on
    // the whole of AX.
    if ((ax >> 8) == 0x4F) {
        if (pc.profile().vbeVersion == 0) return;  // no VESA BIOS: AX stays
        switch (ax & 0xFF) {
            case 0x00: controllerInfo(pc, r); return;
            case 0x01: modeInfo(pc, r); return;
            case 0x02: {
                const u16 bx = r.bx();
                // The low nine bits of BX are the mode number: BX 4112h asks for mode 112h through
                // the linear frame buffer.
                r.setAX(card.setVesaMode(bx & 0x1FF, (bx & 0x4000) != 0, (bx & 0x8000) != 0)
                            ? kVbeOk
                            : kVbeFailed);
                return;
            }
            case 0x05: {
                const u32 window = r.bx() & 0xFF;
                // Only windows A (0) and B (1) exist, and bank calls fail outside a VESA mode.
                if (window > 1 || card.mode() != CardMode::Vesa) {
                    r.setAX(kVbeFailed);
                    return;
                }
                if ((r.bx() >> 8) == 1) {
                    // With BH 1 the bank is read into DX, and the upper half of EDX is kept.
                    r.edx = (r.edx & 0xFFFF0000u) | (card.bank(window) & 0xFFFF);
                } else {
                    card.setBank(window, r.dx());
                }
                r.setAX(kVbeOk);
                return;
            }
            default: r.setAX(kVbeFailed); return;
        }
    }
    switch (ax) {
        case 0x0003: card.setTextMode(); return;
        case 0x0013: card.setMode13h(); return;
        case 0x1012: loadDacBlock(pc, r); return;
        // Other functions are ignored and leave every register as it was.
        default: return;
    }
}

}  // namespace vela
