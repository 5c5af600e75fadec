// Time of one presentation of a 320 × 240 frame on each screen format and
// access method, on a virtual PC without a host (retraces cost nothing), and
// of the card turning its display memory into the host's picture.
#include <benchmark/benchmark.h>

#include "display/monitor.h"
#include "display/present.h"
#include "platform/video_card.h"
#include "platform/virtual_pc.h"

namespace vela {
namespace {

CardProfile card(bool banked) {
    CardProfile p;
    p.name = banked ? "banked" : "linear";
    // The two profiles differ only in name and in lfbAddress, which the banked one sets to 0.
    if (banked) p.lfbAddress = 0;
    // Five 320-wide modes, each looked up by its BIOS number: 0x120 to 0x123 have 240 rows with
    // 32, 32 (direct, fields given), 24 and 16 bits, and 0x124 has 480 rows with 8 bits.
    p.modes = {standardMode(0x120, 320, 240, 32), directMode(0x121, 320, 240, 32, {8, 8}, {8, 16}, {8, 24}),
               standardMode(0x122, 320, 240, 24), standardMode(0x123, 320, 240, 16),
               standardMode(0x124, 320, 480, 8)};
    return p;
}

// mode: 0 VGA planar, else the BIOS number of the card's mode.
void present(benchmark::State& state, bool banked, u16 number) {
    // The PC is installed for the inner block only. The block ends before the previous PC is put
    // back, so the Monitor and frame are destroyed while this PC is still installed.
    VirtualPC pc(card(banked), nullptr);
    VirtualPC* previous = VirtualPC::install(&pc);
    {
        Monitor display(Bgrx32, 0);
        u32 index = 0;
        // Modes are numbered from 1. index stays 0 when nothing matches, and the last match wins.
        // Number 0 picks the entry whose low 16 flag bits are 0x13 and whose height is 480.
        for (u32 i = 1; i <= display.modes.count; ++i) {
            const u32 n = display.modes[i].modeFlags & 0xFFFF;
            if ((number == 0 && n == 0x13 && display.modes[i].height == 480) || (number != 0 && n == number))
                index = i;
        }
        display.setMode(index, 0);
        MemImage frame;
        frame.createLike(display);
        // Fills the frame with a value derived from each pixel's index, writing 4 bytes per pixel,
        // so the picture is not uniform.
        for (u64 i = 0; i < u64{frame.width()} * frame.height(); ++i)
            reinterpret_cast<u32*>(frame.pixels)[i] = static_cast<u32>(i * 2654435761u);
        // The present function is fetched once, outside the timed loop, so each iteration measures
        // only the presentation of one frame.
        const PresentFunction fn = display.presentFunction();
        for (auto _ : state) {
            fn(display, frame);
            benchmark::ClobberMemory();
        }
        // Counts 76,800 pixels per iteration whatever the mode, so items per second compare
        // directly across formats.
        state.SetItemsProcessed(state.iterations() * 320 * 240);
    }
    VirtualPC::install(previous);
}

void picture(benchmark::State& state, u16 number) {
    VirtualPC pc(card(false), nullptr);
    VirtualPC* previous = VirtualPC::install(&pc);
    {
        Monitor display(Bgrx32, 0);
        // Uses the same match as present, but calls setMode on every matching entry, and only the
        // linear card is used.
        for (u32 i = 1; i <= display.modes.count; ++i) {
            const u32 n = display.modes[i].modeFlags & 0xFFFF;
            if ((number == 0 && n == 0x13 && display.modes[i].height == 480) || (number != 0 && n == number))
                display.setMode(i, 0);
        }
        // Times the card building the host's picture from its display memory for the mode just
        // set.
        for (auto _ : state) benchmark::DoNotOptimize(pc.card().picture());
    }
    VirtualPC::install(previous);
}

BENCHMARK_CAPTURE(present, planar_two_line, false, 0);
BENCHMARK_CAPTURE(present, linear_two_line, false, 0x124);
BENCHMARK_CAPTURE(present, banked_two_line, true, 0x124);
BENCHMARK_CAPTURE(present, linear_packed16, false, 0x123);
BENCHMARK_CAPTURE(present, banked_packed16, true, 0x123);
BENCHMARK_CAPTURE(present, linear_bgr24, false, 0x122);
BENCHMARK_CAPTURE(present, banked_bgr24, true, 0x122);
BENCHMARK_CAPTURE(present, linear_copy32, false, 0x120);
BENCHMARK_CAPTURE(present, banked_copy32, true, 0x120);
BENCHMARK_CAPTURE(present, linear_xrgb32, false, 0x121);
BENCHMARK_CAPTURE(picture, planar_two_line, 0);
BENCHMARK_CAPTURE(picture, packed16, 0x123);
BENCHMARK_CAPTURE(picture, bgrx32, 0x120);

}  // namespace
}  // namespace vela

BENCHMARK_MAIN();
