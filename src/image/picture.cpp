// Picture codecs, stream images and the loader by content.
#include "image/picture.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "image/convert.h"
#include "image/gif.h"
#include "image/raw.h"

namespace vela {

// The base codec accepts any data, and its headers read nothing and write nothing.
bool PictureCodec::isValid() { return true; }

i32 PictureCodec::readHeader(Stream&, ImageInfo& info) {
    // No field is read from the stream; only the derived fields of the given description are
    // recomputed, and 0 reports success.
    recompute(info);
    return 0;
}

i32 PictureCodec::writeHeader(Stream&, ImageInfo&) { return 0; }

// Stream images record the error code and set the flag instead of ending the program, so callers
// must check flagError.
void SImage::error(i32 code) {
    errorCode = code;
    setFlags(flagError, true);
}

ARGB& SImage::palette() {
    // An indexed image loads its palette on the first request that finds the list empty.
    if (isIndexed() && paletteList.count == 0) loadPalette();
    return paletteList;
}

void SImage::create(Point size, u32 format, u32 colours, const ARGB* palette, i32 tag) {
    Image::create(size, format, colours, palette, tag);
    setFlags(flagWriting, true);
    line = 0;
    rowsAvailable = 0;
    headerFailed = false;
    // A fresh codec writes the header and is deleted at once. A nonzero code sets headerFailed,
    // which makes writeLine and release skip the file.
    PictureCodec* codec = makeCodec();
    const i32 code = codec->writeHeader(*stream, info);
    delete codec;
    if (code != 0) {
        headerFailed = true;
        error(code);
        return;
    }
    seekLine(0, true);
}

void SImage::release() {
    // A file whose header could not be written is not finished either.
    if ((flags & flagWriting) && !headerFailed) finishWrite();
    // Once finished, a second release must not write the file again.
    setFlags(flagWriting, false);
    Image::release();
}

void SImage::open() {
    Image::open();
    line = 0;
    rowsAvailable = 0;
    headerFailed = false;
    setFlags(flagWriting, false);
    PictureCodec* codec = makeCodec();
    // The codec fills info from the stream. On success every row counts as available and the
    // stream is placed at row 0.
    const i32 code = codec->readHeader(*stream, info);
    delete codec;
    if (code != 0) {
        headerFailed = true;
        error(code);
        return;
    }
    loadPalette();
    rowsAvailable = info.size.y;
    seekLine(0, true);
}

PictureCodec* SImage::makeCodec() { return new PictureCodec; }

void SImage_Direct::seekLine(i32 row, bool force) {
    // force re-seeks the stream even when it is already on that row. Row size.y is the end
    // position and is allowed.
    if (!force && row == line) return;
    if (row < 0 || row > info.size.y) {
        error(errSeek);
        return;
    }
    line = row;
    rowsAvailable = std::max(rowsAvailable, row);
    // A negative dataOffset counts as 0. Example: 3000-byte lines, row 1000 and offset 54 give
    // 3000054. The stream's seek takes an i32, so larger offsets are refused.
    const u64 offset = u64{info.bytesPerLine} * static_cast<u64>(row) + static_cast<u64>(std::max(dataOffset, 0));
    if (offset > static_cast<u64>(std::numeric_limits<i32>::max())) {
        error(errSeek);
        return;
    }
    stream->seek(static_cast<i32>(offset), 0);
    if (stream->failed()) error(errSeek);
}

void SImage_Direct::readLine(void* buffer) {
    if (line >= rowsAvailable || headerFailed) return;
    ++line;
    const u32 want = info.bytesPerLine;
    const u32 got = stream->read(buffer, want);
    // A short read zero-fills the rest of the row and records errRead. The line still advances.
    if (got < want) std::memset(static_cast<u8*>(buffer) + got, 0, want - got);
    if (stream->failed() || got < want) error(errRead);
}

void SImage_Direct::writeLine(const void* buffer) {
    // Rows after a header that could not be written would describe nothing.
    if (line >= info.size.y || headerFailed) return;
    ++line;
    rowsAvailable = std::max(rowsAvailable, line);
    const u32 want = info.bytesPerLine;
    const u32 put = stream->write(buffer, want);
    if (stream->failed() || put < want) error(errWrite);
}

Image* openPicture(Stream& stream) {
    ImageInfo scratch;
    RawCodec raw;
    raw.readHeader(stream, scratch);
    // The probe tries RAW first, then GIF. The returned image is not opened yet and belongs to the
    // caller.
    if (raw.isValid()) return new SImage_RAW(&stream);
    GifCodec gif;
    gif.readHeader(stream, scratch);
    if (gif.isValid()) return new GIFImage(&stream);
    return nullptr;
}

bool loadPicture(Stream& stream, Image& destination, u32 format, u32 colours) {
    Image* picture = openPicture(stream);
    if (picture == nullptr) return false;
    picture->open();
    // A header that failed, or a GIF without an image, gives nothing to
    // convert: the destination stays as it was.
    auto* streamImage = dynamic_cast<SImage*>(picture);
    // Stream images report a failed header through headerFailed. A GIFImage that created nothing
    // is not marked open.
    const bool opened = streamImage ? !streamImage->headerFailed : picture->isOpen();
    if (opened) convertImage(*picture, format, colours, &destination);
    // The picture is released before it is deleted, so a stream image's release logic runs.
    picture->release();
    delete picture;
    return opened;
}

}  // namespace vela
