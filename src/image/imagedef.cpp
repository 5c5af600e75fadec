// Format table and ImageInfo arithmetic.
#include "image/imagedef.h"

namespace vela {

namespace {
// Bits per pixel, indexed by format code. Packed is 0 because its bits come from the display mode.
constexpr u8 kFormatBits[kFormatCount] = {24, 24, 32, 32, 32, 32, 0, 16, 24, 8, 8, 8};
constexpr const char* kFormatNames[kFormatCount] = {
    "Bgr24",  "Rgb24",     "Bgrx32",      "Rgbx32",   "Xbgr32", "Xrgb32",
    "Packed", "TwoLine16", "ThreeLine24", "Indexed8", "Grey8",  "InvGrey8"};
}  // namespace

u32 bitsOfFormat(u32 format) { return format < kFormatCount ? kFormatBits[format] : 0; }

const char* formatName(u32 format) { return format < kFormatCount ? kFormatNames[format] : "?"; }

u32 channelCount(u32 format, u32 bits) {
    // Formats 0 to 5 (the 24- and 32-bit layouts) carry three channels. Packed carries one channel
    // only at 1 to 8 bits, and 0 channels otherwise.
    if (format <= Xrgb32) return 3;
    if (format == Packed) return (bits >= 1 && bits <= 8) ? 1 : 0;
    if (format < kFormatCount) return 1;
    return 0;
}

u32 formatFromLayout(u32 bits, const ChannelLayout& layout) {
    // All three channels must be 8 bits wide and the pixel 24 or 32 bits; anything else is Packed.
    // Example: red shift 16, green 8, blue 0 at 32 bits is Bgrx32, with blue in the lowest byte.
    // The shift-24 layouts have no 24-bit format, so they stay Packed.
    if (layout.redSize != 8 || layout.greenSize != 8 || layout.blueSize != 8) return Packed;
    if (bits != 24 && bits != 32) return Packed;
    const bool wide = bits == 32;
    const u32 g = layout.greenShift, r = layout.redShift, b = layout.blueShift;
    if (g == 8 && r == 0 && b == 16) return wide ? Rgbx32 : Rgb24;
    if (g == 8 && r == 16 && b == 0) return wide ? Bgrx32 : Bgr24;
    if (g == 16 && r == 24 && b == 8) return wide ? Xbgr32 : Packed;
    if (g == 16 && r == 8 && b == 24) return wide ? Xrgb32 : Packed;
    return Packed;
}

void setInfo(ImageInfo& info, Point size, Point origin, u32 format, u32 colours, i32 tag) {
    info.size = size;
    info.origin = origin;
    info.format = format;
    info.colours = colours;
    info.tag = tag;
    recompute(info);
}

void recompute(ImageInfo& info) {
    // A format of 0 bits (Packed or an unknown code) keeps the bitsPerPixel already set.
    if (const u32 bits = bitsOfFormat(info.format); bits != 0) info.bitsPerPixel = static_cast<u8>(bits);
    // Indexed8 loses any channel layout, and every other format loses its colour count.
    if (info.format == Indexed8)
        info.channels = ChannelLayout{};
    else
        info.colours = 0;
    info.subLines = info.format == TwoLine16 ? 2 : info.format == ThreeLine24 ? 3 : 1;
    info.aspect = 1.0f;
    // A negative width describes no pixels; the product is taken in 64 bits
    // and saturates rather than wrapping to a small line length.
    const u64 width = info.size.x > 0 ? static_cast<u64>(info.size.x) : 0;
    // Example: width 5000 in Bgrx32 gives 20000 bytes per line.
    const u64 line = width * bytesPerPixel(info);
    info.bytesPerLine = line > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(line);
}

void computeAspect(ImageInfo& info) {
    // Example: 640 × 480 gives 480 × 4/3 / 640 = 1.0.
    info.aspect = static_cast<float>((static_cast<double>(info.size.y) * 1.3333333333333335) /
                                     static_cast<double>(info.size.x));
}

}  // namespace vela
