// The virtual PC: memory, DOS blocks, mapping, ports and the current machine.
#include "platform/virtual_pc.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host.h"
#include "platform/keyboard.h"
#include "platform/signals.h"
#include "platform/video_bios.h"
#include "platform/video_card.h"

namespace vela {

namespace {

// DOS blocks are handed out between 64 KB and the VGA window.
constexpr u32 kDosFirstSegment = 0x1000;
// Exclusive bound: segment 0xA000 times 16 is 0xA0000, the start of the VGA window, so a block may
// end exactly at the window but never overlap it.
constexpr u32 kDosEndSegment = 0xA000;

// The machine that every free host-service function below acts on; it may be an installed machine
// that this file does not own.
VirtualPC* currentPC = nullptr;
VirtualPC* ownedPC = nullptr;  // the one made from the environment

// Registered with atexit. It clears currentPC only when the owned machine is still current, so an
// installed machine stays untouched.
void destroyOwned() {
    if (currentPC == ownedPC) currentPC = nullptr;
    delete ownedPC;
    ownedPC = nullptr;
}

}  // namespace

void platformFailure(const std::string& message) {
    // The terminal is restored and stdout flushed first, so the message follows any earlier output
    // on a usable terminal.
    restoreTerminal();
    std::fflush(stdout);
    std::fprintf(stderr, "vela: %s\n", message.c_str());
    std::fflush(stderr);
    std::exit(255);
}

VirtualPC::VirtualPC(const CardProfile& profile, std::unique_ptr<Host> host)
    : profile_(profile), memory_(kConventionalBytes + 0x10000, 0), host_(std::move(host)) {
    // The card is built in the body, once host_ has been moved in, so it receives the host's raw
    // pointer.
    card_ = std::make_unique<VideoCard>(profile_, host_.get());
}

VirtualPC::~VirtualPC() {
    // The host may hold a window: back to text first so it closes cleanly.
    if (card_->graphics()) card_->setTextMode();
    // The card is detached before host_ is destroyed, so it never holds a pointer to a deleted
    // host.
    card_->setHost(nullptr);
    host_.reset();
    if (currentPC == this) currentPC = nullptr;
}

VirtualPC& VirtualPC::current() {
    if (currentPC) return *currentPC;
    const char* name = std::getenv("VELA_ADAPTER");
    // An unset or empty VELA_ADAPTER selects the "vbe2" profile.
    const CardProfile* profile = findProfile(name && *name ? name : "vbe2");
    if (!profile)
        platformFailure(std::string("unknown VELA_ADAPTER \"") + name +
                        "\"; known adapters: " + knownProfileNames());
    // Before the host starts SDL: signals end the show as Esc does.
    installStopHandlers();
    ownedPC = new VirtualPC(*profile, createHostFromEnvironment());
    currentPC = ownedPC;
    std::atexit(destroyOwned);
    return *currentPC;
}

VirtualPC* VirtualPC::install(VirtualPC* pc) {
    VirtualPC* previous = currentPC;
    currentPC = pc;
    return previous;
}

bool VirtualPC::exists() { return currentPC != nullptr; }

void VirtualPC::interrupt(u32 number) {
    // Only the low byte is compared, so 0x110 also reaches the video BIOS; every other number is
    // ignored and leaves the registers unchanged.
    if ((number & 0xFF) == 0x10) videoBiosInterrupt(*this);
}

u32 VirtualPC::allocDos(u32 size, u16* selector) {
    // Computed in 64 bits so a size near 4 GiB cannot wrap: size 100 gives 7 paragraphs. Size 0
    // and anything above 0xFFFF paragraphs are refused with 0.
    const u64 paragraphs = (u64{size} + 15) / 16;
    if (paragraphs == 0 || paragraphs > 0xFFFF) return 0;
    // First fit between the blocks, which are kept in address order.
    u32 segment = kDosFirstSegment;
    size_t at = 0;
    // Trace: blocks at 0x1000 and 0x1020, each 0x10 paragraphs, and a request for 0x10. The first
    // block does not leave room before it, so segment moves to 0x1010. Since 0x1010 + 0x10 <=
    // 0x1020, the loop stops with at = 1, and the new block fills the gap.
    for (; at < dosBlocks_.size(); ++at) {
        if (segment + paragraphs <= dosBlocks_[at].segment) break;
        segment = dosBlocks_[at].segment + dosBlocks_[at].paragraphs;
    }
    if (segment + paragraphs > kDosEndSegment) return 0;
    const u16 sel = nextSelector_;
    // Selectors step by 8. When the counter wraps past 0xFFF8 it becomes 0 and is set back to
    // 0x0100.
    nextSelector_ = static_cast<u16>(nextSelector_ + 8);
    if (nextSelector_ < 0x0100) nextSelector_ = 0x0100;
    // Inserting at `at` keeps dosBlocks_ in address order, which the first-fit loop relies on.
    dosBlocks_.insert(dosBlocks_.begin() + static_cast<long>(at),
                      DosBlock{sel, segment, static_cast<u32>(paragraphs)});
    if (selector) *selector = sel;
    return segment * 16;
}

// Only the first block with this selector is removed; an unknown selector is ignored.
void VirtualPC::freeDos(u16 selector) {
    for (size_t i = 0; i < dosBlocks_.size(); ++i)
        if (dosBlocks_[i].selector == selector) {
            dosBlocks_.erase(dosBlocks_.begin() + static_cast<long>(i));
            return;
        }
}

u32 VirtualPC::dosBytesInUse() const {
    u32 total = 0;
    for (const DosBlock& b : dosBlocks_) total += b.paragraphs * 16;
    return total;
}

// Only ranges lying wholly inside the card's memory at profile_.lfbAddress are accepted; the sums
// are 64-bit so an end near 4 GiB cannot wrap. Success sets lfbMapped_, which pointer() requires
// before it resolves frame-buffer addresses.
u32 VirtualPC::map(u32 physical, u32 size) {
    const u32 base = profile_.lfbAddress;
    if (profile_.mapFails || base == 0 || size == 0) return 0;
    if (physical < base || u64{physical} + size > u64{base} + card_->memoryBytes()) return 0;
    lfbMapped_ = true;
    return physical;  // mapped one to one
}

void* VirtualPC::pointer(u32 linear) {
    // The window test comes before the conventional test because the window lies inside the first
    // MiB; the pointer depends on the card's bank or plane at the time of the call.
    if (linear >= kVgaWindow && linear < kVgaWindowEnd) return card_->windowPointer(linear - kVgaWindow);
    if (linear < kConventionalBytes) return memory_.data() + linear;
    const u32 base = profile_.lfbAddress;
    if (lfbMapped_ && base && linear >= base && u64{linear} < u64{base} + card_->memoryBytes())
        return card_->frameBuffer() + (linear - base);
    return nullptr;
}

// Each of these functions goes through current(), so the first call of any of them creates the
// machine from the environment.
RealModeRegs& realModeRegs() { return VirtualPC::current().regs; }
void clearRealModeRegs() { std::memset(&VirtualPC::current().regs, 0, sizeof(RealModeRegs)); }
void realModeInterrupt(u32 number) { VirtualPC::current().interrupt(number); }
u32 allocDosMemory(u32 size, u16* selector) { return VirtualPC::current().allocDos(size, selector); }
void freeDosMemory(u16 selector) { VirtualPC::current().freeDos(selector); }
u32 mapPhysical(u32 physical, u32 size) { return VirtualPC::current().map(physical, size); }
void* linearToPointer(u32 linear) { return VirtualPC::current().pointer(linear); }
u8 inPort(u16 port) {
    // Every retrace wait passes here, the fade's frames too.
    if (port == 0x3DA) endIfStoppedTwice();
    return VirtualPC::current().card().in(port);
}
void outPort(u16 port, u8 value) { VirtualPC::current().card().out(port, value); }

}  // namespace vela
