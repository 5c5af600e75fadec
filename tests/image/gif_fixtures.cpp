// Picture fixtures: memory streams, our GIF writer, and giflib as the
// independent encoder and reference decoder.
#include "gif_fixtures.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>

namespace vela::fixtures {

// Opens the stream for writing so the bytes can be loaded, then seeks to 0 so the first read
// starts at the first byte.
ByteStream::ByteStream(const Bytes& bytes) : MemStream(16384) {
    open("", modeRead | modeWrite);
    if (!bytes.empty()) write(bytes.data(), static_cast<u32>(bytes.size()));
    seek(0, 0);
    // Read-only from here on: seeking past the end is a seek error, as on a
    // picture file opened for reading.
    mode = modeRead;
}

namespace {
// Packs variable-width codes least-significant bit first, the order GIF uses. The 64-bit
// accumulator holds the fewer than 8 leftover bits plus one new code.
class BitWriter {
public:
    Bytes out;
    void put(u32 code, u32 size) {
        // For example, put(5, 3) and then put(1, 2) leave 0b01101 pending with a count of 5, and
        // no byte is written yet.
        bits_ |= u64{code} << count_;
        count_ += size;
        while (count_ >= 8) {
            out.push_back(static_cast<u8>(bits_));
            bits_ >>= 8;
            count_ -= 8;
        }
    }
    // Pads the last partial byte with zero high bits. out is not cleared, so the return value is a
    // copy of everything written.
    Bytes finish() {
        if (count_ > 0) out.push_back(static_cast<u8>(bits_));
        bits_ = 0;
        count_ = 0;
        return out;
    }

private:
    u64 bits_ = 0;
    u32 count_ = 0;
};
}  // namespace

// Greedy LZW over a dense table in which entry [prefix * 256 + byte] holds the code for that
// string extended by one byte. 0 means absent, which works because assigned codes start at clear +
// 2.
Bytes lzwEncode(const u8* pixels, size_t count, u32 rootSize, const LzwOptions& options) {
    BitWriter writer;
    // For example, rootSize 2 gives clear 4, end 5, first free code 6 and 3-bit codes.
    const u32 clear = 1u << rootSize, end = clear + 1;
    // The writer mirrors the decoder's code size, which trails the
    // encoder's table by one entry.
    u32 size = rootSize + 1, decoderNext = clear + 2;
    bool firstAfterClear = true;
    auto emit = [&](u32 code) {
        writer.put(code, size);
        if (code == clear) {
            size = rootSize + 1;
            decoderNext = clear + 2;
            firstAfterClear = true;
            return;
        }
        if (firstAfterClear) {
            firstAfterClear = false;
            return;
        }
        // Once decoderNext reaches 4096 the width stays at 12, so a full table with no clear keeps
        // sending 12-bit codes and adds no entries.
        if (decoderNext < 4096) {
            ++decoderNext;
            if (decoderNext > (1u << size) - 1 && size < 12) ++size;
        }
    };
    // 4096 * 256 u16 entries, zeroed, cover every prefix code and byte pair.
    std::vector<u16> table(4096 * 256, 0);
    u32 next = clear + 2;
    if (options.clearAtStart) emit(clear);
    // With no pixels, only the optional clear and end codes are written.
    if (count > 0) {
        u32 current = pixels[0];
        for (size_t i = 1; i < count; ++i) {
            const u32 c = pixels[i];
            if (const u16 e = table[current * 256 + c]; e != 0) {
                current = e;
                continue;
            }
            emit(current);
            // When the table is full and clearWhenFull is set, the clear is sent after the current
            // code, and the pair that did not fit is not stored.
            if (next < 4096) {
                table[current * 256 + c] = static_cast<u16>(next++);
            } else if (options.clearWhenFull) {
                emit(clear);
                std::fill(table.begin(), table.end(), 0);
                next = clear + 2;
            }
            current = c;
        }
        // Flushes the last string, which the loop never emits.
        emit(current);
    }
    if (options.endCode) emit(end);
    return writer.finish();
}

// Splits data into length-prefixed chunks of at most size bytes. With size 255, 300 bytes become a
// 255-byte block and a 45-byte block, followed by a 0 when terminator is set.
Bytes subBlocks(const Bytes& data, u32 size, bool terminator) {
    Bytes out;
    for (size_t at = 0; at < data.size(); at += size) {
        const size_t n = std::min<size_t>(size, data.size() - at);
        out.push_back(static_cast<u8>(n));
        out.insert(out.end(), data.begin() + at, data.begin() + at + n);
    }
    if (terminator) out.push_back(0);
    return out;
}

// GIF's four interlace passes: every 8th row from 0, every 8th from 4, every 4th from 2, then the
// odd rows. A height of 5 gives 0, 4, 2, 1, 3.
std::vector<u32> interlaceOrder(u32 height) {
    std::vector<u32> rows;
    const u32 start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    for (u32 pass = 0; pass < 4; ++pass)
        for (u32 y = start[pass]; y < height; y += step[pass]) rows.push_back(y);
    return rows;
}

// Writes each 0xRRGGBB entry as red, green, blue bytes, and only the entries given, with no
// padding.
void appendTable(Bytes& out, const std::vector<u32>& palette) {
    for (u32 c : palette) {
        out.push_back(static_cast<u8>(c >> 16));
        out.push_back(static_cast<u8>(c >> 8));
        out.push_back(static_cast<u8>(c));
    }
}

namespace {
// Smallest n with 2 << n >= entries, the GIF size field for a table of 2^(n+1). For example, 5
// entries give n = 2, a table of 8.
u8 tableBits(size_t entries) {
    u8 n = 0;
    while ((2u << n) < entries) ++n;
    return n;
}
// Little-endian, as GIF stores its 16-bit fields.
void put16(Bytes& out, u32 v) {
    out.push_back(static_cast<u8>(v));
    out.push_back(static_cast<u8>(v >> 8));
}
}  // namespace

GifBuilder& GifBuilder::header(const char* version) {
    const std::string text = std::string("GIF") + version;
    bytes.insert(bytes.end(), text.begin(), text.end());
    return *this;
}

GifBuilder& GifBuilder::screen(u16 width, u16 height, const std::vector<u32>& palette) {
    put16(bytes, width);
    put16(bytes, height);
    // 0x80 marks a global table, 0x70 sets the colour resolution bits and the low bits give the
    // table size. The two zero bytes that follow are the background index and the aspect byte.
    bytes.push_back(palette.empty() ? 0 : static_cast<u8>(0x80 | 0x70 | tableBits(palette.size())));
    bytes.push_back(0);
    bytes.push_back(0);
    appendTable(bytes, palette);
    return *this;
}

// Writes the 0x21 introducer and the label, then fixedPart verbatim, so the caller supplies its
// length byte. Each block is size-prefixed and a zero block ends the extension.
GifBuilder& GifBuilder::extension(u8 label, const Bytes& fixedPart, const std::vector<Bytes>& blocks) {
    bytes.push_back(0x21);
    bytes.push_back(label);
    bytes.insert(bytes.end(), fixedPart.begin(), fixedPart.end());
    for (const Bytes& b : blocks) {
        bytes.push_back(static_cast<u8>(b.size()));
        bytes.insert(bytes.end(), b.begin(), b.end());
    }
    bytes.push_back(0);
    return *this;
}

// Writes an image descriptor at position 0,0. Flag 0x80 plus the size bits marks a local table and
// 0x40 marks interlacing.
GifBuilder& GifBuilder::image(u16 width, u16 height, const Bytes& pixels, u32 rootSize,
                              const std::vector<u32>& localPalette, bool interlaced,
                              const LzwOptions& options, u32 subBlockSize) {
    u8 flags = 0;
    if (!localPalette.empty()) flags |= static_cast<u8>(0x80 | tableBits(localPalette.size()));
    if (interlaced) flags |= 0x40;
    bytes.push_back(0x2C);
    put16(bytes, 0);
    put16(bytes, 0);
    put16(bytes, width);
    put16(bytes, height);
    bytes.push_back(flags);
    appendTable(bytes, localPalette);
    bytes.push_back(static_cast<u8>(rootSize));
    Bytes ordered;
    // Rows are encoded in pass order so that a decoder's deinterlacing puts each back where it
    // was.
    if (interlaced) {
        for (u32 y : interlaceOrder(height))
            ordered.insert(ordered.end(), pixels.begin() + size_t{y} * width,
                           pixels.begin() + size_t{y + 1} * width);
    } else {
        ordered = pixels;
    }
    const Bytes data = lzwEncode(ordered.data(), ordered.size(), rootSize, options);
    const Bytes blocks = subBlocks(data, subBlockSize);
    bytes.insert(bytes.end(), blocks.begin(), blocks.end());
    return *this;
}

// Writes the descriptor and root size with no table and no encoding, so data must already be in
// sub-block form.
GifBuilder& GifBuilder::rawImage(u16 width, u16 height, u8 flags, u8 rootSize, const Bytes& data) {
    bytes.push_back(0x2C);
    put16(bytes, 0);
    put16(bytes, 0);
    put16(bytes, width);
    put16(bytes, height);
    bytes.push_back(flags);
    bytes.push_back(rootSize);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return *this;
}

GifBuilder& GifBuilder::append(const Bytes& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
}

GifBuilder& GifBuilder::trailer() {
    bytes.push_back(0x3B);
    return *this;
}

namespace {
// giflib read callback. It returns a short count at the end of the bytes, which giflib sees as a
// truncated file.
int readFromMemory(GifFileType* gif, GifByteType* buffer, int length) {
    auto* r = static_cast<GiflibMemoryReader*>(gif->UserData);
    const size_t n = std::min<size_t>(static_cast<size_t>(length), r->bytes->size() - r->position);
    std::memcpy(buffer, r->bytes->data() + r->position, n);
    r->position += n;
    return static_cast<int>(n);
}
int writeToMemory(GifFileType* gif, const GifByteType* buffer, int length) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), buffer, buffer + length);
    return length;
}
// An empty palette gives nullptr, so giflib writes no colour table.
ColorMapObject* makeMap(const std::vector<u32>& palette) {
    if (palette.empty()) return nullptr;
    std::vector<GifColorType> colours(palette.size());
    for (size_t i = 0; i < palette.size(); ++i)
        colours[i] = GifColorType{static_cast<GifByteType>(palette[i] >> 16),
                                  static_cast<GifByteType>(palette[i] >> 8),
                                  static_cast<GifByteType>(palette[i])};
    return GifMakeMapObject(static_cast<int>(palette.size()), colours.data());
}
}  // namespace

GifFileType* openWithGiflib(GiflibMemoryReader& reader, int* error) {
    return DGifOpen(&reader, readFromMemory, error);
}

// Only the first image is decoded. ok stays false when opening fails, when slurping fails or when
// there are no images, and the local table is used before the global one.
GiflibPicture decodeWithGiflib(const Bytes& file) {
    GiflibPicture picture;
    GiflibMemoryReader reader{&file};
    int error = 0;
    GifFileType* gif = openWithGiflib(reader, &error);
    if (gif == nullptr) return picture;
    if (DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0) {
        const SavedImage& image = gif->SavedImages[0];
        picture.ok = true;
        picture.width = image.ImageDesc.Width;
        picture.height = image.ImageDesc.Height;
        picture.pixels.assign(image.RasterBits,
                              image.RasterBits + size_t(picture.width) * picture.height);
        const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
        if (map)
            for (int i = 0; i < map->ColorCount; ++i)
                picture.palette.push_back((u32{map->Colors[i].Red} << 16) |
                                          (u32{map->Colors[i].Green} << 8) | map->Colors[i].Blue);
    }
    // Closes the file whenever it was opened, whether or not the slurp succeeded.
    DGifCloseFile(gif, &error);
    return picture;
}

Bytes encodeWithGiflib(int screenWidth, int screenHeight, const std::vector<u32>& globalPalette,
                       const std::vector<GiflibExtension>& extensions,
                       const std::vector<GiflibFrame>& frames) {
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, writeToMemory, &error);
    if (gif == nullptr) return out;
    // true asks giflib for the 89a version string.
    EGifSetGifVersion(gif, true);
    ColorMapObject* global = makeMap(globalPalette);
    EGifPutScreenDesc(gif, screenWidth, screenHeight, 8, 0, global);
    GifFreeMapObject(global);
    for (const GiflibExtension& e : extensions) {
        EGifPutExtensionLeader(gif, e.label);
        for (const Bytes& b : e.blocks)
            EGifPutExtensionBlock(gif, static_cast<int>(b.size()), b.data());
        EGifPutExtensionTrailer(gif);
    }
    for (const GiflibFrame& f : frames) {
        ColorMapObject* local = makeMap(f.localPalette);
        EGifPutImageDesc(gif, 0, 0, f.width, f.height, f.interlaced, local);
        GifFreeMapObject(local);
        std::vector<u32> rows;
        // EGifPutLine takes lines in file order, so interlaced frames are fed rows in pass order.
        if (f.interlaced) {
            rows = interlaceOrder(static_cast<u32>(f.height));
        } else {
            for (int y = 0; y < f.height; ++y) rows.push_back(static_cast<u32>(y));
        }
        Bytes line(static_cast<size_t>(f.width));
        for (u32 y : rows) {
            std::memcpy(line.data(), f.pixels.data() + size_t{y} * f.width, line.size());
            EGifPutLine(gif, line.data(), f.width);
        }
    }
    EGifCloseFile(gif, &error);
    return out;
}

// Gives a repeatable picture for each seed: a diagonal ramp plus rings around a centre in the
// lower right quarter, with optional noise, reduced modulo colours.
Bytes makePixels(u32 width, u32 height, u32 colours, u32 seed) {
    Bytes pixels(size_t{width} * height);
    // A linear congruential step. The >> 8 drops the weakest low bits.
    u32 state = seed * 2654435761u + 1;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    // The + 1 keeps the modulo nonzero for widths under 4. A width of 8 puts cx in 4..6.
    const u32 cx = width / 2 + next() % (width / 4 + 1), cy = height / 2 + next() % (height / 4 + 1);
    const u32 noise = next() % 8;
    for (u32 y = 0; y < height; ++y)
        for (u32 x = 0; x < width; ++x) {
            const u32 dx = x > cx ? x - cx : cx - x, dy = y > cy ? y - cy : cy - y;
            u32 v = (x + 2 * y) / 7 + ((dx * dx + dy * dy) / 97) % 5;
            // noise is 0..7, and when it is nonzero each pixel is replaced by a random value with
            // probability 1 / (noise * 9 + 1).
            if (noise && next() % (noise * 9 + 1) == 0) v = next();
            pixels[size_t{y} * width + x] = static_cast<u8>(v % colours);
        }
    return pixels;
}

std::vector<u32> makePalette(u32 entries, u32 seed) {
    std::vector<u32> palette(entries);
    // A multiplicative hash of the index is mixed with the seed, and the mask keeps colours to 24
    // bits.
    for (u32 i = 0; i < entries; ++i) palette[i] = ((i * 2654435761u) ^ (seed * 40503u)) & 0xFFFFFF;
    return palette;
}

}  // namespace vela::fixtures
