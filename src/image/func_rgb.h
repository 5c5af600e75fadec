// The per-format pack, unpack and decode functions, and the tables that hand
// them out by format code.
//
// pack (image, colour) gives the stored pixel value of a colour; unpack
// (image, pixel) the colour of a stored value; decode (image, position, byte)
// interprets one stored byte of a multi-byte or multi-line pixel. None of
// them reports errors or allocates. A format without a function gets none
// (nullptr) from the tables.
#pragma once

#include "image/imagedef.h"

namespace vela {

// Bgr24, Bgrx32: the colour value is the pixel.
u32 packIdentity(const Image& image, u32 colour);
u32 unpackIdentity(const Image& image, u32 pixel);
DecodedByte decodeIdentity(const Image& image, u32 position, u32 value);

// Rgb24 (bytes red, green, blue): red and blue trade places.
u32 packRgb24(const Image& image, u32 colour);
u32 unpackRgb24(const Image& image, u32 pixel);

// Packed: channels placed by the image's channel layout, top bits kept.
u32 packPacked(const Image& image, u32 colour);
u32 unpackPacked(const Image& image, u32 pixel);

// TwoLine16: byte A (green and blue, always one of the bits 0x91 set) and
// byte B (red, none of them set).
u32 packTwoLine(const Image& image, u32 colour);
u32 unpackTwoLine(const Image& image, u32 pixel);
DecodedByte decodeTwoLine(const Image& image, u32 position, u32 value);

// ThreeLine24: blue/4, green/4 + 64, red/4 + 128.
u32 packThreeLine(const Image& image, u32 colour);
u32 unpackThreeLine(const Image& image, u32 pixel);
DecodedByte decodeThreeLine(const Image& image, u32 position, u32 value);

// Indexed8: the palette's colour (level cleared); a value at or past the
// palette's length is black.
u32 unpackIndexed(const Image& image, u32 pixel);
DecodedByte decodeIndexed(const Image& image, u32 position, u32 value);

// Grey8 keeps the level byte; InvGrey8 stores 255 minus it.
u32 packGrey(const Image& image, u32 colour);
u32 unpackGrey(const Image& image, u32 pixel);
u32 packInvGrey(const Image& image, u32 colour);
u32 unpackInvGrey(const Image& image, u32 pixel);

// The functions of a format code, nullptr where the format has none.
PackFunction packFunctionOf(u32 format);
UnpackFunction unpackFunctionOf(u32 format);
DecodeFunction decodeFunctionOf(u32 format);

// Packed pack/unpack with an explicit layout (what the display's table
// builders need before any image exists).
u32 packWithLayout(const ChannelLayout& layout, u32 colour);
u32 unpackWithLayout(const ChannelLayout& layout, u32 pixel);

}  // namespace vela
