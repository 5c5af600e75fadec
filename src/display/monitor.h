// The display: one Monitor, an Image whose own description (info) is the
// frame it shows and whose `screen` is the mode's description.
//
// Contract: construction lists the usable modes (four register-programmed
// VGA modes, then every VESA mode the BIOS reports that can show a frame of
// frameFormat); chooseMode scores them for one of the two programs; setMode
// switches the card, maps or windows display memory, prepares the
// presentation and clears the screen (a failure leaves flagOpen clear and
// flagError set, never ends the program); presentFunction hands out the
// routine that copies a frame to the screen; release returns to text mode.
// All hardware access goes through the virtual PC's host services.
#pragma once

#include "image/image.h"

namespace vela {

// One usable mode.
struct ModeRecord {
    u16 width = 0;
    u16 height = 0;
    u16 bits = 0;
    u16 bytesPerLine = 0;
    u32 modeFlags = 0;  // bits 0-15 the BIOS mode number, 16 and up the flags below
    u32 format = Indexed8;
    u32 linearAddress = 0;
    u32 windowAddress = 0;
    u16 granularity = 0;  // KB
    u16 windowSize = 0;   // KB
    ChannelLayout layout;
};

// Mode flag bits.
inline constexpr u32 modeVga = 0x00010000;          // register-programmed, planar
inline constexpr u32 modeLinear = 0x00020000;       // linear frame buffer
inline constexpr u32 modeWindowA = 0x00040000;      // bank window A writable
inline constexpr u32 modeWindowB = 0x00080000;      // bank window B writable
inline constexpr u32 modeSingleScan = 0x00200000;   // one scan line per row
inline constexpr u32 modeTiming480 = 0x00400000;    // 480-line timing
inline constexpr u32 modeTallRows = 0x01000000;     // 400 rows or more (cleared by setMode)
inline constexpr u32 modeAccessBits = 0x000F0000;

// One display row in banked access.
struct LineRecord {
    u32 bank = 0;
    u32 splitBank = 0;   // 0: the row does not cross the window's end
    u32 offset = 0;      // row start inside the window
    u32 firstUnits = 0;  // 16-byte units before the window's end (the whole row if none)
};

// A list of records numbered from 1, grown like the four-byte arrays.
template <typename T>
class RecordList {
public:
    u32 count = 0;
    T* data = nullptr;

    RecordList() = default;
    RecordList(const RecordList&) = delete;
    RecordList& operator=(const RecordList&) = delete;
    ~RecordList() { freeBlock(data); }

    void append(const T& record) {
        if (arrayCapacity(count) < u64{count} + 3)
            data = static_cast<T*>(reallocBlock(data, arrayCapacity(u64{count} + 1) * sizeof(T)));
        data[++count] = record;
    }
    void clear() {
        freeBlock(data);
        data = nullptr;
        count = 0;
    }
    T& operator[](u32 position) { return data[position]; }
    const T& operator[](u32 position) const { return data[position]; }
};

// Which screens a program prefers when several fit.
enum class ScreenPreference {
    HighColour,  // vela: 16- and 15-bit first
    TrueColour,  // vela_tc: 32- and 24-bit first
};

class Monitor : public Image {
public:
    ImageInfo screen;
    RecordList<ModeRecord> modes;
    u32 vbeVersion = 0;
    u32 oemName = 0;  // linear address of the BIOS's manufacturer string
    u32 modeFlags = 0;
    RecordList<LineRecord> lines;
    u32 window = 0;
    u32 frameBuffer = 0;
    i32 line = 0;
    u8 bankWindow = 0;
    u32 requiredFlags = 0;
    u32 frameFormat = Bgrx32;

    Monitor(u32 frameFormat, u32 requiredFlags);
    ~Monitor() override;

    PresentFunction presentFunction() override;
    u32 kind() override { return 2; }
    void setPalette(const ARGB* list) override;
    void seekLine(i32 row, bool force = false) override;
    bool atEnd() override;
    i32 currentLine() override;
    void readLine(void* buffer) override;
    void writeLine(const void* buffer) override;
    void release() override;

    // slot 23: switch to mode `index` (from 1) with the mode flags `flags`.
    virtual void setMode(u32 index, u32 flags);
    // slot 24
    virtual void clearScreen();

    // The list filter (public for tests that offer their own records).
    void offer(ModeRecord& record);
    // Score of a mode for a program; 0 never chosen.
    static u32 score(const ModeRecord& mode, ScreenPreference preference);
    // Index (from 1) of the best mode for the program, 0 when none scores.
    u32 chooseMode(ScreenPreference preference) const;

    // Bank switch through the video BIOS.
    void switchBank(u32 bank);
    // Loads n = min(length, 256) colours into the DAC, each component ÷ 4.
    static void loadDac(const ARGB& palette);

private:
    void addVgaModes();
    void queryVesaModes();
    void buildLines(const ModeRecord& record);
    void programVga();
    // Moves one display row through its line record (write or read).
    void transferRow(u8* buffer, bool toScreen);
};

// Registers the cleanup that returns to text mode on a fatal error: when
// *display (the driver's global) holds a display, its release runs before
// the message is printed.
void addDisplayCleanup(Monitor* const* display);

}  // namespace vela
