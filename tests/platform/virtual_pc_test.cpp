// The virtual PC: register block, DOS memory, the address space, the video
// BIOS answers and the card's ports and picture.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/video_card.h"
#include "platform/virtual_pc.h"

namespace vela {
namespace {

// Installs a VirtualPC built from one profile as the current machine for a test's scope and puts
// the previous one back on destruction; the free functions below (registers, DOS memory, address
// mapping, ports) act on whichever machine is installed, so each test holds one.
struct Machine {
    VirtualPC pc;
    VirtualPC* previous;
    explicit Machine(const CardProfile& profile) : pc(profile, nullptr) { previous = VirtualPC::install(&pc); }
    ~Machine() { VirtualPC::install(previous); }
};

const CardProfile& named(const char* name) { return *findProfile(name); }

TEST(Registers, BlockIsThirteenDoubleWordsAndClearsWhole) {
    Machine m(named("vbe2"));
    RealModeRegs& r = realModeRegs();
    // Every byte is set to 0xFF first so that any byte clearRealModeRegs leaves alone still reads
    // nonzero below.
    std::memset(&r, 0xFF, sizeof r);
    clearRealModeRegs();
    const u8* bytes = reinterpret_cast<const u8*>(&r);
    // 52 bytes are the thirteen 4-byte double words of the block.
    for (u32 i = 0; i < 52; ++i) EXPECT_EQ(bytes[i], 0) << i;
    // eax at 28 sits after seven double words; flags at 32 is a 16-bit word, so es follows at 34,
    // and ss at 48 is the last word.
    EXPECT_EQ(offsetof(RealModeRegs, eax), 28u);
    EXPECT_EQ(offsetof(RealModeRegs, flags), 32u);
    EXPECT_EQ(offsetof(RealModeRegs, es), 34u);
    EXPECT_EQ(offsetof(RealModeRegs, ss), 48u);
}

TEST(DosMemory, ParagraphsBelowOneMegabyte) {
    Machine m(named("vbe2"));
    u16 a = 0, b = 0, c = 0;
    // The request is in bytes and rounds up to whole 16-byte paragraphs: 1 byte takes one
    // paragraph, and the returned linear address is paragraph-aligned.
    const u32 one = allocDosMemory(1, &a);
    ASSERT_NE(one, 0u);
    EXPECT_EQ(one % 16, 0u);
    EXPECT_EQ(m.pc.dosBytesInUse(), 16u);  // one paragraph
    // 17 bytes round up to two paragraphs (32 bytes), placed right after the first block, so 16 +
    // 32 = 48 bytes are in use.
    const u32 two = allocDosMemory(17, &b);
    EXPECT_EQ(two, one + 16);
    EXPECT_EQ(m.pc.dosBytesInUse(), 48u);
    EXPECT_NE(a, b);
    freeDosMemory(a);
    // The freed paragraph is found again by a block that fits it.
    EXPECT_EQ(allocDosMemory(16, &c), one);
    freeDosMemory(b);
    freeDosMemory(c);
    EXPECT_EQ(m.pc.dosBytesInUse(), 0u);
    // Both a zero-byte request and a full megabyte fail with 0 rather than returning a block.
    EXPECT_EQ(allocDosMemory(0, &a), 0u);
    EXPECT_EQ(allocDosMemory(0x100000, &a), 0u);
    // More than conventional memory holds, in pieces.
    u32 got = 0;
    // Twenty blocks of 0xFFF0 bytes come to about 1.25 MB, more than fits below one megabyte, so
    // at least one request must fail.
    for (int i = 0; i < 20; ++i)
        if (allocDosMemory(0xFFF0, &a)) ++got;
    EXPECT_LT(got, 20u);
    freeDosMemory(0x7777);  // unknown: ignored
}

TEST(AddressSpace, ConventionalWindowAndFrameBuffer) {
    Machine m(named("vbe2"));
    // Linear addresses below one megabyte map straight onto the conventional memory buffer.
    EXPECT_EQ(linearToPointer(0x1234), m.pc.conventional() + 0x1234);
    // The frame buffer only after mapping, and only inside the card.
    EXPECT_EQ(linearToPointer(0xE0000000u), nullptr);
    // A base outside the card's frame buffer is refused, as is the right base with a size larger
    // than the card's memory.
    EXPECT_EQ(mapPhysical(0xD0000000u, 4096), 0u);
    EXPECT_EQ(mapPhysical(0xE0000000u, 64 * 1024 * 1024), 0u);
    // 320 × 240 × 4 = 307200 bytes fits inside the card, so the mapping succeeds and returns the
    // same linear address.
    EXPECT_EQ(mapPhysical(0xE0000000u, 320 * 240 * 4), 0xE0000000u);
    EXPECT_EQ(linearToPointer(0xE0000010u), m.pc.card().frameBuffer() + 16);

    // The window follows the bank.
    clearRealModeRegs();
    realModeRegs().eax = 0x4F02;
    realModeRegs().ebx = 0x133;  // 320 × 200 × 24, banked
    realModeInterrupt(0x10);
    // 0x004F in AX is the VESA success code, checked here before the bank calls depend on the mode
    // being set.
    ASSERT_EQ(realModeRegs().ax(), 0x004F);
    EXPECT_EQ(linearToPointer(0xA0010), m.pc.card().frameBuffer() + 16);
    clearRealModeRegs();
    realModeRegs().eax = 0x4F05;
    // Function 4F05 with BH = 0 sets the window to bank 2 (DX); with 64 KB banks, A0010 then lands
    // at 2 × 65536 + 16 in card memory.
    realModeRegs().edx = 2;
    realModeInterrupt(0x10);
    EXPECT_EQ(linearToPointer(0xA0010), m.pc.card().frameBuffer() + 2 * 65536 + 16);
    clearRealModeRegs();
    realModeRegs().eax = 0x4F05;
    realModeRegs().ebx = 0x0100;  // read back
    realModeInterrupt(0x10);
    EXPECT_EQ(realModeRegs().dx(), 2);
}

TEST(AddressSpace, RefusedMapping) {
    Machine m(named("vbe2-nomap"));
    EXPECT_EQ(mapPhysical(0xE0000000u, 4096), 0u);
}

TEST(VideoBios, ControllerAndModeInformation) {
    Machine m(named("vbe2"));
    u16 selector;
    const u32 buffer = allocDosMemory(256, &selector);
    clearRealModeRegs();
    realModeRegs().eax = 0x4F00;
    // The buffer is paragraph-aligned, so ES = buffer >> 4 with a zero offset addresses it
    // exactly.
    realModeRegs().es = static_cast<u16>(buffer >> 4);
    realModeInterrupt(0x10);
    ASSERT_EQ(realModeRegs().ax(), 0x004F);
    const u8* info = static_cast<const u8*>(linearToPointer(buffer));
    EXPECT_EQ(std::memcmp(info, "VESA", 4), 0);
    EXPECT_EQ(getLE16(info + 4), 0x0200);
    // This BIOS keeps its mode list inside the caller's buffer.
    const u32 list = getLE16(info + 16) * 16u + getLE16(info + 14);
    EXPECT_EQ(list, buffer + 34);
    EXPECT_EQ(getLE16(info + 34), 0x100);

    clearRealModeRegs();
    realModeRegs().eax = 0x4F01;
    realModeRegs().ecx = 0x137;  // 320 × 240 × 16
    realModeRegs().es = static_cast<u16>(buffer >> 4);
    realModeInterrupt(0x10);
    ASSERT_EQ(realModeRegs().ax(), 0x004F);
    const u8* mode = static_cast<const u8*>(linearToPointer(buffer));
    // Bits 0, 1 and 7 of the attributes must all be set: supported, extended information present,
    // linear frame buffer available.
    EXPECT_EQ(getLE16(mode) & 0x83, 0x83);
    EXPECT_EQ(mode[2], 0x07);
    EXPECT_EQ(getLE16(mode + 4), 64);
    EXPECT_EQ(getLE16(mode + 8), 0xA000);
    // 640 bytes per scan line is 320 pixels × 2 bytes at 16 bits.
    EXPECT_EQ(getLE16(mode + 16), 640);
    EXPECT_EQ(getLE16(mode + 18), 320);
    EXPECT_EQ(getLE16(mode + 20), 240);
    EXPECT_EQ(mode[25], 16);
    // Memory model 6 is direct colour; red is 5 bits at position 11, the top of a 5:6:5 pixel.
    EXPECT_EQ(mode[27], 6);
    EXPECT_EQ(mode[31], 5);
    EXPECT_EQ(mode[32], 11);
    EXPECT_EQ(getLE32(mode + 40), 0xE0000000u);

    clearRealModeRegs();
    realModeRegs().eax = 0x4F01;
    // 0x1FF is not among the card's modes, so the call must not report success.
    realModeRegs().ecx = 0x1FF;
    realModeRegs().es = static_cast<u16>(buffer >> 4);
    realModeInterrupt(0x10);
    EXPECT_NE(realModeRegs().ax(), 0x004F);
    freeDosMemory(selector);
}

TEST(VideoBios, NoVesaLeavesAxAndBankedCardsRefuseTheFrameBuffer) {
    {
        // The plain VGA profile answers no VESA call, so AX keeps the 0x4F00 that was put in.
        Machine m(named("vga"));
        clearRealModeRegs();
        realModeRegs().eax = 0x4F00;
        realModeRegs().es = 0x2000;
        realModeInterrupt(0x10);
        EXPECT_EQ(realModeRegs().ax(), 0x4F00);
    }
    {
        Machine m(named("vbe12"));
        clearRealModeRegs();
        realModeRegs().eax = 0x4F02;
        // Bit 14 (0x4000) asks for the linear frame buffer; the vbe12 card fails the call with
        // 0x014F and stays out of graphics.
        realModeRegs().ebx = 0x4000 | 0x153;
        realModeInterrupt(0x10);
        EXPECT_EQ(realModeRegs().ax(), 0x014F);
        EXPECT_FALSE(m.pc.card().graphics());
    }
}

TEST(VideoBios, TextModeThirteenAndTheDac) {
    Machine m(named("vga"));
    VideoCard& card = m.pc.card();
    clearRealModeRegs();
    realModeRegs().eax = 0x0013;
    realModeInterrupt(0x10);
    EXPECT_EQ(card.mode(), CardMode::Vga);
    const Picture p = card.picture();
    EXPECT_EQ(p.width, 320u);
    EXPECT_EQ(p.height, 200u);

    u16 selector;
    const u32 table = allocDosMemory(6, &selector);
    u8* t = static_cast<u8*>(linearToPointer(table));
    const u8 values[6] = {63, 0, 0, 1, 2, 3};
    std::memcpy(t, values, 6);
    clearRealModeRegs();
    // Function 1012h loads a block of DAC entries: BX is the first entry, CX the count, ES:DX a
    // table of R, G, B triples.
    realModeRegs().eax = 0x1012;
    realModeRegs().ebx = 10;
    realModeRegs().ecx = 2;
    realModeRegs().es = static_cast<u16>(table >> 4);
    // The table's offset within its segment; ES holds the rest of the address.
    realModeRegs().edx = table & 15;
    realModeInterrupt(0x10);
    EXPECT_EQ(card.dac(10), (std::array<u8, 3>{63, 0, 0}));
    EXPECT_EQ(card.dac(11), (std::array<u8, 3>{1, 2, 3}));
    freeDosMemory(selector);

    // Chained 13h: the byte at offset x is pixel x.
    static_cast<u8*>(linearToPointer(0xA0000))[5] = 10;
    // DAC entry 10 is (63, 0, 0) in 6-bit values; 63 expands to full red, 0xFF0000.
    EXPECT_EQ(card.picture().at(5, 0), 0xFF0000u);

    clearRealModeRegs();
    realModeRegs().eax = 0x0003;
    realModeInterrupt(0x10);
    EXPECT_EQ(card.mode(), CardMode::Text);
    EXPECT_EQ(card.picture().width, 0u);
}

TEST(VgaPorts, PlanesBroadcastAndCrtcLock) {
    Machine m(named("vga"));
    VideoCard& card = m.pc.card();
    clearRealModeRegs();
    realModeRegs().eax = 0x0013;
    realModeInterrupt(0x10);
    // Sequencer register 4 (memory mode) written with 0x06 clears chain-4, so each plane is
    // addressed on its own.
    outPort(0x3C4, 4);
    outPort(0x3C5, 0x06);  // unchained
    // One plane at a time.
    for (u32 plane = 0; plane < 4; ++plane) {
        // Sequencer register 2 is the map mask: only the planes whose bits are set take the write.
        outPort(0x3C4, 2);
        outPort(0x3C5, static_cast<u8>(1u << plane));
        static_cast<u8*>(linearToPointer(0xA0000))[0] = static_cast<u8>(plane + 1);
    }
    const u8* memory = card.frameBuffer();
    // Planes lie kPlaneBytes apart in card memory, so byte 0 of plane p is at p × kPlaneBytes.
    for (u32 plane = 0; plane < 4; ++plane) EXPECT_EQ(memory[plane * VideoCard::kPlaneBytes], plane + 1);
    // All four: one write reaches every plane.
    outPort(0x3C4, 2);
    outPort(0x3C5, 0x0F);
    std::memset(linearToPointer(0xA0000), 7, 0x10000);
    inPort(0x3DA);
    for (u32 plane = 0; plane < 4; ++plane) EXPECT_EQ(memory[plane * VideoCard::kPlaneBytes], 7);
    // Registers 0 to 7 stay locked while bit 7 of 11h is set.
    outPort(0x3D4, 0x06);
    // While bit 7 of CRTC register 11h is set, this write is dropped and register 6 keeps 0xBF.
    outPort(0x3D5, 0x0D);
    EXPECT_EQ(card.crtc(0x06), 0xBF);
    outPort(0x3D4, 0x11);
    // 0x0E clears bit 7 of 11h, which unlocks registers 0 to 7 for the next write.
    outPort(0x3D5, 0x0E);
    outPort(0x3D4, 0x06);
    outPort(0x3D5, 0x0D);
    EXPECT_EQ(card.crtc(0x06), 0x0D);
    // Screen off and on through the attribute controller.
    inPort(0x3DA);
    outPort(0x3C0, 0x00);
    EXPECT_FALSE(card.screenEnabled());
    inPort(0x3DA);
    outPort(0x3C0, 0x20);
    EXPECT_TRUE(card.screenEnabled());
}

TEST(VgaPorts, RetraceAlternatesAndCountsEachStart) {
    Machine m(named("vga"));
    VideoCard& card = m.pc.card();
    const u64 before = card.retraces();
    // The wait of a present: until clear, then until set.
    for (int frame = 0; frame < 3; ++frame) {
        while (inPort(0x3DA) & 8) {
        }
        while (!(inPort(0x3DA) & 8)) {
        }
    }
    // Three waits count three retrace starts, and one more is allowed depending on the retrace
    // state at the first read.
    EXPECT_LE(card.retraces() - before, 4u);
    EXPECT_GE(card.retraces() - before, 3u);
}

TEST(Profiles, BuiltinsAreNamedAndUnknownNamesListThem) {
    EXPECT_EQ(builtinProfiles().front().name, "vbe2");
    for (const char* name : {"vbe2", "vbe12", "vbe12-4k", "vga", "odd", "deep", "vbe2-nomap", "lfbonly-nomap"})
        EXPECT_NE(findProfile(name), nullptr) << name;
    EXPECT_EQ(findProfile("s3"), nullptr);
    // Names are joined with ", " in the order of the built-in list.
    EXPECT_EQ(knownProfileNames(), "vbe2, vbe12, vbe12-4k, vga, odd, deep, vbe2-nomap, lfbonly-nomap");
    // With no machine installed, current() builds one from VELA_ADAPTER, and an unknown name ends
    // the process with 255 and the list of known adapters.
    EXPECT_EXIT(
        {
            setenv("VELA_ADAPTER", "s3", 1);
            setenv("VELA_HOST", "headless", 1);
            VirtualPC::install(nullptr);
            VirtualPC::current();
        },
        ::testing::ExitedWithCode(255),
        "vela: unknown VELA_ADAPTER \"s3\"; known adapters: vbe2, vbe12, vbe12-4k, vga, odd, deep, vbe2-nomap, "
        "lfbonly-nomap");
}

}  // namespace
}  // namespace vela
