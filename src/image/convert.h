// Conversion between pixel formats, a row or a whole image at a time.
//
// convertLine turns source.size.x pixels of the source's format into the
// destination's format through the formats' unpack and pack functions (grey
// destinations take the average of red, green and blue). Destinations of
// Indexed8, and formats without the needed function, are left unconverted.
// convertImage re-creates the destination (a new MemImage when none is given,
// owned by the caller) at the source's size in the requested format and
// fills it row by row; its palette is left empty.
#pragma once

#include "image/image.h"

namespace vela {

// Writes exactly width × destination bytes per pixel bytes at `out`.
void convertLine(u8* out, const u8* in, Image& destination, Image& source);

Image* convertImage(Image& source, u32 format, u32 colours, Image* destination = nullptr);

// The grey level of a colour: (red + green + blue) × 21845 >> 16.
inline u32 greyLevel(u32 colour) {
    return (((redOf(colour) + greenOf(colour) + blueOf(colour)) * 21845) >> 16) & 0xFF;
}

}  // namespace vela
