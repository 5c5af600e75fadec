// The stream interface over files and memory, and the forwarding base of the
// layered streams (buffer, chunk container, archive and its entry streams).
// Streams record failures (Basic_ErrHnd) and never end the program; the
// caller tests failed() right after a call that may fail. Destroying a stream
// never closes it: owners close explicitly.
#pragma once

#include "std/std.h"

namespace vela {

class Stream : public Basic_ErrHnd {
public:
    static constexpr u32 modeRead = 1;
    static constexpr u32 modeWrite = 2;     // also lets seek extend the stream
    static constexpr u32 modeCreate = 4;    // create a missing file (archive: entry)
    static constexpr u32 modeTruncate = 8;  // empty an existing file (archive: new entry)

    i32 position = 0;
    i32 length = 0;
    u32 mode = 0;

    Stream() = default;

    // slot 3: opens by name; an open stream is closed first.
    virtual void open(const char* name, u32 openMode);
    // slot 4
    virtual void close();
    // slot 5: reads up to count bytes; returns how many were read.
    virtual u32 read(void* buffer, u32 count) = 0;
    // slot 6: returns how many bytes were written.
    virtual u32 write(const void* buffer, u32 count) = 0;
    // slot 7: next byte 0..255, 0 when none is left.
    virtual u32 readByte() = 0;
    // slot 8: writes the low 8 bits.
    virtual void writeByte(u32 value) = 0;
    // slot 9: origin 0 from the start, 1 from the position, 2 from the end.
    virtual i32 seek(i32 offset, i32 origin) = 0;
    // slot 10: the end of the stream becomes the current position.
    virtual i32 truncate() = 0;
    // slot 11
    virtual i32 tell() { return position; }
    // slot 12
    virtual i32 size() { return length; }

    bool isOpen() const { return (flags & flagOpen) != 0; }

protected:
    // Target of a seek from origin 0 (start), 1 (position) or 2 (end), in 64
    // bits so that no offset wraps.
    static i64 seekTarget(i64 offset, i32 origin, i64 current, i64 end) {
        return origin == 1 ? current + offset : origin == 2 ? end + offset : offset;
    }
};

// The operating system's file calls, replaceable so that tests can watch
// the pieces a transfer is cut into and make calls fail.
struct HostFileOps {
    int (*open)(const char* name, int flags, int permissions);
    long (*read)(int handle, void* buffer, unsigned long count);
    long (*write)(int handle, const void* buffer, unsigned long count);
    long long (*seek)(int handle, long long offset, int whence);
    int (*close)(int handle);
    long long (*fileSize)(int handle);
    int (*truncate)(int handle, long long length);
};
HostFileOps& hostFileOps();
const HostFileOps& defaultHostFileOps();

class DiskStream : public Stream {
public:
    // No handle: handle 0 is a real file (standard input), so "none" is -1.
    static constexpr int kNoHandle = -1;
    int handle = kNoHandle;

    ~DiskStream() override = default;
    void open(const char* name, u32 openMode) override;
    void close() override;
    u32 read(void* buffer, u32 count) override;
    u32 write(const void* buffer, u32 count) override;
    u32 readByte() override;
    void writeByte(u32 value) override;
    i32 seek(i32 offset, i32 origin) override;
    i32 truncate() override;
};

class MemStream : public Stream {
public:
    u8* block = nullptr;  // owned data block
    u8* cursor = nullptr;  // block + position
    u32 capacity = 0;
    u32 initialCapacity = 0;

    explicit MemStream(u32 initialCapacity = 16384) : initialCapacity(initialCapacity) {}
    ~MemStream() override { freeBlock(block); }

    void open(const char* name, u32 openMode) override;
    void close() override;
    u32 read(void* buffer, u32 count) override;
    u32 write(const void* buffer, u32 count) override;
    u32 readByte() override;
    void writeByte(u32 value) override;
    i32 seek(i32 offset, i32 origin) override;
    i32 truncate() override;

    const u8* data() const { return block; }

private:
    // Makes room for `end` bytes; false (and nothing changed) when it cannot.
    bool reserve(u64 end, u64 step);
};

// Forwards to an inner stream; owns it unless it was open when lent.
class AbstractStream : public Stream {
public:
    Stream* inner = nullptr;
    bool borrowed = false;

    // With no inner stream a new DiskStream is used.
    explicit AbstractStream(Stream* innerStream = nullptr);
    ~AbstractStream() override;

    void open(const char* name, u32 openMode) override;
    void close() override;
    u32 read(void* buffer, u32 count) override { return inner->read(buffer, count); }
    u32 write(const void* buffer, u32 count) override { return inner->write(buffer, count); }
    u32 readByte() override { return inner->readByte(); }
    void writeByte(u32 value) override { inner->writeByte(value); }
    i32 seek(i32 offset, i32 origin) override { return inner->seek(offset, origin); }
    i32 truncate() override;

protected:
    // The inner seek with its failure copied upward.
    i32 forwardSeek(i32 offset, i32 origin) {
        const i32 result = inner->seek(offset, origin);
        propagate();
        return result;
    }
    // Seeks inside a window of the inner stream that starts at `base` and
    // holds `size` bytes (an archive entry, a chunk's payload); origin 1
    // counts from the inner position. Returns the inner position reached.
    i64 seekInWindow(i32 offset, i32 origin, i64 base, i64 size);
    // Copies the inner stream's failed state upward.
    void propagate() {
        if (inner->failed()) error(inner->errorCode);
    }
};

}  // namespace vela
