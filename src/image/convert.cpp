// Pixel-format conversion.
#include "image/convert.h"

#include <cstring>

namespace vela {

namespace {
inline u32 readPixel(const u8* p, u32 bytes) {
    switch (bytes) {
        case 1: return p[0];
        case 2: return getLE16(p);
        case 3: return u32{p[0]} | (u32{p[1]} << 8) | (u32{p[2]} << 16);
        case 4: return getLE32(p);
        default: return 0;
    }
}
inline void writePixel(u8* p, u32 value, u32 bytes) {
    for (u32 i = 0; i < bytes && i < 4; ++i) p[i] = static_cast<u8>(value >> (8 * i));
}
}  // namespace

void convertLine(u8* out, const u8* in, Image& destination, Image& source) {
    const u32 width = source.width();
    const u32 inBytes = bytesPerPixel(source.info);
    const UnpackFunction unpack = source.unpackFunction();
    if (unpack == nullptr || destination.info.format == Indexed8) return;
    switch (destination.info.format) {
        case Bgrx32:
            for (u32 x = 0; x < width; ++x, in += inBytes, out += 4)
                putLE32(out, unpack(source, readPixel(in, inBytes)));
            return;
        case Grey8:
            for (u32 x = 0; x < width; ++x, in += inBytes)
                *out++ = static_cast<u8>(greyLevel(unpack(source, readPixel(in, inBytes))));
            return;
        case InvGrey8:
            for (u32 x = 0; x < width; ++x, in += inBytes)
                *out++ = static_cast<u8>(255 - greyLevel(unpack(source, readPixel(in, inBytes))));
            return;
        default: break;
    }
    const PackFunction pack = destination.packFunction();
    if (pack == nullptr) return;
    const u32 outBytes = bytesPerPixel(destination.info);
    for (u32 x = 0; x < width; ++x, in += inBytes, out += outBytes)
        writePixel(out, pack(destination, unpack(source, readPixel(in, inBytes))), outBytes);
}

Image* convertImage(Image& source, u32 format, u32 colours, Image* destination) {
    if (destination == nullptr) destination = new MemImage;
    // An indexed stream image reads its palette on first use: before the
    // rows, so that reading it cannot move the stream under them.
    if (source.isIndexed()) source.palette();
    source.seekLine(0);
    destination->create(source.info.size, format, colours, nullptr, source.info.tag);
    const u64 inBytes = source.info.bytesPerLine;
    const u64 outBytes = destination->info.bytesPerLine;
    // Zeroed, so a row that fails to read converts as black, not as noise.
    u8* buffer = static_cast<u8*>(allocBlock(inBytes + outBytes + 16));
    std::memset(buffer, 0, inBytes + outBytes + 16);
    u8* out = buffer + inBytes + 4;
    // A source that stops advancing cannot keep the loop going past its height.
    for (u32 rows = 0; rows < source.height() && !source.atEnd(); ++rows) {
        source.readLine(buffer);
        convertLine(out, buffer, *destination, source);
        destination->writeLine(out);
    }
    freeBlock(buffer);
    return destination;
}

}  // namespace vela
