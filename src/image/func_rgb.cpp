// Pack, unpack and decode functions of the pixel formats.
#include "image/func_rgb.h"

#include "image/image.h"

namespace vela {

// Colours have red at bit 16, green at bit 8 and blue at bit 0, the layout these pixels already
// use.
u32 packIdentity(const Image&, u32 colour) { return colour; }
u32 unpackIdentity(const Image&, u32 pixel) { return pixel; }
// Position 1, for example, puts the byte at bits 8 to 15 and is returned unchanged.
DecodedByte decodeIdentity(const Image&, u32 position, u32 value) {
    // Byte p of a blue-green-red pixel; positions past red are not channels
    // of these formats, so the shift is kept inside the word.
    return {(value & 0xFF) << (8 * (position & 3)), position};
}

u32 packRgb24(const Image&, u32 colour) {
    // Bytes 0 and 2 trade places and anything above bit 23 is dropped: 0x112233 gives 0x332211.
    return ((colour >> 16) & 0xFF) | (colour & 0xFF00) | ((colour & 0xFF) << 16);
}
u32 unpackRgb24(const Image&, u32 pixel) {
    return ((pixel & 0xFF) << 16) | (pixel & 0xFF00) | ((pixel >> 16) & 0xFF);
}

namespace {
// One channel's contribution: the top `size` bits of the component at `shift`.
// Shifts stay below 32 whatever layout the BIOS reported.
inline u32 packChannel(u32 component, u32 size, u32 shift) {
    // A channel of size 0 adds nothing.
    if (size == 0 || shift >= 32) return 0;
    // Fields of up to 8 bits keep the top bits of the component (0xF8 at size 5 gives 0x1F); wider
    // fields take the component shifted up, so 0xFF at size 10 gives 0x3FC.
    const u32 bits = size <= 8 ? component >> (8 - size) : component << (size - 8);
    return bits << shift;
}
inline u32 unpackChannel(u32 pixel, u32 size, u32 shift) {
    if (size == 0 || shift >= 32) return 0;
    const u32 low = (pixel >> shift) & 0xFF;
    // Masking with 0xFF after the left shift also drops any neighbouring channel bits read above
    // this field: a 5-bit field holding 0x1F unpacks as 0xF8.
    return size >= 8 ? low : (low << (8 - size)) & 0xFF;
}
}  // namespace

u32 packWithLayout(const ChannelLayout& l, u32 colour) {
    return packChannel(redOf(colour), l.redSize, l.redShift) |
           packChannel(greenOf(colour), l.greenSize, l.greenShift) |
           packChannel(blueOf(colour), l.blueSize, l.blueShift);
}
u32 unpackWithLayout(const ChannelLayout& l, u32 pixel) {
    // Colours come back with red at bit 16, green at bit 8, blue at bit 0 and the top byte clear.
    return (unpackChannel(pixel, l.redSize, l.redShift) << 16) |
           (unpackChannel(pixel, l.greenSize, l.greenShift) << 8) |
           unpackChannel(pixel, l.blueSize, l.blueShift);
}
u32 packPacked(const Image& image, u32 colour) { return packWithLayout(image.info.channels, colour); }
u32 unpackPacked(const Image& image, u32 pixel) {
    return unpackWithLayout(image.info.channels, pixel);
}

namespace {
constexpr u8 kT16[16] = {0, 0, 1, 1, 1, 1, 1, 2, 1, 2, 2, 2, 2, 2, 3, 3};

inline u32 twoLineGreenBlue(u32 a) {
    const u32 g5 = a & 31;
    const u32 b5 = ((a >> 3) & 0x1C) | (a & 3);
    return (g5 << 11) | (b5 << 3);  // green * 8 at bit 8, blue * 8 at bit 0
}
inline u32 twoLineRed(u32 b) {
    const u32 r5 = ((b >> 3) & 8) | ((b & 0x2E) >> 1);
    return r5 << 19;  // red * 8 at bit 16
}
}  // namespace

u32 packTwoLine(const Image&, u32 colour) {
    // Each channel keeps its top five bits. White (all 31) packs to byte A 0xFF and byte B 0x6E,
    // giving pixel 0x6EFF, which unpacks to 0xF8F8F8.
    const u32 b5 = blueOf(colour) >> 3, g5 = greenOf(colour) >> 3, r5 = redOf(colour) >> 3;
    u32 a = ((b5 >> 2) << 5) | (g5 & 0x1C);
    const u32 large = b5 >= g5 ? b5 : g5;
    const u32 small = b5 >= g5 ? g5 : b5;
    // The table index comes from the low two bits of the larger and the smaller of blue and green.
    a |= kT16[4 * (large & 3) + (small & 3)];
    const u32 b = ((r5 & 7) << 1) | (((r5 >> 4) & 1) << 5) | (((r5 >> 3) & 1) << 6);
    // Bit 0 is clear whenever none of the 0x91 bits are set, so adding 1 sets it without a carry.
    // This keeps byte A apart from byte B, which only uses bits 1 to 3, 5 and 6. Black therefore
    // packs to 0x0001 and unpacks to 0x000808.
    if ((a & 0x91) == 0) a += 1;
    return a + 256 * b;
}
u32 unpackTwoLine(const Image&, u32 pixel) {
    return twoLineRed((pixel >> 8) & 0xFF) | twoLineGreenBlue(pixel & 0xFF);
}
DecodedByte decodeTwoLine(const Image&, u32, u32 value) {
    value &= 0xFF;
    // A byte with any 0x91 bit set is byte A (position 0) and any other byte is red (position 1);
    // the position argument is not used.
    if (value & 0x91) return {twoLineGreenBlue(value), 0};
    return {twoLineRed(value), 1};
}

u32 packThreeLine(const Image&, u32 colour) {
    // Each channel keeps six bits, with its tag in the top two bits of its byte: white gives
    // 0xBF7F3F, which unpacks to 0xFCFCFC.
    return (blueOf(colour) >> 2) | (((greenOf(colour) >> 2) + 64) << 8) |
           (((redOf(colour) >> 2) + 128) << 16);
}
u32 unpackThreeLine(const Image&, u32 pixel) {
    return ((pixel & 0x3F) << 2) | (((pixel >> 8) & 0x3F) << 10) | (((pixel >> 16) & 0x3F) << 18);
}
DecodedByte decodeThreeLine(const Image&, u32, u32 value) {
    value &= 0xFF;
    // The tag names the channel (0 blue, 1 green, 2 red) and is returned as the position; tag 3 is
    // taken as red.
    u32 channel = value >> 6;
    if (channel > 2) channel = 2;
    return {((value & 0x3F) << 2) << (8 * channel), channel};
}

u32 unpackIndexed(const Image& image, u32 pixel) {
    const ARGB& palette = image.paletteList;
    // Values past the palette are black rather than a read past its end.
    return pixel < palette.count ? palette.data[pixel + 1] & 0x00FFFFFF : 0;
}
DecodedByte decodeIndexed(const Image& image, u32, u32 value) {
    // Always reports position 1.
    return {unpackIndexed(image, value & 0xFF), 1};
}

// The grey level sits in the colour's top byte, which is where unpackGrey puts it.
u32 packGrey(const Image&, u32 colour) { return colour >> 24; }
u32 unpackGrey(const Image&, u32 pixel) { return (pixel & 0xFF) << 24; }
u32 packInvGrey(const Image&, u32 colour) { return 255 - (colour >> 24); }
u32 unpackInvGrey(const Image&, u32 pixel) { return (255 - (pixel & 0xFF)) << 24; }

// Indexed8 has no pack function, so it can be read through these tables but not written.
PackFunction packFunctionOf(u32 format) {
    switch (format) {
        case Bgr24:
        case Bgrx32: return packIdentity;
        case Rgb24: return packRgb24;
        case Packed: return packPacked;
        case TwoLine16: return packTwoLine;
        case ThreeLine24: return packThreeLine;
        case Grey8: return packGrey;
        case InvGrey8: return packInvGrey;
        default: return nullptr;
    }
}

UnpackFunction unpackFunctionOf(u32 format) {
    switch (format) {
        case Bgr24:
        case Bgrx32: return unpackIdentity;
        case Rgb24: return unpackRgb24;
        case Packed: return unpackPacked;
        case TwoLine16: return unpackTwoLine;
        case ThreeLine24: return unpackThreeLine;
        case Indexed8: return unpackIndexed;
        case Grey8: return unpackGrey;
        case InvGrey8: return unpackInvGrey;
        default: return nullptr;
    }
}

// Only Bgr24, Bgrx32, TwoLine16, ThreeLine24 and Indexed8 can be decoded a byte at a time.
DecodeFunction decodeFunctionOf(u32 format) {
    switch (format) {
        case Bgr24:
        case Bgrx32: return decodeIdentity;
        case TwoLine16: return decodeTwoLine;
        case ThreeLine24: return decodeThreeLine;
        case Indexed8: return decodeIndexed;
        default: return nullptr;
    }
}

}  // namespace vela
