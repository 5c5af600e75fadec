// Image and MemImage.
#include "image/image.h"

#include <algorithm>
#include <cstring>

#include "image/convert.h"

namespace vela {

// The list is emptied only while flagOpen is set. A MemImage's own destructor has already released
// its block and palette by the time this runs.
Image::~Image() {
    if (flags & flagOpen) paletteList.clear();
}

PackFunction Image::packFunction() { return packFunctionOf(info.format); }
UnpackFunction Image::unpackFunction() { return unpackFunctionOf(info.format); }
DecodeFunction Image::decodeFunction() { return decodeFunctionOf(info.format); }
PresentFunction Image::presentFunction() { return nullptr; }
bool Image::isIndexed() { return info.format == Indexed8; }
ARGB& Image::palette() { return paletteList; }

// A null list empties the palette. Otherwise ARGB::assign copies the elements, and passing this
// image's own list is a no-op.
void Image::setPalette(const ARGB* list) {
    if (list == nullptr)
        paletteList.clear();
    else
        paletteList.assign(*list);
}

void Image::create(Point size, u32 format, u32 colours, const ARGB* palette, i32 tag) {
    // The palette may be this image's own list, which release empties.
    ARGB kept;
    // createLike hands in other.palette(); when other is this image, the list would be emptied by
    // release before setPalette could copy it.
    if (palette == &paletteList) {
        kept.assign(paletteList);
        palette = &kept;
    }
    // release is virtual, so a MemImage frees its old pixel block here, before the new description
    // changes bytesPerLine.
    if (flags & flagOpen) release();
    setFlags(flagOpen, true);
    // The origin is reset to (0, 0). recompute also resets aspect to 1 and zeroes colours for
    // every format but Indexed8.
    setInfo(info, size, Point(0, 0), format, colours, tag);
    setPalette(palette);
}

void Image::createLike(Image& other) {
    // The description is copied by value first, because create rewrites this image's info, and
    // other may be this image. Origin and aspect are then restored, since setInfo resets both.
    const ImageInfo like = other.info;
    create(like.size, like.format, like.colours, &other.palette(), like.tag);
    info.origin = like.origin;
    info.aspect = like.aspect;
}

void Image::release() { paletteList.clear(); }

void Image::open() {
    if (flags & flagOpen) release();
    setFlags(flagOpen, true);
}

void Image::clear(u32 colour) {
    seekLine(0);
    const u64 line = info.bytesPerLine;
    u8* row = static_cast<u8*>(allocBlock(line + 4));
    std::memset(row, 0, line + 4);
    const PackFunction pack = packFunction();
    // Formats without a pack function (Indexed8) take the value as it is.
    const u32 pixel = pack ? pack(*this, colour) : colour;
    fillPixels(row, pixel, std::min<u64>(width(), line / std::max(1u, bytesPerPixel(info))),
               bytesPerPixel(info));
    // The same filled row is written to every line, and the loop stops once the image records an
    // error.
    for (u32 y = 0; y < height(); ++y) {
        writeLine(row);
        if (flags & flagError) break;
    }
    freeBlock(row);
}

namespace {
// Rows flow from `from` into `to`, through a buffer wide enough for either
// side's lines, until either side fails.
void moveRows(Image& from, Image& to) {
    // Using the wider line means neither readLine nor writeLine runs past the buffer. Example: a
    // 40-byte source line into a 30-byte destination line takes a 40-byte buffer.
    const u64 line = std::max(from.info.bytesPerLine, to.info.bytesPerLine);
    u8* buffer = static_cast<u8*>(allocBlock(line + 4));
    std::memset(buffer, 0, line + 4);
    from.seekLine(0);
    for (u32 y = 0; y < from.height(); ++y) {
        from.readLine(buffer);
        to.writeLine(buffer);
        if ((from.flags | to.flags) & Basic::flagError) break;
    }
    freeBlock(buffer);
}
}  // namespace

void Image::copyTo(Image& destination) {
    if (&destination == this) return;
    // The palette is passed as nullptr, so the destination ends with an empty palette even when
    // both images are Indexed8.
    destination.create(info.size, info.format, info.colours, nullptr, info.tag);
    // The destination may refuse the format (a RAW picture stores only
    // indices or red-green-blue bytes): convert to what it accepted.
    if (destination.info.format != info.format || destination.info.colours != info.colours) {
        // The source is first converted into a temporary memory image in the accepted format and
        // colours, and that image's rows are moved.
        MemImage converted;
        convertImage(*this, destination.info.format, destination.info.colours, &converted);
        moveRows(converted, destination);
        converted.release();
        return;
    }
    moveRows(*this, destination);
}

void Image::copyFrom(Image& source) {
    if (&source == this) return;
    create(source.info.size, source.info.format, source.info.colours, nullptr, source.info.tag);
    // create may have settled on another format than the source's, so the rows are converted
    // before they are moved in.
    if (source.info.format != info.format || source.info.colours != info.colours) {
        MemImage converted;
        convertImage(source, info.format, info.colours, &converted);
        moveRows(converted, *this);
        converted.release();
        return;
    }
    moveRows(source, *this);
}

// The qualified call frees the pixel block and empties the palette; Image's destructor then runs.
MemImage::~MemImage() { MemImage::release(); }

void MemImage::seekLine(i32 row, bool) {
    // A negative height counts as 0 rows. Example: with size.y 100, row 150 puts the cursor at the
    // end position 100 and row -3 puts it at row 0. The force flag is not used.
    const i32 rows = info.size.y > 0 ? info.size.y : 0;
    row = std::clamp(row, 0, rows);
    cursor = pixels + u64{info.bytesPerLine} * static_cast<u64>(row);
}

// With no block (zero bytes), the cursor equals pixels, so the image is at its end from the start.
bool MemImage::atEnd() { return cursor >= pixels + imageBytes(info); }

i32 MemImage::currentLine() {
    if (info.bytesPerLine == 0) return 0;
    return static_cast<i32>(static_cast<u64>(cursor - pixels) / info.bytesPerLine);
}

void MemImage::readLine(void* buffer) {
    // At or past the end, or before the block, the call does nothing and the buffer is left
    // untouched.
    if (atEnd() || cursor < pixels) return;
    std::memcpy(buffer, cursor, info.bytesPerLine);
    cursor += info.bytesPerLine;
}

void MemImage::writeLine(const void* buffer) {
    if (atEnd() || cursor < pixels) return;
    std::memcpy(cursor, buffer, info.bytesPerLine);
    cursor += info.bytesPerLine;
}

// Image::create releases the previous block through the virtual release first. A description of
// zero bytes (width or height 0) leaves pixels null.
void MemImage::create(Point size, u32 format, u32 colours, const ARGB* palette, i32 tag) {
    Image::create(size, format, colours, palette, tag);
    const u64 bytes = imageBytes(info);
    pixels = bytes ? static_cast<u8*>(allocBlock(bytes)) : nullptr;
    cursor = pixels;
}

void MemImage::release() {
    Image::release();
    freeBlock(pixels);
    pixels = nullptr;
    cursor = nullptr;
}

void MemImage::clear(u32 colour) {
    const PackFunction pack = packFunction();
    const u32 pixel = pack ? pack(*this, colour) : colour;
    const u32 bpp = bytesPerPixel(info);
    // bpp is 0 for a Packed image whose bitsPerPixel was never set from a mode; nothing is filled
    // then.
    if (pixels == nullptr || bpp == 0) return;
    // When rows have no padding, the whole block is one run of pixels. Example: width 10 at 4
    // bytes per pixel with a 40-byte line fills 10 × height pixels in one call.
    if (u64{width()} * bpp == info.bytesPerLine) {
        fillPixels(pixels, pixel, u64{width()} * height(), bpp);
        return;
    }
    // A line length set from outside (wider than the pixels) keeps its padding.
    const u64 perRow = std::min<u64>(width(), info.bytesPerLine / bpp);
    for (u32 y = 0; y < height(); ++y) fillPixels(row(y), pixel, perRow, bpp);
}

void MemImage::copyFrom(Image& source) {
    if (&source == this) return;
    // kind 1 marks a memory image. Any other source is read row by row, straight into this image's
    // block.
    if (source.kind() != 1) {
        source.seekLine(0);
        create(source.info.size, source.info.format, source.info.colours, nullptr, source.info.tag);
        const u64 ours = info.bytesPerLine;
        for (u32 y = 0; y < height(); ++y) {
            // Read into the row unless the source's rows are wider than ours.
            if (source.info.bytesPerLine <= ours) {
                source.readLine(cursor);
            } else {
                // When the source's rows are wider, a row is read into a separate buffer and only
                // our line length is kept. This avoids writing past our row.
                u8* wide = static_cast<u8*>(allocBlock(u64{source.info.bytesPerLine} + 4));
                source.readLine(wide);
                std::memcpy(cursor, wide, ours);
                freeBlock(wide);
            }
            // The source's readLine does not move our cursor, so it is advanced here. After a
            // source error, the rows left unread keep whatever create left in them.
            cursor += ours;
            if (source.flags & flagError) break;
        }
        return;
    }
    // kind 1 guarantees a MemImage, so the cast and the direct block copy are valid.
    auto& other = static_cast<MemImage&>(source);
    create(other.info.size, other.info.format, other.info.colours, nullptr, other.info.tag);
    // Equal for every format but Packed, whose bits per pixel come from the
    // mode; never copy more than either block holds.
    const u64 bytes = std::min(imageBytes(info), imageBytes(other.info));
    if (bytes) std::memcpy(pixels, other.pixels, bytes);
}

void MemImage::copyTo(Image& destination) {
    if (&destination == this) return;
    if (destination.kind() != 1) {
        // Through the line interface, converting when the destination
        // accepted another format than ours.
        Image::copyTo(destination);
        return;
    }
    // As in copyFrom, the destination gets an empty palette.
    auto& other = static_cast<MemImage&>(destination);
    other.create(info.size, info.format, info.colours, nullptr, info.tag);
    const u64 bytes = std::min(imageBytes(info), imageBytes(other.info));
    if (bytes) std::memcpy(other.pixels, pixels, bytes);
}

}  // namespace vela
