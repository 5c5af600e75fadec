// Speed of the compositing routines on the show's image sizes, in pixels per
// second, for the reference versions and every instruction set the machine
// has, beside a plain memcpy of the same bytes.
//
//   bench_effects --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
//
// report.py turns the JSON output into a table with the ratios to memcpy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "effects/blend.h"

namespace vela {
namespace {

// Creates a w × h image of the given format and fills every byte of its pixel data with the low 8
// bits of mt19937 output. A fixed seed gives the same contents on every run.
std::unique_ptr<MemImage> randomImage(i32 w, i32 h, u32 format, u32 seed) {
    auto image = std::make_unique<MemImage>();
    image->create(Point(w, h), format, 0, nullptr, -1);
    std::mt19937 rng(seed);
    for (u64 i = 0; i < image->pixelBytes(); ++i) image->pixels[i] = static_cast<u8>(rng());
    return image;
}

// Builds 256 colours fading from the given one towards black. Entry i is each channel times (255 −
// i) >> 8, so red 255 gives 254 at i = 0, 127 at i = 127 and 0 at i = 255.
std::unique_ptr<ARGB> gradient(u32 red, u32 green, u32 blue) {
    auto list = std::make_unique<ARGB>();
    for (u32 i = 0; i < 256; ++i)
        list->append(makeColour((red * (255 - i)) >> 8, (green * (255 - i)) >> 8, (blue * (255 - i)) >> 8));
    return list;
}

// Each routine gets two images made from different seeds (A and B). The 320 × 512 pair serves the
// mosaic cases, and the two gradients are the colour lists the mask routines take.
struct Images {
    std::unique_ptr<MemImage> colourA = randomImage(320, 240, Bgrx32, 1);
    std::unique_ptr<MemImage> colourB = randomImage(320, 240, Bgrx32, 2);
    std::unique_ptr<MemImage> greyA = randomImage(320, 240, Grey8, 3);
    std::unique_ptr<MemImage> greyB = randomImage(320, 240, Grey8, 4);
    std::unique_ptr<MemImage> tallA = randomImage(320, 512, Bgrx32, 5);
    std::unique_ptr<MemImage> tallB = randomImage(320, 512, Bgrx32, 6);
    std::unique_ptr<ARGB> warm = gradient(255, 245, 190);
    std::unique_ptr<ARGB> white = gradient(255, 255, 255);
};

Images& images() {
    // Built once on first call. registerAll calls it before any benchmark runs, so filling the
    // images is never timed, and the lambdas' reference to it stays valid for the whole program.
    static Images instance;
    return instance;
}

void run(benchmark::State& state, SimdLevel simd, u64 pixels, const std::function<void()>& routine) {
    // use_simd_level returns the level actually in force. When the machine lacks the requested
    // level, the entry is skipped rather than timing a fallback. The level is set each time an
    // entry runs, so entries at different levels do not disturb one another.
    if (use_simd_level(simd) != simd) {
        state.SkipWithError("instruction set not available");
        return;
    }
    for (auto _ : state) {
        routine();
        benchmark::ClobberMemory();
    }
    // Items are pixels, so the report reads as pixels per second. For example, a 320 × 240 case
    // run for 1,000 iterations counts 76,800,000.
    state.SetItemsProcessed(static_cast<i64>(state.iterations() * pixels));
}

// The baseline copies the same number of bytes as the routine's image, filled with constant bytes.
// DoNotOptimize and ClobberMemory keep the copy from being removed. Both pixels and bytes are
// reported, so a ratio can be taken against each routine.
void memcpyBench(benchmark::State& state, u64 bytes, u64 pixels) {
    std::vector<u8> from(bytes, 1), to(bytes, 0);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<i64>(state.iterations() * pixels));
    state.SetBytesProcessed(static_cast<i64>(state.iterations() * bytes));
}

void registerAll() {
    Images& im = images();
    // frame is 76,800 pixels and tall is 163,840. The memcpy sizes are these counts times 4 for
    // Bgrx32 and times 1 for Grey8.
    const u64 frame = 320 * 240, tall = 320 * 512;
    benchmark::RegisterBenchmark("memcpy/Bgrx32_320x240", memcpyBench, frame * 4, frame);
    benchmark::RegisterBenchmark("memcpy/Grey8_320x240", memcpyBench, frame, frame);
    benchmark::RegisterBenchmark("memcpy/Bgrx32_320x512", memcpyBench, tall * 4, tall);

    struct Case {
        std::string name;
        u64 pixels;
        std::function<void()> routine;
    };
    // Each case pairs its routine with the pixel count used for items per second. The lambdas
    // capture im, the static images, by reference.
    const Case cases[] = {
        {"copy_clipped", frame, [&im] { copy_clipped(*im.colourA, *im.colourB); }},
        {"copy_direct", frame, [&im] { copy_direct(*im.colourA, *im.colourB); }},
        {"copy_grey", frame, [&im] { copy_grey(*im.greyA, *im.greyB); }},
        {"blend_onto", frame, [&im] { blend_onto(*im.colourA, *im.colourB, 128); }},
        {"fade_to_colour", frame, [&im] { fade_to_colour(*im.colourA, *im.colourB, 100, 0xFFFFFF); }},
        {"mask_shade", frame, [&im] { mask_shade(*im.greyA, *im.colourB, *im.white); }},
        {"mask_add", frame, [&im] { mask_add(*im.greyA, *im.colourB, *im.warm); }},
        {"grey_sub", frame, [&im] { grey_sub(*im.greyA, *im.greyB); }},
        {"grey_sub_above", frame, [&im] { grey_sub_above(*im.greyA, *im.greyB, 100); }},
        {"grey_add", frame, [&im] { grey_add(*im.greyA, *im.greyB); }},
        {"blur_grey", frame, [&im] { blur_grey(*im.greyA, *im.greyB); }},
        {"mosaic_grey/n2", frame, [&im] { mosaic_grey(*im.greyA, *im.greyB, 2, 40); }},
        {"mosaic_grey/n3", frame, [&im] { mosaic_grey(*im.greyA, *im.greyB, 3, 0); }},
        {"mosaic/n2_320x512", tall, [&im] { mosaic(*im.tallA, *im.tallB, 2); }},
        {"mosaic/n3_320x512", tall, [&im] { mosaic(*im.tallA, *im.tallB, 3); }},
        {"mosaic/n8_320x512", tall, [&im] { mosaic(*im.tallA, *im.tallB, 8); }},
        {"mosaic/n61_320x512", tall, [&im] { mosaic(*im.tallA, *im.tallB, 61); }},
        {"mosaic_fade/n2_320x512", tall, [&im] { mosaic_fade(*im.tallA, *im.tallB, 2, 100, 0xFFFFFF); }},
        {"mosaic_fade/n8_320x512", tall, [&im] { mosaic_fade(*im.tallA, *im.tallB, 8, 100, 0xFFFFFF); }},
        {"mosaic_fade/n61_320x512", tall, [&im] { mosaic_fade(*im.tallA, *im.tallB, 61, 100, 0xFFFFFF); }},
    };
    // Registers every case at each of the three levels, named case/level. run skips the levels
    // this machine lacks.
    for (const Case& c : cases)
        for (SimdLevel simd : {SimdLevel::Scalar, SimdLevel::Sse2, SimdLevel::Avx2})
            benchmark::RegisterBenchmark((c.name + "/" + simd_level_name(simd)).c_str(), run, simd, c.pixels, c.routine);
}

}  // namespace
}  // namespace vela

int main(int argc, char** argv) {
    // The blend tables are built before registration, and so before any routine runs.
    vela::build_blend_tables();
    vela::registerAll();
    benchmark::Initialize(&argc, argv);
    // Exits with 1 when arguments remain that Google Benchmark did not recognise.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
