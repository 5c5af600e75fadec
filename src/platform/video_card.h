// The virtual video card: display memory, the VGA registers the system
// programs, the DAC, the VESA mode state, and the picture it shows.
//
// Contract: the video BIOS (video_bios.cpp) and the VGA ports change the
// card's state; picture() turns whatever the card shows (text: nothing;
// chained or unchained 8-bit VGA, VESA packed 8-bit through the DAC, direct
// colour of any layout) into 0x00RRGGBB pixels. Reading port 3DAh alternates
// between display and retrace; each start of a retrace is handed to the
// host, which shows the picture there.
#pragma once

#include <array>
#include <vector>

#include "platform/card_profiles.h"
#include "std/_def.h"

namespace vela {

class Host;

// What the card shows: width × height pixels 0x00RRGGBB, row 0 first.
struct Picture {
    u32 width = 0;
    u32 height = 0;
    std::vector<u32> pixels;
    // An 8-bit picture of 400 or more rows: the shape of the two-line scheme,
    // which a line filter may blend pair by pair.
    bool pairedLines = false;
    u32 at(u32 x, u32 y) const { return pixels[u64{y} * width + x]; }
};

enum class CardMode { Text, Vga, Vesa };

class VideoCard {
public:
    static constexpr u32 kPlaneBytes = 0x10000;

    VideoCard(const CardProfile& profile, Host* host);

    // --- the BIOS side ---
    void setTextMode();
    void setMode13h();
    // False when the mode is unknown or the frame buffer was asked of a mode
    // without one.
    bool setVesaMode(u16 number, bool linear, bool keepMemory);
    // Bank of window 0 (A) or 1 (B), in granularity units.
    void setBank(u32 window, u32 bank);
    u32 bank(u32 window) const { return bank_[window & 1]; }
    void loadDac(u32 first, const u8* rgb6, u32 count);
    const ModeSpec* findMode(u16 number) const;

    // --- the memory side ---
    // A pointer for an offset in the 64 KB VGA window, through the current
    // bank or plane; valid up to the end of the window.
    u8* windowPointer(u32 offset);
    // The linear frame buffer (whole display memory).
    u8* frameBuffer() { return memory_.data(); }
    u32 memoryBytes() const { return memoryBytes_; }

    // --- the port side ---
    u8 in(u16 port);
    void out(u16 port, u8 value);

    // --- what is shown ---
    CardMode mode() const { return mode_; }
    bool graphics() const { return mode_ != CardMode::Text; }
    const ModeSpec* vesaMode() const { return vesa_; }
    bool linearEnabled() const { return linear_; }
    // Vertical refresh of the current mode in Hz.
    double refreshRate() const;
    Picture picture();
    // Retraces started since the card was made (each one a shown picture).
    u64 retraces() const { return retraces_; }
    // Bank switches made since the card was made.
    u64 bankSwitches() const { return bankSwitches_; }
    void setHost(Host* host) { host_ = host; }

    // Registers, for tests and the picture.
    u8 sequencer(u32 index) const { return seq_[index & 7]; }
    u8 crtc(u32 index) const { return crtc_[index & 0x1F]; }
    u8 miscOutput() const { return misc_; }
    bool screenEnabled() const { return screenOn_; }
    std::array<u8, 3> dac(u32 index) const { return dac_[index & 0xFF]; }

private:
    void clearMemory();
    void defaultPalette();
    // A pointer handed out while several planes were enabled writes the
    // first of them; at the next port access or picture the card copies that
    // plane to the other enabled ones. That is the VGA's broadcast write for
    // whole-window fills, the only kind the display makes.
    void settleBroadcast();
    u32 dacColour(u32 index) const;
    void pictureVga(Picture& out);
    void pictureVesa(Picture& out);

    const CardProfile& profile_;
    Host* host_;
    u32 memoryBytes_;
    std::vector<u8> memory_;
    CardMode mode_ = CardMode::Text;
    const ModeSpec* vesa_ = nullptr;
    bool linear_ = false;
    u32 bank_[2] = {0, 0};

    u8 seqIndex_ = 0;
    u8 seq_[8] = {};
    u8 crtcIndex_ = 0;
    u8 crtc_[32] = {};
    u8 misc_ = 0x67;
    bool attrAddressPhase_ = true;
    bool screenOn_ = true;
    u8 dacWriteIndex_ = 0;
    u8 dacComponent_ = 0;
    std::array<std::array<u8, 3>, 256> dac_{};

    bool inRetrace_ = false;
    u64 retraces_ = 0;
    u64 bankSwitches_ = 0;

    // Broadcast write bookkeeping.
    bool broadcastPending_ = false;
    u32 broadcastPlane_ = 0;
    u8 broadcastMask_ = 0;
};

}  // namespace vela
