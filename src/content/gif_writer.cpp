// GIF files through giflib's encoder (into memory), RAW files through
// SImage_RAW over a memory stream.
#include "content/gif_writer.h"

#include <gif_lib.h>

#include <cstring>

#include "image/raw.h"
#include "stream/stream.h"

namespace vela {

namespace {

// giflib's output callback. EGifOpen hands it the vector passed as user data, and each encoded
// chunk is appended to that vector; returning `count` tells giflib that every byte was taken.
int appendBytes(GifFileType* gif, const GifByteType* data, int count) {
    auto* out = static_cast<std::vector<u8>*>(gif->UserData);
    out->insert(out->end(), data, data + count);
    return count;
}

// Both writers run this first, so neither encoder sees a picture that breaks these rules: sizes
// from 1 to 65535, exactly width × height pixels, 1 to 256 colours, and every index below the
// palette size. Only the first failing rule sets `error`.
bool checkPicture(const IndexedPicture& p, std::string& error) {
    if (p.width == 0 || p.height == 0 || p.width > 65535 || p.height > 65535) {
        error = "picture size " + std::to_string(p.width) + " x " + std::to_string(p.height) + " cannot be stored";
        return false;
    }
    // size_t{p.width} widens before the multiply, so 65535 × 65535 cannot wrap around in 32 bits.
    if (p.pixels.size() != size_t{p.width} * p.height) {
        error = "picture holds " + std::to_string(p.pixels.size()) + " pixels, not width x height";
        return false;
    }
    if (p.palette.empty() || p.palette.size() > 256) {
        error = "palette of " + std::to_string(p.palette.size()) + " colours (1 to 256 can be stored)";
        return false;
    }
    for (u8 index : p.pixels)
        if (index >= p.palette.size()) {
            error = "pixel index " + std::to_string(index) + " beyond the palette of " +
                    std::to_string(p.palette.size()) + " colours";
            return false;
        }
    return true;
}

}  // namespace

bool writeGif(const IndexedPicture& picture, std::vector<u8>& out, std::string& error) {
    out.clear();
    if (!checkPicture(picture, error)) return false;
    // The colour table must hold a power of two entries, 2 or more. For example, 5 colours give 8
    // entries and 1 colour gives 2; the extra entries stay black.
    int entries = 2;
    while (entries < static_cast<int>(picture.palette.size())) entries *= 2;
    std::vector<GifColorType> colours(entries, GifColorType{0, 0, 0});
    for (size_t i = 0; i < picture.palette.size(); ++i)
        colours[i] = GifColorType{static_cast<GifByteType>(picture.palette[i] >> 16),
                                  static_cast<GifByteType>(picture.palette[i] >> 8),
                                  static_cast<GifByteType>(picture.palette[i])};
    int status = 0;
    // The encoder writes straight into `out` through appendBytes; nothing goes to disk.
    GifFileType* gif = EGifOpen(&out, appendBytes, &status);
    if (gif == nullptr) {
        error = std::string("giflib: ") + GifErrorString(status);
        return false;
    }
    ColorMapObject* map = GifMakeMapObject(entries, colours.data());
    bool ok = map != nullptr;
    // Finds the bit depth of the table: 8 entries give 3 bits, 256 give 8.
    int bits = 1;
    while ((1 << bits) < entries) ++bits;
    // Each step runs only while `ok` holds, so the first failing call skips all later ones.
    // gif->Error then still holds its reason.
    ok = ok && EGifPutScreenDesc(gif, static_cast<int>(picture.width), static_cast<int>(picture.height), bits, 0,
                                 map) == GIF_OK;
    ok = ok && EGifPutImageDesc(gif, 0, 0, static_cast<int>(picture.width), static_cast<int>(picture.height),
                                false, nullptr) == GIF_OK;
    std::vector<GifPixelType> row(picture.width);
    for (u32 y = 0; ok && y < picture.height; ++y) {
        std::memcpy(row.data(), picture.pixels.data() + size_t{y} * picture.width, picture.width);
        ok = EGifPutLine(gif, row.data(), static_cast<int>(picture.width)) == GIF_OK;
    }
    if (!ok) error = std::string("giflib: ") + GifErrorString(gif->Error);
    GifFreeMapObject(map);
    // Closing writes the rest of the file. Its error replaces `error` only when nothing failed
    // earlier, so the first message is the one kept.
    if (EGifCloseFile(gif, &status) != GIF_OK && ok) {
        error = std::string("giflib: ") + GifErrorString(status);
        ok = false;
    }
    // On any failure `out` is emptied, so callers never get part of a file.
    if (!ok) out.clear();
    return ok;
}

bool writeRawPicture(const IndexedPicture& picture, std::vector<u8>& out, std::string& error) {
    out.clear();
    if (!checkPicture(picture, error)) return false;
    ARGB palette(static_cast<u32>(picture.palette.size()));
    for (size_t i = 0; i < picture.palette.size(); ++i) palette.data[i + 1] = picture.palette[i] & 0xFFFFFF;
    MemStream stream;
    stream.open("picture.raw", Stream::modeRead | Stream::modeWrite | Stream::modeCreate);
    SImage_RAW raw(&stream);
    raw.create(Point{static_cast<i32>(picture.width), static_cast<i32>(picture.height)}, Indexed8,
               static_cast<u32>(picture.palette.size()), &palette, -1);
    // Writing stops at the first row the writer reports as failed.
    for (u32 y = 0; y < picture.height && !raw.failed(); ++y)
        raw.writeLine(picture.pixels.data() + size_t{y} * picture.width);
    raw.release();
    if (raw.failed() || stream.failed()) {
        error = std::string("RAW writer: ") + errorMessage(raw.failed() ? raw.errorCode : stream.errorCode);
        return false;
    }
    // The file is the whole memory stream, header included.
    out.assign(stream.data(), stream.data() + stream.size());
    return true;
}

}  // namespace vela
