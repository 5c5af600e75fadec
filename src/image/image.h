// The image interface and the memory image.
//
// Image: a description (info), a palette and a line interface. A caller
// creates an image with a size and format, then reads or writes it a row at
// a time. Images end the program on their own errors (Basic), except stream
// images, which record them (picture.h).
//
// MemImage: every row in one block, `pixels`, row 0 first, bytesPerLine
// bytes per row, no gaps; effects, renderers and presenters address it
// directly. Whole-image copies between memory images are single block copies.
#pragma once

#include "image/func_rgb.h"
#include "image/imagedef.h"

namespace vela {

class Image : public Basic {
public:
    ImageInfo info;
    ARGB paletteList;  // the colour list that palette() hands out

    Image() = default;
    // slot 0: empties the palette.
    ~Image() override;

    // slots 3-5: the per-format functions of info.format (nullptr: none).
    virtual PackFunction packFunction();
    virtual UnpackFunction unpackFunction();
    virtual DecodeFunction decodeFunction();
    // slot 6: the display's frame presenter; none for other images.
    virtual PresentFunction presentFunction();
    // slot 7: 1 memory image (pixels in `MemImage::pixels`), 2 display,
    // 5 raw-line stream image, 7 RAW picture, 15 the unread picture type.
    virtual u32 kind() = 0;
    // slot 8
    virtual bool isIndexed();
    // slot 9
    virtual ARGB& palette();
    // slot 10: none empties the palette; a list replaces it with a copy.
    virtual void setPalette(const ARGB* list);
    // slots 11-15: the line interface. seekLine (size.y) is the end position.
    virtual void seekLine(i32 row, bool force = false) = 0;
    virtual bool atEnd() = 0;
    virtual i32 currentLine() = 0;
    virtual void readLine(void* buffer) = 0;
    virtual void writeLine(const void* buffer) = 0;
    // slot 16: releases old contents, marks the image open, describes it.
    virtual void create(Point size, u32 format, u32 colours, const ARGB* palette, i32 tag);
    // slot 17: created with other's description and palette; keeps its
    // origin and aspect.
    virtual void createLike(Image& other);
    // slot 18: frees the contents (the image stays marked open).
    virtual void release();
    // slot 19: releases old contents and marks the image open.
    virtual void open();
    // slot 20: every pixel := pack (colour).
    virtual void clear(u32 colour);
    // slots 21-22: move the whole image; the receiver is re-created with the
    // sender's size, format, colours and tag and an empty palette.
    virtual void copyTo(Image& destination);
    virtual void copyFrom(Image& source);

    u32 width() const { return static_cast<u32>(info.size.x > 0 ? info.size.x : 0); }
    u32 height() const { return static_cast<u32>(info.size.y > 0 ? info.size.y : 0); }
    u32 format() const { return info.format; }
    u32 bytesPerLine() const { return info.bytesPerLine; }
    bool isOpen() const { return (flags & flagOpen) != 0; }
};

class MemImage : public Image {
public:
    u8* pixels = nullptr;  // size.y rows of bytesPerLine bytes; owned
    u8* cursor = nullptr;  // current row of the line interface

    MemImage() = default;
    // slot 0: release, then as Image.
    ~MemImage() override;

    u32 kind() override { return 1; }
    // Rows outside 0..size.y are clamped to it; size.y is the end position.
    void seekLine(i32 row, bool force = false) override;
    bool atEnd() override;
    i32 currentLine() override;
    // At the end position nothing is read or written and the cursor stays.
    void readLine(void* buffer) override;
    void writeLine(const void* buffer) override;
    // Allocates size.y * bytesPerLine bytes (contents undefined).
    void create(Point size, u32 format, u32 colours, const ARGB* palette, i32 tag) override;
    void release() override;
    void clear(u32 colour) override;
    void copyTo(Image& destination) override;
    void copyFrom(Image& source) override;

    // Start of row y (no bounds check; 64-bit offset).
    u8* row(u32 y) { return pixels + u64{y} * info.bytesPerLine; }
    const u8* row(u32 y) const { return pixels + u64{y} * info.bytesPerLine; }
    u64 pixelBytes() const { return imageBytes(info); }
};

}  // namespace vela
