// Fuzz target: picture loading by content (RAW and GIF) from arbitrary bytes,
// into the formats the show asks for, and back out as a RAW picture.
// Built as a libFuzzer target in the fuzzing build and, in every build, into
// the replay test that runs the seed corpus.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "image/convert.h"
#include "image/picture.h"
#include "image/raw.h"

namespace {

using namespace vela;

// A read-only memory stream over the input, as a picture file opened for reading.
std::unique_ptr<MemStream> streamOver(const uint8_t* data, size_t size) {
    auto stream = std::make_unique<MemStream>(16384);
    stream->open("", Stream::modeRead | Stream::modeWrite);
    if (size) stream->write(data, static_cast<u32>(size));
    stream->seek(0, 0);
    stream->mode = Stream::modeRead;
    return stream;
}

// Pictures of up to 4 million pixels are converted; larger ones (legal up
// to 16384 x 16384) would only spend the fuzzer's time on memory traffic.
constexpr u64 kMaxFuzzPixels = u64{1} << 22;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 24)) return 0;
    {
        auto stream = streamOver(data, size);
        std::unique_ptr<Image> picture(openPicture(*stream));
        if (picture == nullptr) return 0;
        picture->open();
        const u64 pixels = u64{picture->width()} * picture->height();
        if (picture->isIndexed()) picture->palette();
        picture->release();
        if (pixels > kMaxFuzzPixels) return 0;
    }
    for (u32 format : {u32{Bgrx32}, u32{InvGrey8}}) {
        auto stream = streamOver(data, size);
        MemImage out;
        if (!loadPicture(*stream, out, format, 0)) return 0;
        if (format != Bgrx32) continue;
        // And out again as a true-colour RAW picture, then back.
        MemStream written(16384);
        written.open("", Stream::modeRead | Stream::modeWrite);
        {
            SImage_RAW raw(&written);
            out.copyTo(raw);
            raw.release();
        }
        written.seek(0, 0);
        MemImage back;
        loadPicture(written, back, Bgrx32, 0);
    }
    return 0;
}
