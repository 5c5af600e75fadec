// Pixel formats, colours, palettes and the image description.
//
// Contract: a colour is a 32-bit value 0xAARRGGBB (AA is a level byte, zero
// for ordinary colours; only the grey formats use it). Every image carries an
// ImageInfo; recompute() derives its bits per pixel, bytes per line, sub-lines
// and aspect from the format and size. Sizes of pixel blocks are always
// computed in 64 bits by the users of bytesPerLine (see imageBytes()).
#pragma once

#include "std/std.h"

namespace vela {

// Pixel-format codes. Rgb24, Rgbx32, Xbgr32 and Xrgb32 occur as display
// layouts (Rgb24 also as the true-colour layout of RAW pictures).
enum PixelFormat : u32 {
    Bgr24 = 0,        // bytes blue, green, red
    Rgb24 = 1,        // bytes red, green, blue
    Bgrx32 = 2,       // bytes blue, green, red, unused: the working format
    Rgbx32 = 3,       // bytes red, green, blue, unused
    Xbgr32 = 4,       // bytes unused, blue, green, red
    Xrgb32 = 5,       // bytes unused, red, green, blue
    Packed = 6,       // channels placed by ImageInfo::channels
    TwoLine16 = 7,    // two bytes shown on two display lines
    ThreeLine24 = 8,  // three bytes shown on three display lines
    Indexed8 = 9,     // palette index
    Grey8 = 10,       // level 0..255
    InvGrey8 = 11,    // 255 minus level
};
inline constexpr u32 kFormatCount = 12;

// Largest width or height of a picture the readers accept.
inline constexpr i32 kMaxPictureSide = 16384;

// Colour helpers for the 0xAARRGGBB layout.
constexpr u32 makeColour(u32 red, u32 green, u32 blue, u32 level = 0) {
    return ((level & 0xFF) << 24) | ((red & 0xFF) << 16) | ((green & 0xFF) << 8) | (blue & 0xFF);
}
constexpr u32 redOf(u32 colour) { return (colour >> 16) & 0xFF; }
constexpr u32 greenOf(u32 colour) { return (colour >> 8) & 0xFF; }
constexpr u32 blueOf(u32 colour) { return colour & 0xFF; }
constexpr u32 levelOf(u32 colour) { return colour >> 24; }

// A size (x = width, y = height) or a position.
struct Point {
    i32 x;
    i32 y;
    Point() = default;
    constexpr Point(i32 px, i32 py) : x(px), y(py) {}
    bool operator==(const Point&) const = default;
};

// A colour list (palette, gradient): elements at positions 1..count; the
// colour of pixel value n of an indexed image is element n + 1.
class ARGB : public FourByteArray<u32> {
public:
    using FourByteArray<u32>::FourByteArray;

    // Replaces the contents with a copy of other's elements, in order.
    void assign(const ARGB& other) {
        if (&other == this) return;
        resize(other.count);
        for (u32 i = 1; i <= other.count; ++i) data[i] = other.data[i];
    }
};

// Bits and bit positions of the three channels of a direct-colour mode, in
// the order the video BIOS reports them.
struct ChannelLayout {
    u8 redSize = 0;
    u8 redShift = 0;
    u8 greenSize = 0;
    u8 greenShift = 0;
    u8 blueSize = 0;
    u8 blueShift = 0;
    bool operator==(const ChannelLayout&) const = default;
};

// The description every image carries.
struct ImageInfo {
    u32 format = Bgrx32;
    u32 colours = 0;         // palette colours of an Indexed8 image, else 0
    Point size{0, 0};
    Point origin{0, 0};      // where the image is presented on the display
    i32 tag = 0;             // carried along, never interpreted
    float aspect = 1.0f;
    u32 bytesPerLine = 0;
    u8 bitsPerPixel = 0;
    u8 subLines = 1;         // display lines per pixel row
    ChannelLayout channels;  // meaningful for Packed
};

// (bitsPerPixel + 7) / 8.
inline u32 bytesPerPixel(const ImageInfo& info) { return (u32{info.bitsPerPixel} + 7) / 8; }
// Bits per pixel of a format; 0 for Packed (taken from the mode) and unknown codes.
u32 bitsOfFormat(u32 format);
// Channels a pixel of the format carries.
u32 channelCount(u32 format, u32 bits);
// The format of a direct-colour display mode with this layout.
u32 formatFromLayout(u32 bits, const ChannelLayout& layout);
// Stores the five values and recomputes the derived fields.
void setInfo(ImageInfo& info, Point size, Point origin, u32 format, u32 colours, i32 tag);
// Derives bitsPerPixel, channels, colours, subLines, aspect and bytesPerLine.
void recompute(ImageInfo& info);
// aspect := height * 4/3 / width (in double precision, stored as float).
void computeAspect(ImageInfo& info);

// Bytes of a pixel block of `info`: bytesPerLine * height in 64 bits (0 for
// a negative height), so that no size wraps around.
inline u64 imageBytes(const ImageInfo& info) {
    return info.size.y > 0 ? u64{info.bytesPerLine} * static_cast<u64>(info.size.y) : 0;
}

// Name of a format code ("Bgrx32", ...), "?" for unknown codes.
const char* formatName(u32 format);

class Image;
class MemImage;
class Monitor;

// Per-format functions (func_rgb.h). Each takes the image whose description
// and palette it may read.
using PackFunction = u32 (*)(const Image& image, u32 colour);
using UnpackFunction = u32 (*)(const Image& image, u32 pixel);
// One stored byte of a multi-byte or multi-line pixel: its colour
// contribution and the channel it belongs to.
struct DecodedByte {
    u32 colour;
    u32 channel;
};
using DecodeFunction = DecodedByte (*)(const Image& image, u32 position, u32 value);
// Presents a memory frame on the display (the display's business).
using PresentFunction = void (*)(Monitor& display, MemImage& frame);

}  // namespace vela
