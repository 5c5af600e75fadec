// Indexed pictures as the content builder makes them, and their files: GIF
// through giflib's encoder, RAW through the image library's writer.
#pragma once

#include <string>
#include <vector>

#include "std/_def.h"

namespace vela {

// width × height palette indices, row after row, with up to 256 colours
// given as 0x00RRGGBB.
struct IndexedPicture {
    u32 width = 0;
    u32 height = 0;
    std::vector<u8> pixels;
    std::vector<u32> palette;
};

// The picture as a GIF file (one image, global colour table padded to a
// power of two, not interlaced). False with `error` set when the picture
// is inconsistent (sizes, indices beyond the palette) or giflib refuses it.
bool writeGif(const IndexedPicture& picture, std::vector<u8>& out, std::string& error);

// The picture as a RAW file ("mhwanh" header, palette, rows).
bool writeRawPicture(const IndexedPicture& picture, std::vector<u8>& out, std::string& error);

}  // namespace vela
