// The virtual PC: the host services the display code calls as it would
// under a DOS extender, answered by a small simulated machine.
//
// Contract:
// - One linear 32-bit address space: conventional memory (the first MiB,
//   DOS memory blocks inside it), the VGA window at 0xA0000 (resolved
//   through the card's current bank or plane at the moment linearToPointer
//   is called, so callers convert after every bank switch or plane
//   selection), and the linear frame buffer once mapPhysical has mapped it.
// - The real-mode register block is shared: fill it, call, read it, before
//   the next call is prepared. Only interrupt 10h (the video BIOS) answers.
// - VGA ports go to the card; reading 3DAh is where the host shows the
//   finished picture (the vertical retrace).
// - One machine is current. The first use creates it from the environment
//   (VELA_ADAPTER, VELA_HOST); tests install their own.
#pragma once

#include <memory>
#include <vector>

#include "platform/card_profiles.h"
#include "platform/host.h"
#include "std/_def.h"

namespace vela {

// The DPMI real-mode call structure, 52 bytes: the block is cleared as 13
// double words, so it has room for all of them.
struct RealModeRegs {
    u32 edi, esi, ebp, reserved, ebx, edx, ecx, eax;
    u16 flags, es, ds, fs, gs, ip, cs, sp, ss;
    u16 padding;

    u16 ax() const { return static_cast<u16>(eax); }
    u16 bx() const { return static_cast<u16>(ebx); }
    u16 cx() const { return static_cast<u16>(ecx); }
    u16 dx() const { return static_cast<u16>(edx); }
    u16 di() const { return static_cast<u16>(edi); }
    void setAX(u16 v) { eax = (eax & 0xFFFF0000u) | v; }
};
static_assert(sizeof(RealModeRegs) == 52, "the register block is 13 double words");

// Host services, on the current machine.
RealModeRegs& realModeRegs();
void clearRealModeRegs();
void realModeInterrupt(u32 number);
// (size + 15) / 16 paragraphs below 1 MiB; the linear address, 0 on failure.
u32 allocDosMemory(u32 size, u16* selector);
void freeDosMemory(u16 selector);
// The linear address of a physical region (the frame buffer), 0 if refused.
u32 mapPhysical(u32 physical, u32 size);
// A host pointer for a linear address; nullptr for unmapped addresses.
void* linearToPointer(u32 linear);
u8 inPort(u16 port);
void outPort(u16 port, u8 value);

class Host;
class VideoCard;

class VirtualPC {
public:
    static constexpr u32 kConventionalBytes = 0x100000;
    static constexpr u32 kVgaWindow = 0xA0000;
    static constexpr u32 kVgaWindowEnd = 0xB0000;
    static constexpr u32 kRomSegment = 0xC000;  // where the video BIOS keeps its texts

    // A machine with this card, shown by this host (nullptr: no host, as in
    // most tests: retraces are counted, nothing is shown).
    VirtualPC(const CardProfile& profile, std::unique_ptr<Host> host);
    ~VirtualPC();
    VirtualPC(const VirtualPC&) = delete;
    VirtualPC& operator=(const VirtualPC&) = delete;

    // The current machine; created from the environment on first use (an
    // unknown VELA_ADAPTER or VELA_HOST ends the program with a message).
    static VirtualPC& current();
    // Makes `pc` current (nullptr: the next use creates one from the
    // environment); returns the machine that was current.
    static VirtualPC* install(VirtualPC* pc);
    // Whether a machine exists (the fatal path must not create one).
    static bool exists();

    VideoCard& card() { return *card_; }
    Host* host() { return host_.get(); }
    const CardProfile& profile() const { return profile_; }
    RealModeRegs regs{};

    void interrupt(u32 number);
    u32 allocDos(u32 size, u16* selector);
    void freeDos(u16 selector);
    u32 map(u32 physical, u32 size);
    void* pointer(u32 linear);
    u8* conventional() { return memory_.data(); }
    // Bytes of DOS memory in use (tests check that buffers are given back).
    u32 dosBytesInUse() const;

private:
    struct DosBlock {
        u16 selector;
        u32 segment;
        u32 paragraphs;
    };
    CardProfile profile_;
    std::vector<u8> memory_;
    std::unique_ptr<VideoCard> card_;
    std::unique_ptr<Host> host_;
    std::vector<DosBlock> dosBlocks_;
    u16 nextSelector_ = 0x0100;
    bool lfbMapped_ = false;
};

// Prints "vela: <message>" on standard error and ends the program with 255:
// for host settings that cannot be honoured.
[[noreturn]] void platformFailure(const std::string& message);

}  // namespace vela
