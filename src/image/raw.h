// RAW pictures: a 32-byte header ("mhwanh", version, width, height, colours,
// big-endian), then colours × 3 palette bytes (red, green, blue), then the
// rows: one index per pixel, or red, green, blue bytes when colours is 0.
//
// Readers refuse with 23 ("Invalid format") a wrong magic, a header shorter
// than 32 bytes, sides above kMaxPictureSide and more than 256 colours. A
// file too short for its rows reads what is there and records 18 or 19.
#pragma once

#include "image/picture.h"

namespace vela {

inline constexpr u32 kRawHeaderSize = 32;
inline constexpr u32 kRawMaxColours = 256;

class RawCodec : public PictureCodec {
public:
    u8 header[kRawHeaderSize] = {};

    bool isValid() override;
    i32 readHeader(Stream& stream, ImageInfo& info) override;
    // Stores indices for Indexed8 images and red, green, blue bytes for every
    // other format: info becomes Rgb24 unless it was Indexed8.
    i32 writeHeader(Stream& stream, ImageInfo& info) override;
};

class SImage_RAW : public SImage_Direct {
public:
    explicit SImage_RAW(Stream* pictureStream) : SImage_Direct(pictureStream) {}

    u32 kind() override { return 7; }
    void seekLine(i32 row, bool force = false) override;
    PictureCodec* makeCodec() override { return new RawCodec; }
    // Writes the palette of an indexed picture (entries the palette lacks
    // are written black).
    void finishWrite() override;
    void loadPalette() override;
};

}  // namespace vela
