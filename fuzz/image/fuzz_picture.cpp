// Fuzz target: picture loading by content (RAW and GIF) from arbitrary bytes,
// into the formats the show asks for, and back out as a RAW picture.
// Built as a libFuzzer target in the fuzzing build and, in every build, into
// the replay test that runs the seed corpus.
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// Pictures of up to 256K pixels are decoded; larger ones (legal up to
// 16384 x 16384) would only spend the fuzzer's time on memory traffic.
constexpr u64 kMaxFuzzPixels = u64{1} << 18;

// Width times height of the picture as its header states it, found by the
// same block walk the GIF decoder does; 0 when there is none.
u64 statedPixels(const uint8_t* data, size_t size) {
    if (size >= 14 && std::memcmp(data, "mhwanh", 6) == 0)
        return u64((data[8] << 8) | data[9]) * u64((data[10] << 8) | data[11]);
    if (size < 13 || std::memcmp(data, "GIF", 3) != 0) return 0;
    size_t at = 13;
    if (data[10] & 0x80) at += 3 * (2u << (data[10] & 7));
    while (at < size) {
        const uint8_t introducer = data[at++];
        if (introducer == 0x2C) {
            if (at + 8 > size) return 0;
            return u64(data[at + 4] | (data[at + 5] << 8)) * u64(data[at + 6] | (data[at + 7] << 8));
        }
        if (introducer != 0x21 || at >= size) return 0;
        const uint8_t label = data[at++];
        if (label == 0xF9) at += 5;
        else if (label == 0x01) at += 13;
        else if (label == 0xFF) at += 12;
        else if (label != 0xFE) continue;
        while (at < size && data[at] != 0) at += data[at] + 1u;
        ++at;
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 24) || statedPixels(data, size) > kMaxFuzzPixels) return 0;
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
