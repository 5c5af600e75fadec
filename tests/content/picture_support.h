// Decoding pictures in the content tests: with the show's own loader (as
// indices and palette, the way velaimg reads them) and with giflib.
#pragma once

#include <gif_lib.h>

#include <cstring>
#include <memory>
#include <vector>

#include "content/gif_writer.h"
#include "image/picture.h"
#include "stream/stream.h"

namespace vela {

// Empty width when the bytes hold no picture the loader reads.
inline IndexedPicture decodeWithLoader(const std::vector<u8>& bytes) {
    // The bytes are copied into a memory stream opened for both reading and writing, and
    // openPicture chooses the format. An unrecognised picture, or one that does not open as
    // indexed, returns with width 0.
    IndexedPicture out;
    MemStream stream;
    stream.open("", Stream::modeRead | Stream::modeWrite);
    if (!bytes.empty()) stream.write(bytes.data(), static_cast<u32>(bytes.size()));
    // Writing leaves the position at the end, so the stream is rewound before the picture is
    // opened.
    stream.seek(0, 0);
    std::unique_ptr<Image> picture(openPicture(stream));
    if (!picture) return out;
    picture->open();
    if (!picture->isOpen() || !picture->isIndexed()) return out;
    MemImage image;
    ARGB palette;
    palette.assign(picture->palette());
    // The pixels and palette are copied out before the picture is released.
    image.copyFrom(*picture);
    picture->release();
    out.width = static_cast<u32>(image.width());
    out.height = static_cast<u32>(image.height());
    for (u32 y = 0; y < out.height; ++y) out.pixels.insert(out.pixels.end(), image.row(y), image.row(y) + out.width);
    // The loop reads palette slots 1 through count and drops the top byte, leaving only RGB.
    for (u32 i = 1; i <= palette.count; ++i) out.palette.push_back(palette.data[i] & 0xFFFFFF);
    return out;
}

// giflib reads through a callback that serves bytes from the vector, and reader.at marks how far
// it has got.
inline IndexedPicture decodeWithGiflib(const std::vector<u8>& bytes) {
    struct Reader {
        const std::vector<u8>* bytes;
        size_t at = 0;
    } reader{&bytes};
    auto read = [](GifFileType* gif, GifByteType* to, int n) -> int {
        auto* r = static_cast<Reader*>(gif->UserData);
        // Each read is clamped to the bytes that remain, so a truncated file yields short reads
        // instead of reading past the end.
        size_t k = std::min<size_t>(static_cast<size_t>(n), r->bytes->size() - r->at);
        std::memcpy(to, r->bytes->data() + r->at, k);
        r->at += k;
        return static_cast<int>(k);
    };
    IndexedPicture out;
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, read, &error);
    if (!gif) return out;
    // Only a file that decodes fully and holds exactly one image fills the result; anything else
    // returns width 0.
    if (DGifSlurp(gif) == GIF_OK && gif->ImageCount == 1) {
        const SavedImage& image = gif->SavedImages[0];
        // A local colour map takes precedence over the global one, and with neither the palette
        // stays empty.
        const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
        out.width = static_cast<u32>(image.ImageDesc.Width);
        out.height = static_cast<u32>(image.ImageDesc.Height);
        out.pixels.assign(image.RasterBits, image.RasterBits + size_t{out.width} * out.height);
        for (int i = 0; map && i < map->ColorCount; ++i)
            out.palette.push_back(u32{map->Colors[i].Red} << 16 | u32{map->Colors[i].Green} << 8 |
                                  map->Colors[i].Blue);
    }
    // The file is closed on both paths once DGifOpen has succeeded.
    DGifCloseFile(gif, &error);
    return out;
}

}  // namespace vela
