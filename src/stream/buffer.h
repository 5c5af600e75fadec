// A block cache in front of another stream: the many small reads of the
// picture decoders and the scene loader become one inner read per block.
// The block is aligned to multiples of blockSize; writing is supported, a
// dirty block goes back to its place before the cache moves on.
#pragma once

#include "stream/stream.h"

namespace vela {

class BufferStream : public AbstractStream {
public:
    u32 blockSize = 0;
    u8* buffer = nullptr;
    u8* cursor = nullptr;  // buffer + (position - blockStart)
    i32 blockStart = 0;
    i32 blockEnd = 0;
    bool dirty = false;

    BufferStream(Stream* innerStream, u32 blockBytes);
    ~BufferStream() override;

    void changeBlockSize(u32 n);

    void open(const char* name, u32 openMode) override;
    void close() override;
    u32 read(void* buffer, u32 count) override;
    u32 write(const void* buffer, u32 count) override;
    u32 readByte() override;
    void writeByte(u32 value) override;
    i32 seek(i32 offset, i32 origin) override;
    i32 truncate() override { return AbstractStream::truncate(); }
    i32 tell() override { return position; }
    i32 size() override { return length; }

private:
    void fill();
    void flush();
    void nextBlock();
};

}  // namespace vela
