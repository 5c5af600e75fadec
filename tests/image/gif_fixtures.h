// Test and benchmark fixtures for pictures: memory streams over bytes, a GIF
// writer of our own (with an LZW encoder whose choices tests steer: clear
// codes, a table filled without clear, sub-block sizes), and giflib as the
// independent encoder and reference decoder.
#pragma once

#include <gif_lib.h>

#include <string>
#include <vector>

#include "stream/stream.h"

namespace vela::fixtures {

using Bytes = std::vector<u8>;

// A read-only memory stream holding `bytes`, positioned at 0.
class ByteStream : public MemStream {
public:
    explicit ByteStream(const Bytes& bytes);
};

struct LzwOptions {
    bool clearAtStart = true;
    bool clearWhenFull = true;   // else the table fills and stays full
    bool endCode = true;
};

// The code stream (not yet cut into sub-blocks) of `pixels` at this root size.
Bytes lzwEncode(const u8* pixels, size_t count, u32 rootSize, const LzwOptions& options = {});
// Cuts data into sub-blocks of at most `size` bytes and adds the terminator.
Bytes subBlocks(const Bytes& data, u32 size = 255, bool terminator = true);

// Rows of an interlaced image in file order.
std::vector<u32> interlaceOrder(u32 height);

// Builds a GIF file block by block.
class GifBuilder {
public:
    Bytes bytes;

    GifBuilder& header(const char* version = "89a");
    // `palette` empty: no global table; else its size must be 2^(n+1).
    GifBuilder& screen(u16 width, u16 height, const std::vector<u32>& palette);
    GifBuilder& extension(u8 label, const Bytes& fixedPart, const std::vector<Bytes>& subBlocks);
    // Pixels in natural row order; the writer reorders interlaced rows.
    GifBuilder& image(u16 width, u16 height, const Bytes& pixels, u32 rootSize,
                      const std::vector<u32>& localPalette = {}, bool interlaced = false,
                      const LzwOptions& options = {}, u32 subBlockSize = 255);
    // The descriptor, root size and raw data given as they are.
    GifBuilder& rawImage(u16 width, u16 height, u8 flags, u8 rootSize, const Bytes& data);
    GifBuilder& append(const Bytes& more);
    GifBuilder& trailer();
};

// Colour table entries as 0x00RRGGBB written red, green, blue.
void appendTable(Bytes& out, const std::vector<u32>& palette);

// What giflib reads from a file: the first image's pixels (deinterlaced) and
// its palette (local, else global).
struct GiflibPicture {
    bool ok = false;
    int width = 0;
    int height = 0;
    Bytes pixels;
    std::vector<u32> palette;
};
GiflibPicture decodeWithGiflib(const Bytes& file);

// Opens bytes in memory for giflib's decoder; the reader must outlive the
// returned file (nullptr with `error` set on failure).
struct GiflibMemoryReader {
    const Bytes* bytes;
    size_t position = 0;
};
GifFileType* openWithGiflib(GiflibMemoryReader& reader, int* error);

// One image as giflib writes it.
struct GiflibFrame {
    int width = 1;
    int height = 1;
    Bytes pixels;                 // natural row order
    std::vector<u32> localPalette;  // empty: none (size must be a power of 2)
    bool interlaced = false;
};
struct GiflibExtension {
    int label;
    std::vector<Bytes> blocks;  // the first is the fixed part where the label has one
};
// A file written by giflib's encoder.
Bytes encodeWithGiflib(int screenWidth, int screenHeight, const std::vector<u32>& globalPalette,
                       const std::vector<GiflibExtension>& extensions,
                       const std::vector<GiflibFrame>& frames);

// A picture with structure (gradients, shapes and some noise), values below
// `colours`.
Bytes makePixels(u32 width, u32 height, u32 colours, u32 seed);
std::vector<u32> makePalette(u32 entries, u32 seed);

}  // namespace vela::fixtures
