// GIF decoding: block records, the LZW decoder and the GIF picture image.
#include "image/gif.h"

#include <cstring>

namespace vela {

namespace {

constexpr u32 kMaxCodes = 4096;
constexpr u32 kMaxCodeSize = 12;

// Reads `n` bytes (n <= 16), zero-filling what the stream does not give.
void readRecord(Stream& stream, u8* bytes, u32 n) {
    std::memset(bytes, 0, n);
    stream.read(bytes, n);
}

void readColourTable(Stream& stream, u8 flags, ARGB& palette) {
    const u32 entries = 2u << (flags & 7);
    u8 table[3 * 256] = {};
    stream.read(table, 3 * entries);
    palette.resize(entries);
    for (u32 i = 0; i < entries; ++i)
        palette[i + 1] = makeColour(table[3 * i], table[3 * i + 1], table[3 * i + 2]);
}

// One image's code stream. Strings are produced straight into the output
// when they fit; a string that crosses the end of the request waits on the
// pending stack, last character on top, and is delivered first next time.
class LzwDecoder {
public:
    LzwDecoder(Stream& stream, u32 rootSize) : stream_(stream) { start(rootSize); }

    // Delivers up to n pixels; returns how many (fewer once the data ended).
    u64 decode(u8* out, u64 n) {
        u64 done = 0;
        while (pending_ != 0 && done < n) out[done++] = stack_[--pending_];
        while (done < n && !ended_) {
            u32 code;
            if (!readCode(code) || code == endCode_) break;
            if (code == clearCode_) {
                reset();
                // Clears may follow one another; the code after them must be a root.
                do {
                    if (!readCode(code)) break;
                } while (code == clearCode_);
                if (ended_ || code >= clearCode_) break;
                out[done++] = static_cast<u8>(code);
                oldCode_ = firstChar_ = code;
                continue;
            }
            // A code the table does not hold yet (other than the one being
            // built) means the data is damaged: the image ends here.
            if (code > nextCode_) break;
            const bool pendingEntry = code == nextCode_;
            const u32 base = pendingEntry ? oldCode_ : code;
            const u64 length = u64{length_[base]} + (pendingEntry ? 1 : 0);
            u32 s = base;
            if (done + length <= n) {
                u8* p = out + done + length - 1;
                if (pendingEntry) *p-- = static_cast<u8>(firstChar_);
                while (s > endCode_) {
                    *p-- = suffix_[s];
                    s = prefix_[s];
                }
                *p = static_cast<u8>(s);
                done += length;
            } else {
                if (pendingEntry) stack_[pending_++] = static_cast<u8>(firstChar_);
                while (s > endCode_) {
                    stack_[pending_++] = suffix_[s];
                    s = prefix_[s];
                }
                stack_[pending_++] = static_cast<u8>(s);
                while (pending_ != 0 && done < n) out[done++] = stack_[--pending_];
            }
            firstChar_ = s;
            if (nextCode_ < kMaxCodes) {
                prefix_[nextCode_] = static_cast<u16>(oldCode_);
                suffix_[nextCode_] = static_cast<u8>(firstChar_);
                length_[nextCode_] = static_cast<u16>(length_[oldCode_] + 1);
                ++nextCode_;
                if (nextCode_ > codeMask_ && codeSize_ < kMaxCodeSize) {
                    ++codeSize_;
                    codeMask_ = (1u << codeSize_) - 1;
                }
            }
            oldCode_ = code;
        }
        if (done < n) ended_ = true;
        return done;
    }

private:
    void start(u32 rootSize) {
        rootSize_ = rootSize;
        clearCode_ = 1u << rootSize;
        endCode_ = clearCode_ + 1;
        for (u32 c = 0; c < clearCode_; ++c) {
            prefix_[c] = 0;
            suffix_[c] = static_cast<u8>(c);
            length_[c] = 1;
        }
        reset();
        u32 code;
        do {
            if (!readCode(code)) return;
        } while (code == clearCode_);
        // The first code must be a root; anything else ends the data.
        if (code >= clearCode_) {
            ended_ = true;
            return;
        }
        oldCode_ = firstChar_ = code;
        stack_[pending_++] = static_cast<u8>(code);
    }

    void reset() {
        codeSize_ = rootSize_ + 1;
        codeMask_ = (1u << codeSize_) - 1;
        nextCode_ = clearCode_ + 2;
    }

    // Codes are taken least significant bit first across sub-block bounds.
    bool readCode(u32& code) {
        while (bitCount_ < codeSize_) {
            if (blockPos_ == blockLength_ && !nextBlock()) return false;
            bits_ |= u32{block_[blockPos_++]} << bitCount_;
            bitCount_ += 8;
        }
        code = bits_ & codeMask_;
        bits_ >>= codeSize_;
        bitCount_ -= codeSize_;
        return true;
    }

    // A zero-length sub-block or the end of the stream ends the data.
    bool nextBlock() {
        if (ended_) return false;
        const u32 length = stream_.readByte();
        const u32 got = length ? stream_.read(block_, length) : 0;
        if (got == 0) {
            ended_ = true;
            return false;
        }
        blockLength_ = got;
        blockPos_ = 0;
        return true;
    }

    Stream& stream_;
    u32 rootSize_ = 0, clearCode_ = 0, endCode_ = 0;
    u32 codeSize_ = 0, codeMask_ = 0, nextCode_ = 0;
    u32 oldCode_ = 0, firstChar_ = 0;
    bool ended_ = false;
    u16 prefix_[kMaxCodes];
    u8 suffix_[kMaxCodes];
    u16 length_[kMaxCodes];
    // A string is at most one character longer than the longest table entry.
    u8 stack_[kMaxCodes + 2];
    u32 pending_ = 0;
    u8 block_[256];
    u32 blockLength_ = 0, blockPos_ = 0;
    u32 bits_ = 0, bitCount_ = 0;
};

void decodeImage(Stream& stream, MemImage& image, ARGB& palette) {
    u8 bytes[GIFIMDESC::kSize];
    readRecord(stream, bytes, GIFIMDESC::kSize);
    GIFIMDESC desc;
    desc.left = getLE16(bytes);
    desc.top = getLE16(bytes + 2);
    desc.width = getLE16(bytes + 4);
    desc.height = getLE16(bytes + 6);
    desc.flags = bytes[8];
    if (desc.flags & kGifColourTable) {
        palette.clear();
        readColourTable(stream, desc.flags, palette);
    }
    if (desc.width > kMaxPictureSide || desc.height > kMaxPictureSide) return;
    const u32 rootSize = stream.readByte();
    if (rootSize > 8) return;

    image.create(Point(desc.width, desc.height), Indexed8, palette.count, &palette, -1);
    auto* decoder = new LzwDecoder(stream, rootSize);
    const u32 width = desc.width, height = desc.height;
    // Pixels the data does not reach are 0.
    if (desc.flags & kGifInterlaced) {
        static constexpr u32 kStart[4] = {0, 4, 2, 1};
        static constexpr u32 kStep[4] = {8, 8, 4, 2};
        bool more = true;
        for (u32 pass = 0; pass < 4; ++pass)
            for (u32 y = kStart[pass]; y < height; y += kStep[pass]) {
                u8* row = image.row(y);
                const u64 got = more ? decoder->decode(row, width) : 0;
                if (got < width) {
                    std::memset(row + got, 0, width - got);
                    more = false;
                }
            }
    } else if (image.pixels) {
        // Rows follow one another in the block: one request for all of them.
        const u64 count = u64{width} * height;
        const u64 got = decoder->decode(image.pixels, count);
        if (got < count) std::memset(image.pixels + got, 0, count - got);
    }
    delete decoder;
}

}  // namespace

MemImage* decodeGif(Stream& stream, MemImage* image) {
    if (image == nullptr) image = new MemImage;
    GifCodec signature;
    readRecord(stream, signature.header, GIFHEADER::kSize);
    if (!signature.isValid()) return image;

    u8 bytes[GIFSCDESC::kSize];
    readRecord(stream, bytes, GIFSCDESC::kSize);
    GIFSCDESC screen;
    screen.flags = bytes[4];
    ARGB palette;
    if (screen.flags & kGifColourTable) readColourTable(stream, screen.flags, palette);

    for (;;) {
        const u32 introducer = stream.readByte();
        if (introducer == 0x2C) {
            decodeImage(stream, *image, palette);
            break;
        }
        if (introducer != 0x21) break;
        u8 record[16];
        switch (stream.readByte()) {
            case 0xF9: readRecord(stream, record, 5); break;
            case 0x01: readRecord(stream, record, 13); break;
            case 0xFF: readRecord(stream, record, 12); break;
            case 0xFE: break;
            default: continue;  // unknown label: its sub-blocks are not skipped
        }
        for (u32 length = stream.readByte(); length > 0; length = stream.readByte())
            stream.seek(static_cast<i32>(length), 1);
    }
    return image;
}

bool GifCodec::isValid() {
    return header[0] == 'G' && header[1] == 'I' && header[2] == 'F' && header[3] == '8' &&
           (header[4] == '7' || header[4] == '9') && header[5] == 'a';
}

i32 GifCodec::readHeader(Stream& stream, ImageInfo&) {
    std::memset(header, 0, sizeof header);
    stream.seek(0, 0);
    stream.read(header, sizeof header);
    if (stream.failed()) return stream.errorCode;
    return isValid() ? 0 : errInvalidFormat;
}

void GIFImage::open() {
    stream->seek(0, 0);
    decodeGif(*stream, this);
}

}  // namespace vela
