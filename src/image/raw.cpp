// RAW pictures: the header codec and the stream image.
#include "image/raw.h"

#include <algorithm>
#include <cstring>

namespace vela {

namespace {
constexpr char kMagic[] = "mhwanh";
inline u16 getBE16(const u8* p) { return static_cast<u16>((p[0] << 8) | p[1]); }
inline void putBE16(u8* p, u32 v) {
    p[0] = static_cast<u8>(v >> 8);
    p[1] = static_cast<u8>(v);
}
}  // namespace

bool RawCodec::isValid() { return std::memcmp(header, kMagic, 7) == 0; }

i32 RawCodec::readHeader(Stream& stream, ImageInfo& info) {
    // Cleared first so that, after a short read, isValid and the fields see zeros rather than the
    // previous header.
    std::memset(header, 0, sizeof header);
    stream.seek(0, 0);
    const u32 got = stream.read(header, kRawHeaderSize);
    if (stream.failed()) return stream.errorCode;
    // isValid compares seven bytes against the six magic letters and their terminating zero, so
    // header byte 6 must be 0; writeHeader puts it there as the high byte of version 4.
    if (!isValid() || got < kRawHeaderSize) return errInvalidFormat;
    const i32 width = getBE16(header + 8), height = getBE16(header + 10);
    const u32 colours = getBE16(header + 12);
    if (width > kMaxPictureSide || height > kMaxPictureSide || colours > kRawMaxColours)
        return errInvalidFormat;
    info.size = Point(width, height);
    info.colours = colours;
    // Colours 0 means red, green, blue pixels; any other count means one index byte per pixel.
    info.format = colours ? Indexed8 : Rgb24;
    info.bitsPerPixel = colours ? 8 : 24;
    info.origin = Point(0, 0);
    info.tag = -1;
    recompute(info);
    return 0;
}

i32 RawCodec::writeHeader(Stream& stream, ImageInfo& info) {
    // Any format but Indexed8, a 32-bit image for instance, is stored as Rgb24 and recomputed so
    // the image's rows match what the file holds.
    recompute(info);
    if (info.format != Indexed8) {
        info.format = Rgb24;
        recompute(info);
    }
    // Sizes that the 16-bit fields cannot hold would write a header that
    // describes another picture.
    if (info.size.x < 0 || info.size.y < 0 || info.size.x > kMaxPictureSide ||
        info.size.y > kMaxPictureSide || info.colours > kRawMaxColours)
        return errInvalidFormat;
    std::memset(header, 0, sizeof header);
    std::memcpy(header, kMagic, 6);
    putBE16(header + 6, 4);
    putBE16(header + 8, static_cast<u32>(info.size.x));
    putBE16(header + 10, static_cast<u32>(info.size.y));
    putBE16(header + 12, info.colours);
    stream.seek(0, 0);
    stream.write(header, kRawHeaderSize);
    return stream.failed() ? stream.errorCode : 0;
}

void SImage_RAW::seekLine(i32 row, bool force) {
    // Rows start after the header and the palette: with 16 colours at 32 + 3 × 16 = 80, with
    // colours 0 at 32. It is taken from info on every seek.
    dataOffset = static_cast<i32>(kRawHeaderSize + 3 * std::min(info.colours, kRawMaxColours));
    SImage_Direct::seekLine(row, force);
}

void SImage_RAW::loadPalette() {
    // A direct picture has no palette to read, so the image's palette is cleared instead.
    if (!isIndexed()) {
        setPalette(nullptr);
        return;
    }
    // readHeader already refuses more than 256 colours; the clamp keeps the fixed buffer from
    // being overrun whatever info holds.
    const u32 colours = std::min(info.colours, kRawMaxColours);
    u8 bytes[3 * kRawMaxColours] = {};
    stream->seek(kRawHeaderSize, 0);
    const u32 got = stream->read(bytes, 3 * colours);
    // A short palette still gives its entries (the missing ones black).
    if (stream->failed() || got < 3 * colours) error(errRead);
    paletteList.resize(colours);
    for (u32 i = 0; i < colours; ++i)
        paletteList[i + 1] = makeColour(bytes[3 * i], bytes[3 * i + 1], bytes[3 * i + 2]);
}

void SImage_RAW::finishWrite() {
    if (!isIndexed()) return;
    const u32 colours = std::min(info.colours, kRawMaxColours);
    u8 bytes[3 * kRawMaxColours] = {};
    for (u32 i = 0; i < colours && i < paletteList.count; ++i) {
        const u32 c = paletteList[i + 1];
        bytes[3 * i] = static_cast<u8>(redOf(c));
        bytes[3 * i + 1] = static_cast<u8>(greenOf(c));
        bytes[3 * i + 2] = static_cast<u8>(blueOf(c));
    }
    stream->seek(kRawHeaderSize, 0);
    // The palette goes to its place right after the header even though it is written last, after
    // the rows.
    const u32 put = stream->write(bytes, 3 * colours);
    if (stream->failed() || put < 3 * colours) error(errWrite);
    // The palette write moved the stream; a forced seek to the current row puts it back where row
    // writing stopped.
    seekLine(line, true);
}

}  // namespace vela
