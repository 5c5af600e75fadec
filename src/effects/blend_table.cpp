// The blend table and the parts every compositing routine shares: placement
// of a source on a destination, image checks, gradient tables.
#include <cstdint>

#include "effects/blend_internal.h"

namespace vela {

// blend_tables points at four consecutive 65536-byte tables indexed by a * 256 + b. blend_table
// points at the second of them.
const u8* blend_tables = nullptr;
const u8* blend_table = nullptr;

void build_blend_tables() {
    // Built once and kept for the whole run: the rasteriser holds the address.
    if (blend_tables != nullptr) return;
    // The four tables take 4 * 65536 bytes, and up to 65535 more may be skipped to reach the
    // alignment, hence 5 * 65536.
    u8* block = static_cast<u8*>(allocBlock(5 * 65536));
    // 65536-aligned so an entry's address is the table's with the index in
    // its low 16 bits.
    const auto start = (reinterpret_cast<std::uintptr_t>(block) + 0xFFFF) & ~std::uintptr_t{0xFFFF};
    u8* table = block + (start - reinterpret_cast<std::uintptr_t>(block));
    for (u32 a = 0; a < 256; ++a) {
        for (u32 b = 0; b < 256; ++b) {
            table[0 * 65536 + a * 256 + b] = 0;
            // Table 1 is the product scaled by 1/256: a = 128, b = 200 gives 100. Table 3 uses the
            // inverse weight, so a = 255 gives 0.
            table[1 * 65536 + a * 256 + b] = static_cast<u8>((a * b) >> 8);
            table[2 * 65536 + a * 256 + b] = static_cast<u8>(b);
            table[3 * 65536 + a * 256 + b] = static_cast<u8>(((255 - a) * b) >> 8);
        }
    }
    // The pointers are published only after every entry is written.
    blend_tables = table;
    blend_table = table + 65536;
}

namespace blend_detail {

// Fails for null pixels or a non-positive size. A bit depth that does not match only reports
// errInvalidFormat on the image; the result still comes from usableWidth.
bool usable(const MemImage& image, u32 bytesPerPixel) {
    if (image.pixels == nullptr || image.info.size.x <= 0 || image.info.size.y <= 0) return false;
    if (image.info.bitsPerPixel != bytesPerPixel * 8) const_cast<MemImage&>(image).error(errInvalidFormat);
    return usableWidth(image, bytesPerPixel) > 0;
}

bool placeClipped(const MemImage& source, u32 sourceBpp, MemImage& destination, u32 destinationBpp,
                  Area& area) {
    // Both images are checked before the early return, so each one reports its own format error.
    const bool sourceOk = usable(source, sourceBpp);
    const bool destinationOk = usable(destination, destinationBpp);
    if (!sourceOk || !destinationOk) return false;
    // 64-bit: origins and sizes may be anywhere in the 32-bit range.
    const i64 sw = usableWidth(source, sourceBpp), sh = usableHeight(source);
    const i64 dw = usableWidth(destination, destinationBpp), dh = usableHeight(destination);
    // Clips on the left. For example sw = 100 at origin.x = -30 gives skip = 30, count = 70 and
    // left = 0. If dw = 50, the right clip below then cuts count to 50.
    i64 count = sw, skip = 0, left = source.info.origin.x;
    if (left < 0) {
        count += left;
        skip = -left;
        left = 0;
    }
    if (left + count > dw) count = dw - left;
    i64 rows = sh, skipRows = 0, top = source.info.origin.y;
    if (top < 0) {
        rows += top;
        skipRows = -top;
        top = 0;
    }
    if (top + rows > dh) rows = dh - top;
    // When nothing overlaps, the function returns false and area is left untouched.
    if (count <= 0 || rows <= 0) return false;
    area.srcStride = source.info.bytesPerLine;
    area.dstStride = destination.info.bytesPerLine;
    // The source starts at its first visible row and column, and the destination at the clipped
    // origin.
    area.src = source.pixels + static_cast<u64>(skipRows) * area.srcStride + static_cast<u64>(skip) * sourceBpp;
    area.dst = destination.pixels + static_cast<u64>(top) * area.dstStride + static_cast<u64>(left) * destinationBpp;
    area.width = static_cast<u32>(count);
    area.rows = static_cast<u32>(rows);
    return true;
}

// Ignores origins. Both images are aligned at their top-left corner, and only the common width and
// height are used.
bool placeSame(const MemImage& source, MemImage& destination, u32 bytesPerPixel, Area& area) {
    const bool sourceOk = usable(source, bytesPerPixel);
    const bool destinationOk = usable(destination, bytesPerPixel);
    if (!sourceOk || !destinationOk) return false;
    area.srcStride = source.info.bytesPerLine;
    area.dstStride = destination.info.bytesPerLine;
    area.src = source.pixels;
    area.dst = destination.pixels;
    area.width = std::min(usableWidth(source, bytesPerPixel), usableWidth(destination, bytesPerPixel));
    area.rows = std::min(usableHeight(source), usableHeight(destination));
    return true;
}

// Builds one entry for each possible mask byte. Entry m is gradient[m + 1] masked, so the gradient
// is read from index 1. Entries past the gradient's count are 0.
void gradientTable(const ARGB& gradient, u32 mask, u32* table) {
    const u32 present = std::min<u32>(gradient.count, 256);
    for (u32 m = 0; m < present; ++m) table[m] = gradient[m + 1] & mask;
    for (u32 m = present; m < 256; ++m) table[m] = 0;
}

}  // namespace blend_detail

}  // namespace vela
