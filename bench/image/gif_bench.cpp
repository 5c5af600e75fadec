// GIF decoding speed: our decoder against giflib on the same large files,
// decoded from memory into an 8-bit pixel block. Pixels per second are
// reported as items; compare the pairs BM_Vela/... and BM_Giflib/....
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <cstring>
#include <vector>

#include "gif_fixtures.h"
#include "image/gif.h"

namespace {

using namespace vela;
using namespace vela::fixtures;

// One benchmark input: its label, the GIF bytes, and the pixel count (width times height) that
// turns iterations into pixels per second. For 1600x1200 that is 1,920,000.
struct Sample {
    const char* name;
    Bytes file;
    int pixels;
};

// Smooth pictures give long strings, noisy ones short strings; the
// interlaced one crosses a row end with most strings.
const std::vector<Sample>& samples() {
    // A function-local static is built on the first call only, so encoding with giflib happens
    // outside every timed loop. The order of the add calls fixes the index that state.range(0)
    // selects, 0 to 3.
    static const std::vector<Sample> all = [] {
        std::vector<Sample> s;
        auto add = [&](const char* name, int w, int h, u32 colours, u32 seed, bool interlaced) {
            GiflibFrame frame;
            frame.width = w;
            frame.height = h;
            // Seed 0 picks a fixed pattern instead of makePixels. Each index is (x/9 + y/13 +
            // ((x*y)>>14)) % colours; for x=18, y=26 that is 2 + 2 + (468>>14 = 0) = 4.
            if (seed == 0) {
                // Bands and gradients without noise.
                frame.pixels.resize(static_cast<size_t>(w) * h);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        frame.pixels[static_cast<size_t>(y) * w + x] =
                            static_cast<u8>((x / 9 + y / 13 + ((x * y) >> 14)) % colours);
            } else {
                frame.pixels = makePixels(static_cast<u32>(w), static_cast<u32>(h), colours, seed);
            }
            frame.interlaced = interlaced;
            // The palette has 256 entries even for the 16-colour sample. The pixel count is an
            // int; the largest sample, 2048*2048 = 4,194,304, fits in it.
            s.push_back({name, encodeWithGiflib(w, h, makePalette(256, seed), {}, {frame}), w * h});
        };
        add("smooth 1600x1200", 1600, 1200, 256, 0, false);
        add("noisy 1600x1200", 1600, 1200, 256, 1, false);
        add("interlaced 1600x1200", 1600, 1200, 256, 1, true);
        add("16 colours 2048x2048", 2048, 2048, 16, 3, false);
        return s;
    }();
    return all;
}

void BM_Vela(benchmark::State& state) {
    // The range argument indexes samples(), so it must stay below its four entries.
    const Sample& sample = samples()[static_cast<size_t>(state.range(0))];
    state.SetLabel(sample.name);
    // The stream and image are made once; each iteration rewinds to offset 0 so the whole file is
    // decoded again into the reused image.
    ByteStream stream(sample.file);
    MemImage image;
    for (auto _ : state) {
        stream.seek(0, 0);
        decodeGif(stream, &image);
        // Touching the first pixel keeps the decode from being optimised away.
        benchmark::DoNotOptimize(image.pixels[0]);
    }
    // Items are pixels, and bytes are the compressed file size, both per iteration.
    state.SetItemsProcessed(state.iterations() * sample.pixels);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(sample.file.size()));
}

// The first image through giflib's line interface, into a reused block.
bool giflibDecode(const Bytes& file, std::vector<GifPixelType>& pixels) {
    // Records are walked until the first image descriptor; extensions are drained block by block.
    // The result is true only when an image was read.
    GiflibMemoryReader reader{&file};
    int error = 0;
    GifFileType* gif = openWithGiflib(reader, &error);
    if (gif == nullptr) return false;
    bool done = false;
    GifRecordType type;
    while (!done && DGifGetRecordType(gif, &type) == GIF_OK && type != TERMINATE_RECORD_TYPE) {
        if (type == EXTENSION_RECORD_TYPE) {
            int code;
            GifByteType* block;
            DGifGetExtension(gif, &code, &block);
            while (block != nullptr) DGifGetExtensionNext(gif, &block);
        } else if (type == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif) != GIF_OK) break;
            const int w = gif->Image.Width, h = gif->Image.Height;
            pixels.resize(static_cast<size_t>(w) * h);
            if (gif->Image.Interlace) {
                // The four interlace passes hold rows 0,8,16…, then 4,12…, then 2,6,10…, then
                // every odd row. Each line goes to offset y*w, so the block ends in display order.
                // For h=1200 the passes give 150+150+300+600 = 1200 rows.
                const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
                for (int pass = 0; pass < 4; ++pass)
                    for (int y = start[pass]; y < h; y += step[pass])
                        DGifGetLine(gif, pixels.data() + static_cast<size_t>(y) * w, w);
            } else {
                // A non-interlaced image is read in one call covering all w*h pixels.
                DGifGetLine(gif, pixels.data(), w * h);
            }
            done = true;
        }
    }
    // The handle is closed whether or not an image was found.
    DGifCloseFile(gif, &error);
    return done;
}

void BM_Giflib(benchmark::State& state) {
    const Sample& sample = samples()[static_cast<size_t>(state.range(0))];
    state.SetLabel(sample.name);
    // Reused across iterations, so after the first resize to the same size no new allocation is
    // made.
    std::vector<GifPixelType> pixels;
    for (auto _ : state) {
        if (!giflibDecode(sample.file, pixels)) state.SkipWithError("giflib failed");
        benchmark::DoNotOptimize(pixels[0]);
    }
    state.SetItemsProcessed(state.iterations() * sample.pixels);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(sample.file.size()));
}

// DenseRange(0, 3) runs each decoder once per sample index, so the BM_Vela and BM_Giflib rows pair
// up by label.
BENCHMARK(BM_Vela)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Giflib)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
