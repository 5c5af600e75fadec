// The GIF decoder (versions 87a and 89a): the first image of a file into an
// Indexed8 image with the file's palette (the local table when the image has
// one). Extensions are read past; animation, transparency, comments, text and
// application data are not applied.
//
// Bad data never takes the decoder outside its buffers: a code above the next
// free code (or a non-root code right after a clear), a zero-length sub-block
// or the end of the stream ends the image data, and every pixel the data does
// not reach is 0. Root sizes above 8, and images wider or taller than
// kMaxPictureSide, leave the image uncreated.
#pragma once

#include "image/picture.h"

namespace vela {

// The GIF block records, with the defaults their construction gives; the
// decoder reads the file's bytes over them field by field.
struct GIFHEADER {
    static constexpr u32 kSize = 6;
    char signature[3] = {'G', 'I', 'F'};
    char version[3] = {'8', '9', 'a'};
};
struct GIFSCDESC {
    static constexpr u32 kSize = 7;
    u16 width = 0;
    u16 height = 0;
    u8 flags = 0;
    u8 background = 0;
    u8 aspect = 0;
};
struct GIFIMDESC {
    static constexpr u32 kSize = 9;
    u16 left = 0;
    u16 top = 0;
    u16 width = 0;
    u16 height = 0;
    u8 flags = 0;
};
struct GIFCTLEXT {
    static constexpr u32 kSize = 7;
    u8 introducer = 0x21;
    u8 label = 0xF9;
    u8 blockSize = 0;
    u8 flags = 0;
    u16 delay = 0;
    u8 transparent = 0;
};
struct GIFCOMEXT {
    static constexpr u32 kSize = 2;
    u8 introducer = 0x21;
    u8 label = 0xFE;
};
struct GIFTXTEXT {
    static constexpr u32 kSize = 14;
    u8 label = 0x01;
    u8 blockSize = 12;
    u16 left = 0;
    u16 top = 0;
    u16 width = 0;
    u16 height = 0;
    u8 cellWidth = 0;
    u8 cellHeight = 0;
    u8 foreground = 0;
    u8 background = 0;
};
struct GIFAPPEXT {
    static constexpr u32 kSize = 14;
    u8 introducer = 0x21;
    u8 label = 0xFF;
    u8 blockSize = 11;
    char identifier[8] = {};
    char authentication[3] = {};
};

// Packed flags of the screen and image descriptors.
inline constexpr u8 kGifColourTable = 0x80;
inline constexpr u8 kGifInterlaced = 0x40;

// Decodes the GIF at the stream's position into `image` (a new MemImage when
// none is given, owned by the caller) and returns it. A stream without the
// signature leaves the image as it was; a file without an image block leaves
// it uncreated.
MemImage* decodeGif(Stream& stream, MemImage* image = nullptr);

class GifCodec : public PictureCodec {
public:
    u8 header[GIFHEADER::kSize] = {};

    // "GIF" then "87a" or "89a", byte by byte.
    bool isValid() override;
    // Reads the 6 signature bytes; fills nothing of info (the picture
    // describes itself when it decodes).
    i32 readHeader(Stream& stream, ImageInfo& info) override;
};

class GIFImage : public MemImage {
public:
    Stream* stream;  // not owned

    explicit GIFImage(Stream* pictureStream) : stream(pictureStream) {}
    // Seeks the stream to 0 and decodes the picture; a non-GIF stream leaves
    // the image not open.
    void open() override;
};

}  // namespace vela
