// Monitor: mode list, mode choice, mode setting, the line interface.
#include "display/monitor.h"

#include <cstring>

#include "display/present.h"
#include "platform/virtual_pc.h"

namespace vela {

namespace {

// Frame buffer address for the register-programmed VGA records, also zeroed by clearScreen.
constexpr u32 kVgaWindowAddress = 0xA0000;
// AX value the VBE calls return on success.
constexpr u16 kVbeOk = 0x004F;

// A BIOS call through interrupt 10h; every register not given is 0.
RealModeRegs& videoBios(u16 ax, u16 bx = 0, u16 cx = 0, u16 dx = 0, u32 buffer = 0) {
    // All registers are cleared first so the ones not given are 0. The shared register block is
    // returned so callers can read AX after the call.
    clearRealModeRegs();
    RealModeRegs& r = realModeRegs();
    r.eax = ax;
    r.ebx = bx;
    r.ecx = cx;
    r.edx = dx;
    if (buffer) {
        // A linear buffer address becomes segment:offset with the segment as address >> 4 and the
        // offset as address & 15. Example: 0x12345 gives ES 0x1234 and offset 5. The segment fits
        // 16 bits only for buffers below 1 MiB.
        r.es = static_cast<u16>(buffer >> 4);
        // The DAC block call takes its table at ES:DX, the VBE calls at ES:DI.
        if (ax == 0x1012)
            r.edx = buffer & 15;
        else
            r.edi = buffer & 15;
    }
    realModeInterrupt(0x10);
    return r;
}

// Writes the register index to the first port and the value to the next; crtc works the same way.
void sequencer(u8 index, u8 value) {
    outPort(0x3C4, index);
    outPort(0x3C5, value);
}

void crtc(u8 index, u8 value) {
    outPort(0x3D4, index);
    outPort(0x3D5, value);
}

// True when any reported channel is wider than 8 bits or would reach past bit 32. queryVesaModes
// then replaces the layout with one it builds itself.
bool needsRebuild(const ChannelLayout& l) {
    const u8 sizes[3] = {l.redSize, l.greenSize, l.blueSize};
    const u8 shifts[3] = {l.redShift, l.greenShift, l.blueShift};
    for (int c = 0; c < 3; ++c)
        // A shift of 32 or more would shift a pixel word out of range.
        if (sizes[c] > 8 || sizes[c] + shifts[c] > 32 || shifts[c] >= 32) return true;
    return false;
}

}  // namespace

Monitor::Monitor(u32 frameFormat_, u32 requiredFlags_)
    : requiredFlags(requiredFlags_), frameFormat(frameFormat_) {
    // VGA records are offered before the VESA ones, so they take the lowest indices in modes.
    addVgaModes();
    queryVesaModes();
}

Monitor::~Monitor() {
    lines.clear();
    modes.clear();
}

void Monitor::addVgaModes() {
    // Height follows the flags: single scan keeps 400 or 480 lines, and without it rows are
    // doubled to 200 or 240. offer then drops 200 and 240, because Indexed8 needs at least 400.
    const u32 extra[4] = {0, modeSingleScan, modeSingleScan | modeTiming480, modeTiming480};
    const u16 heights[4] = {200, 400, 480, 240};
    for (int i = 0; i < 4; ++i) {
        ModeRecord r;
        r.width = 320;
        r.height = heights[i];
        r.bits = 8;
        r.bytesPerLine = 80;
        // The low 16 bits of modeFlags hold the BIOS mode number, which setMode reads back with &
        // 0xFFFF.
        r.modeFlags = 0x13 | modeVga | extra[i];
        r.format = Indexed8;
        r.linearAddress = kVgaWindowAddress;
        offer(r);
    }
}

void Monitor::queryVesaModes() {
    u16 selector = 0;
    // One 256-byte conventional-memory buffer serves the controller query and every mode query. It
    // is freed on each exit path.
    const u32 buffer = allocDosMemory(256, &selector);
    if (!buffer) return;
    // If the controller query fails, only the VGA records remain.
    if (videoBios(0x4F00, 0, 0, 0, buffer).ax() != kVbeOk) {
        freeDosMemory(selector);
        return;
    }
    const u8* info = static_cast<const u8*>(linearToPointer(buffer));
    // These are real-mode pointers stored as offset then segment, so each linear address is
    // segment * 16 + offset.
    vbeVersion = getLE16(info + 4);
    oemName = u32{getLE16(info + 8)} * 16 + getLE16(info + 6);
    const u32 listAddress = u32{getLE16(info + 16)} * 16 + getLE16(info + 14);
    // The list may lie inside the buffer the mode queries overwrite: copy it
    // first (and never past the first MiB).
    ULArray numbers;
    // The list ends at the 0xFFFF entry, or earlier at the end of conventional memory or at an
    // address with no pointer.
    for (u32 at = listAddress; at + 1 < VirtualPC::kConventionalBytes; at += 2) {
        const u8* p = static_cast<const u8*>(linearToPointer(at));
        if (!p) break;
        const u16 number = getLE16(p);
        if (number == 0xFFFF) break;
        numbers.append(number);
    }
    // numbers is indexed from 1 to count.
    for (u32 i = 1; i <= numbers.count; ++i) {
        if (videoBios(0x4F01, 0, static_cast<u16>(numbers[i]), 0, buffer).ax() != kVbeOk) continue;
        const u8* m = static_cast<const u8*>(linearToPointer(buffer));
        const u16 attributes = getLE16(m);
        // A mode is skipped unless both of the two low attribute bits are set.
        if ((attributes & 3) != 3) continue;
        ModeRecord r;
        // Attribute bit 7 marks a linear frame buffer, whose physical address is read at offset
        // 40.
        if (attributes & 0x80) {
            r.modeFlags |= modeLinear;
            r.linearAddress = getLE32(m + 40);
        }
        // Window A is preferred when its attribute byte has bit 2 set, otherwise window B. Its
        // segment times 16 gives the window address.
        if (m[2] & 4) {
            r.modeFlags |= modeWindowA;
            r.windowAddress = u32{getLE16(m + 8)} * 16;
        } else if (m[3] & 4) {
            r.modeFlags |= modeWindowB;
            r.windowAddress = u32{getLE16(m + 10)} * 16;
        }
        r.granularity = getLE16(m + 4);
        r.windowSize = getLE16(m + 6);
        // Without a granularity no bank can be addressed: no banked access.
        if (r.granularity == 0) r.modeFlags &= ~(modeWindowA | modeWindowB);
        const u8 bits = m[25];
        // Modes with no way to reach memory, or with fewer than 8 bits per pixel, are dropped.
        if (!(r.modeFlags & (modeLinear | modeWindowA | modeWindowB)) || bits < 8) continue;
        r.modeFlags |= numbers[i] & 0xFFFF;
        r.width = getLE16(m + 18);
        r.height = getLE16(m + 20);
        r.bits = bits;
        r.bytesPerLine = getLE16(m + 16);
        r.format = Indexed8;
        // Only a mode whose memory model byte is 6 gets a channel layout; every other mode stays
        // Indexed8.
        if (m[27] == 6) {
            r.layout = ChannelLayout{m[31], m[32], m[33], m[34], m[35], m[36]};
            if (needsRebuild(r.layout)) {
                // The rebuilt layout splits up to 24 bits into three channels, and a remainder of
                // 1 goes to green. Example: 16 bits gives 5/6/5 at shifts 0, 5, 11; 15 bits gives
                // 5/5/5; 32 bits gives 8/8/8 at 0, 8, 16.
                const u32 n = bits < 24 ? bits : 24;
                const u8 size = static_cast<u8>(n / 3);
                r.layout.redSize = size;
                r.layout.greenSize = static_cast<u8>(size + (n % 3 == 1 ? 1 : 0));
                r.layout.blueSize = size;
                r.layout.redShift = 0;
                r.layout.greenShift = r.layout.redSize;
                r.layout.blueShift = static_cast<u8>(r.layout.redSize + r.layout.greenSize);
            }
            r.format = formatFromLayout(bits, r.layout);
        }
        offer(r);
    }
    freeDosMemory(selector);
}

void Monitor::offer(ModeRecord& r) {
    if (r.format == Indexed8 && r.height < 400) return;  // two display rows per frame row
    // The tall-rows flag marked here is cleared again by setMode once the mode is set.
    if (r.height >= 400) r.modeFlags |= modeTallRows;
    const u32 bytesPerPixel = (u32{r.bits} + 7) / 8;
    // Row bytes must be a multiple of 16. Width 320 passes at 1 or 3 bytes per pixel (320 or 960
    // bytes), while width 360 at 1 byte is refused.
    if ((u32{r.width} * bytesPerPixel) % 16 != 0) return;
    // Every flag in requiredFlags must be present.
    if ((r.modeFlags & requiredFlags) != requiredFlags) return;
    modes.append(r);
}

u32 Monitor::score(const ModeRecord& m, ScreenPreference preference) {
    // 320x480 at 8 bits scores 8, whatever its format.
    if (m.width == 320 && m.height == 480 && m.bits == 8) return 8;
    if (m.width != 320 || m.height != 240) return 0;
    if (m.bits >= 24) return m.bits;  // whatever the format
    if (m.bits > 8 && m.format == Packed)
        return preference == ScreenPreference::HighColour ? m.bits + 256u : m.bits;
    return 0;
}

u32 Monitor::chooseMode(ScreenPreference preference) const {
    // best starts at 1, so modes scoring 0 are never chosen and 0 is returned when none qualify.
    // On equal scores the earlier index wins.
    u32 best = 1, chosen = 0;
    for (u32 i = 1; i <= modes.count; ++i) {
        const u32 s = score(modes[i], preference);
        if (s > best) {
            best = s;
            chosen = i;
        }
    }
    return chosen;
}

// The bank number goes in DX and the window chosen by setMode goes in BX.
void Monitor::switchBank(u32 bank) { videoBios(0x4F05, bankWindow, 0, static_cast<u16>(bank)); }

void Monitor::setMode(u32 index, u32 flags) {
    open();
    // fail leaves the Monitor marked with an error and not open.
    auto fail = [this] {
        setFlags(flagOpen, false);
        setFlags(flagError, true);
    };
    if (index < 1 || index > modes.count) {
        fail();
        return;
    }
    const ModeRecord record = modes[index];
    const u16 number = static_cast<u16>(record.modeFlags & 0xFFFF);
    line = 0;
    modeFlags = record.modeFlags;
    // All requested flags must be among the mode's own flags.
    if ((modeFlags & flags) != flags) {
        fail();
        return;
    }
    // When no access method was asked for, any the mode supports is allowed.
    if (!(flags & modeAccessBits)) flags |= record.modeFlags & modeAccessBits;
    if (flags & modeLinear) {
        // Maps bytesPerLine x height bytes. On success linear is the only access kept, and the
        // mode number is passed with 0x4000 added.
        const u32 mapped = mapPhysical(record.linearAddress, u32{record.bytesPerLine} * record.height);
        if (mapped) {
            frameBuffer = mapped;
            modeFlags = (modeFlags & ~modeAccessBits) | modeLinear;
            videoBios(0x4F02, static_cast<u16>(number | 0x4000));
        } else if (!(modeFlags & (modeWindowA | modeWindowB))) {
            fail();
            return;
        }
    }
    if (modeFlags & modeVga) {
        frameBuffer = record.linearAddress;
        programVga();
    }
    if (modeFlags & (modeWindowA | modeWindowB)) {
        // The banked path drops linear, uses window 0 for A or 1 for B, and builds the per-row
        // bank table that transferRow reads.
        modeFlags &= ~modeLinear;
        bankWindow = (modeFlags & modeWindowA) ? 0 : 1;
        videoBios(0x4F02, number);
        window = record.windowAddress;
        buildLines(record);
    }
    info.channels = record.layout;
    i32 frameHeight = record.height;
    // Indexed8 screens show each frame row on two display rows, so the frame height is halved: 480
    // gives 240.
    if (record.format == Indexed8) {
        buildTwoLinePalette();
        buildTwoLineTables();
        frameHeight /= 2;
    } else if (record.bits < 24 || record.format == Packed) {
        // Every Packed screen, of whatever depth, is presented through them.
        buildPackedTables(*this);
    }
    modeFlags &= ~modeTallRows;
    // screen describes the hardware mode, while info describes the frame in frameFormat at the
    // possibly halved height.
    setInfo(screen, Point(record.width, record.height), Point(0, 0), record.format, 256, -1);
    screen.bytesPerLine = record.bytesPerLine;
    screen.bitsPerPixel = static_cast<u8>(record.bits);
    screen.channels = record.layout;
    setInfo(info, Point(record.width, frameHeight), Point(0, 0), frameFormat, 256, -1);
    computeAspect(info);
    computeAspect(screen);
    clearScreen();
}

void Monitor::buildLines(const ModeRecord& r) {
    lines.clear();
    // windowSize is in KiB. step is the number of granularity units per window: a 64 KiB window
    // with 4 KiB granularity gives 16.
    const u32 windowBytes = u32{r.windowSize} * 1024;
    const u32 units = u32{r.width} * ((u32{r.bits} + 7) / 8) / 16;
    const u32 step = r.granularity ? r.windowSize / r.granularity : 0;
    u32 bank = 0, offset = 0;
    for (u32 row = 0; row < r.height; ++row) {
        LineRecord record{bank, 0, offset, units};
        offset += r.bytesPerLine;
        // Example: at 640 bytes per row with a 65536-byte window, row 102 starts at 65280. Adding
        // 640 gives 65920, so the next row starts at 384 in bank step. before = (640 - 384) / 16 =
        // 16 is below the 40 units, so row 102 splits after 256 bytes. An exact fit leaves before
        // = units and no split.
        if (offset >= windowBytes) {
            bank += step;
            offset -= windowBytes;
            // Signed: a row longer than the window leaves nothing before the end.
            const i64 before = (i64{r.bytesPerLine} - offset) / 16;
            if (before < units) {
                record.splitBank = bank;
                record.firstUnits = before > 0 ? static_cast<u32>(before) : 0;
            }
        }
        lines.append(record);
    }
}

void Monitor::programVga() {
    // BIOS mode 0x13 is set first, and its registers are then reprogrammed for the record's height
    // and timing.
    videoBios(0x0013);
    inPort(0x3DA);
    outPort(0x3C0, 0x00);
    sequencer(4, 0x06);
    sequencer(0, 0x01);
    outPort(0x3C2, (modeFlags & modeTiming480) ? 0xE3 : 0x63);
    sequencer(0, 0x03);
    outPort(0x3D4, 0x11);
    // Clears bit 7 of CRTC register 0x11 before the timing registers below are written.
    outPort(0x3D5, inPort(0x3D5) & 0x7F);
    crtc(0x09, (modeFlags & modeSingleScan) ? 0x40 : 0x41);
    crtc(0x14, 0x00);
    crtc(0x17, 0xE3);
    const u8 horizontal[6][2] = {{0x00, 0x5F}, {0x01, 0x4F}, {0x02, 0x50},
                                 {0x03, 0x82}, {0x04, 0x54}, {0x05, 0x80}};
    for (const auto& p : horizontal) crtc(p[0], p[1]);
    static const u8 timing480[7][2] = {{0x06, 0x0D}, {0x07, 0x3E}, {0x10, 0xEA}, {0x11, 0x8C},
                                       {0x12, 0xDF}, {0x15, 0xE7}, {0x16, 0x06}};
    static const u8 timing400[7][2] = {{0x06, 0xBF}, {0x07, 0x1F}, {0x10, 0x9C}, {0x11, 0x8E},
                                       {0x12, 0x8F}, {0x15, 0x96}, {0x16, 0xB9}};
    // modeTiming480 selects which of the two timing tables is written.
    for (const auto& p : (modeFlags & modeTiming480) ? timing480 : timing400) crtc(p[0], p[1]);
    // Row offset of 320 / 8 = 40.
    crtc(0x13, 320 / 8);
    inPort(0x3DA);
    outPort(0x3C0, 0x20);
}

void Monitor::clearScreen() {
    if (modeFlags & modeLinear) {
        // A negative screen height is treated as 0 rows.
        fillBytes(linearToPointer(frameBuffer), 0, u64{screen.bytesPerLine} * static_cast<u32>(screen.size.y > 0 ? screen.size.y : 0));
    } else if (modeFlags & (modeWindowA | modeWindowB)) {
        seekLine(0);
        // The zero row is bytesPerLine + 4 bytes. Seeking row 0 first lets each writeLine advance
        // line to the next row.
        u8* zero = static_cast<u8*>(allocBlock(u64{screen.bytesPerLine} + 4));
        std::memset(zero, 0, u64{screen.bytesPerLine} + 4);
        for (u32 row = 0; row < static_cast<u32>(screen.size.y > 0 ? screen.size.y : 0); ++row) writeLine(zero);
        freeBlock(zero);
    } else if (modeFlags & modeVga) {
        sequencer(2, 0x0F);
        // The whole 64 KiB VGA window is zeroed after sequencer register 2 is written.
        fillBytes(linearToPointer(kVgaWindowAddress), 0, 0x10000);
    }
}

void Monitor::setPalette(const ARGB* list) {
    Image::setPalette(list);
    // The DAC is loaded from the stored paletteList, not straight from `list`.
    loadDac(paletteList);
}

void Monitor::loadDac(const ARGB& palette) {
    // At most 256 entries are loaded; palette.data is indexed from 1.
    const u32 n = palette.count < 256 ? palette.count : 256;
    if (n == 0) return;
    u16 selector = 0;
    const u32 buffer = allocDosMemory(n * 3, &selector);
    if (!buffer) return;
    u8* p = static_cast<u8*>(linearToPointer(buffer));
    for (u32 i = 1; i <= n; ++i) {
        const u32 colour = palette.data[i];
        // 8-bit channels are divided by 4 to fit the DAC's 0..63 range, so 255 becomes 63.
        p[3 * (i - 1)] = static_cast<u8>(redOf(colour) / 4);
        p[3 * (i - 1) + 1] = static_cast<u8>(greenOf(colour) / 4);
        p[3 * (i - 1) + 2] = static_cast<u8>(blueOf(colour) / 4);
    }
    // Loads n entries starting at entry 0; videoBios places the buffer at ES:DX for this call.
    videoBios(0x1012, 0, static_cast<u16>(n), 0, buffer);
    freeDosMemory(selector);
}

void Monitor::seekLine(i32 row, bool) { line = row; }
// atEnd compares against the frame height in info, which for Indexed8 is half the screen height.
bool Monitor::atEnd() { return line >= info.size.y; }
i32 Monitor::currentLine() { return line; }

void Monitor::transferRow(u8* buffer, bool toScreen) {
    const u32 bpl = screen.bytesPerLine;
    // A null pointer from linearToPointer makes that part of the copy a no-op.
    auto move = [&](u8* screenBytes, u8* bufferBytes, u32 count) {
        if (!screenBytes) return;
        if (toScreen)
            std::memcpy(screenBytes, bufferBytes, count);
        else
            std::memcpy(bufferBytes, screenBytes, count);
    };
    if (modeFlags & modeLinear) {
        if (line >= 0 && line < screen.size.y)
            move(static_cast<u8*>(linearToPointer(frameBuffer + static_cast<u32>(line) * bpl)), buffer, bpl);
    } else if (modeFlags & (modeWindowA | modeWindowB)) {
        if (line >= 0 && static_cast<u32>(line) < lines.count) {
            // lines is indexed from 1, so row r uses entry r + 1.
            const LineRecord& r = lines[static_cast<u32>(line) + 1];
            // The byte count for the first bank is capped at the row length. When the row is
            // split, the rest is copied from the start of the split bank.
            u32 first = r.firstUnits * 16;
            if (first > bpl) first = bpl;
            switchBank(r.bank);
            move(static_cast<u8*>(linearToPointer(window + r.offset)), buffer, first);
            if (r.splitBank) {
                switchBank(r.splitBank);
                move(static_cast<u8*>(linearToPointer(window)), buffer + first, bpl - first);
            }
        }
    }
    // Register-programmed VGA modes have no row transfer.
    ++line;
}

void Monitor::readLine(void* buffer) { transferRow(static_cast<u8*>(buffer), false); }
void Monitor::writeLine(const void* buffer) {
    // The const_cast is there only because transferRow takes a single non-const pointer. With
    // toScreen true it only reads the buffer.
    transferRow(static_cast<u8*>(const_cast<void*>(buffer)), true);
}

void Monitor::release() {
    Image::release();
    // After the base release, text mode 0x0003 is restored. Clearing modeFlags makes
    // presentFunction return null from then on.
    videoBios(0x0003);
    modeFlags = 0;
    lines.clear();
}

PresentFunction Monitor::presentFunction() {
    // No mode set (or the change failed): nothing to present on.
    if (!(flags & flagOpen) || !(modeFlags & modeAccessBits)) return nullptr;
    return presentFunctionFor(screen.format, screen.bitsPerPixel, modeFlags);
}

namespace {
// Points at the caller's Monitor pointer and is read only at cleanup time, so it sees whatever
// Monitor (or null) that variable holds then.
Monitor* const* cleanupDisplay = nullptr;
void releaseDisplay() {
    if (cleanupDisplay && *cleanupDisplay) (*cleanupDisplay)->release();
}
}  // namespace

void addDisplayCleanup(Monitor* const* display) {
    cleanupDisplay = display;
    // Each call replaces the stored pointer and also passes releaseDisplay to addErrorCleanup
    // again.
    addErrorCleanup(releaseDisplay);
}

}  // namespace vela
