// Picture codecs, stream images and picture loading.
//
// A picture codec recognises a file type by its header and reads or writes
// that header into an ImageInfo. A stream image (SImage) is an Image whose
// rows live in a stream it does not own: opened for reading it hands out
// rows in order, created for writing it writes them, and release finishes
// the file. Stream images record their failures (error codes 17 write, 18
// seek, 19 read, or the codec's header code) and never end the program.
//
// openPicture recognises a picture by content (RAW first, then GIF) and
// builds the image that reads it; loadPicture decodes it and converts it
// into the caller's image in the caller's format.
#pragma once

#include "image/image.h"
#include "stream/stream.h"

namespace vela {

class PictureCodec {
public:
    virtual ~PictureCodec() = default;
    // Whether the header last read names this codec's file type.
    virtual bool isValid();
    // Reads the header from the start of the stream into info; 0 on success.
    virtual i32 readHeader(Stream& stream, ImageInfo& info);
    // Writes a header for info at the start of the stream; 0 on success.
    virtual i32 writeHeader(Stream& stream, ImageInfo& info);
};

// Stands for a picture type the system does not read: recognises nothing.
class JpgCodec : public PictureCodec {
public:
    bool isValid() override { return false; }
    i32 readHeader(Stream&, ImageInfo&) override { return 0; }
};

class SImage : public Image {
public:
    static constexpr u32 flagWriting = 0x0001;  // created for writing

    i32 line = 0;           // current row
    i32 rowsAvailable = 0;  // rows readable; when writing, the highest row reached
    i32 errorCode = 0;      // last error reported to this image
    Stream* stream;         // not owned

    explicit SImage(Stream* pictureStream) : stream(pictureStream) {}

    // Records the code and returns: stream images never end the program.
    void error(i32 code) override;
    // Reads an indexed picture's palette on first use.
    ARGB& palette() override;
    bool atEnd() override { return line >= rowsAvailable; }
    i32 currentLine() override { return line; }
    // Creates for writing: writes the header (the codec may change info).
    void create(Point size, u32 format, u32 colours, const ARGB* palette, i32 tag) override;
    // Finishes a picture created for writing, then empties the palette.
    void release() override;
    // Opens for reading: reads the header and the palette.
    void open() override;

    // slot 23: the codec of this picture type.
    virtual PictureCodec* makeCodec();
    // slot 24: completes the file when a written picture is released.
    virtual void finishWrite() = 0;
    // slot 25: reads the palette from the stream.
    virtual void loadPalette() = 0;

    bool failed() const { return (flags & flagError) != 0 && errorCode != 0; }
    // The header could not be read (open) or written (create): no rows move.
    bool headerFailed = false;
};

// Rows one after another from dataOffset, bytesPerLine bytes each.
class SImage_Direct : public SImage {
public:
    i32 dataOffset = 0;  // stream position of row 0

    explicit SImage_Direct(Stream* pictureStream) : SImage(pictureStream) {}

    u32 kind() override { return 5; }
    // size.y is the end position; rows outside 0..size.y record a seek error.
    void seekLine(i32 row, bool force = false) override;
    // A row that the stream cannot fully give records a read error and its
    // missing bytes are zero.
    void readLine(void* buffer) override;
    void writeLine(const void* buffer) override;
    void finishWrite() override {}
    void loadPalette() override {}
};

// Stands for the picture type the system does not read: no rows at all.
class SImage_JPG : public SImage {
public:
    explicit SImage_JPG(Stream* pictureStream) : SImage(pictureStream) {}

    u32 kind() override { return 15; }
    void seekLine(i32, bool = false) override {}
    void readLine(void*) override {}
    void writeLine(const void*) override {}
    PictureCodec* makeCodec() override { return new JpgCodec; }
    void finishWrite() override {}
    void loadPalette() override {}
};

// The image that reads the picture on the stream, not yet opened; none for
// unknown content. The caller owns the result; the stream stays the caller's.
Image* openPicture(Stream& stream);

// Loads the picture into destination in `format` (the destination is
// re-created at the picture's size, its palette left empty). False, with the
// destination untouched, when the stream holds no known picture or the
// picture could not be opened.
bool loadPicture(Stream& stream, Image& destination, u32 format, u32 colours);

}  // namespace vela
