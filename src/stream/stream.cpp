// Stream base, disk and memory streams, and the forwarding base.
#include "stream/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace vela {

namespace {

// The largest 32-bit position. File sizes, writes and seeks are all bounded by it.
constexpr i64 kMaxLength = std::numeric_limits<i32>::max();

int hostOpen(const char* name, int flags, int permissions) { return ::open(name, flags, permissions); }
long hostRead(int handle, void* buffer, unsigned long count) { return ::read(handle, buffer, count); }
long hostWrite(int handle, const void* buffer, unsigned long count) {
    return ::write(handle, buffer, count);
}
long long hostSeek(int handle, long long offset, int whence) { return ::lseek(handle, offset, whence); }
int hostClose(int handle) { return ::close(handle); }
long long hostFileSize(int handle) {
    struct stat st;
    if (::fstat(handle, &st) != 0) return -1;
    return st.st_size;
}

int hostTruncate(int handle, long long length) { return ::ftruncate(handle, length); }

}  // namespace

// The fixed table of the system calls, kept so that a replaced entry can be restored.
const HostFileOps& defaultHostFileOps() {
    static const HostFileOps ops{hostOpen, hostRead, hostWrite, hostSeek, hostClose, hostFileSize, hostTruncate};
    return ops;
}

// A mutable copy made from the defaults on first use. Every DiskStream calls through it, so
// replacing an entry affects all of them.
HostFileOps& hostFileOps() {
    static HostFileOps ops = defaultHostFileOps();
    return ops;
}

// ---------------------------------------------------------------- Stream

void Stream::open(const char*, u32 openMode) {
    // The virtual close runs the derived stream's own cleanup. Length is not reset here; each
    // derived open sets it.
    if (isOpen()) close();
    mode = openMode;
    setFlags(flagOpen, true);
    position = 0;
}

void Stream::close() { setFlags(flagOpen, false); }

// ------------------------------------------------------------ DiskStream

void DiskStream::open(const char* name, u32 openMode) {
    Stream::open(name, openMode);
    // Mode bits map to access: read and write together give O_RDWR, write alone gives O_WRONLY,
    // and anything else, including no bits, is read-only.
    int access = O_RDONLY;
    if ((openMode & (modeRead | modeWrite)) == (modeRead | modeWrite))
        access = O_RDWR;
    else if (openMode & modeWrite)
        access = O_WRONLY;
    // O_CLOEXEC keeps the handle out of child processes.
    int osFlags = access | O_CLOEXEC;
    if (openMode & modeCreate) osFlags |= O_CREAT;
    if (openMode & modeTruncate) osFlags |= O_TRUNC;
    const HostFileOps& os = hostFileOps();
    handle = os.open(name, osFlags, 0644);
    // The stream already counts as open. Without a handle, later reads and writes record errors
    // instead of touching the host.
    if (handle < 0) {
        handle = kNoHandle;
        error(errOpen);
        return;
    }
    const long long bytes = os.fileSize(handle);
    // Positions are 32-bit: a file that does not fit cannot be opened.
    if (bytes < 0 || bytes > kMaxLength) {
        os.close(handle);
        handle = kNoHandle;
        error(errOpen);
        return;
    }
    length = static_cast<i32>(bytes);
}

void DiskStream::close() {
    setFlags(flagOpen, false);
    // The handle is reset even when the host close fails, so a second close makes no host call.
    if (handle != kNoHandle && hostFileOps().close(handle) != 0) error(errClose);
    handle = kNoHandle;
}

// Reads in pieces of 32768 bytes. A short piece is taken as the end of the file. A host error
// stops the loop, but the bytes already read are still counted and returned.
u32 DiskStream::read(void* buffer, u32 count) {
    if (handle == kNoHandle) {
        if (count) error(errRead);
        return 0;
    }
    auto* out = static_cast<u8*>(buffer);
    u64 total = 0;
    u64 left = count;
    while (left > 0) {
        const u64 piece = left >= 32768 ? 32768 : left;
        const long got = hostFileOps().read(handle, out + total, piece);
        if (got < 0) {
            error(errRead);
            break;
        }
        total += static_cast<u64>(got);
        left -= static_cast<u64>(got);
        if (static_cast<u64>(got) < piece) break;  // end of file
    }
    position = static_cast<i32>(position + static_cast<i64>(total));
    return static_cast<u32>(total);
}

u32 DiskStream::write(const void* buffer, u32 count) {
    if (handle == kNoHandle) {
        if (count) error(errWrite);
        return 0;
    }
    const auto* in = static_cast<const u8*>(buffer);
    // Never let the stream grow past what a 32-bit position describes.
    u64 left = count;
    // Clipping writes only the part up to the largest position. From 10 bytes below it, a write of
    // 100 stores 10 and records errWrite.
    const bool clipped = position + static_cast<i64>(left) > kMaxLength;
    if (clipped) left = static_cast<u64>(kMaxLength - position);
    u64 total = 0;
    bool ok = true;
    while (left > 0) {
        // Pieces are 32768 bytes while 65536 or more remain; then the rest goes in one call. With
        // 100000 bytes the pieces are 32768, 32768 and 34464.
        const u64 piece = left >= 65536 ? 32768 : left;
        const long put = hostFileOps().write(handle, in + total, piece);
        if (put > 0) {
            total += static_cast<u64>(put);
            left -= static_cast<u64>(put);
        }
        // A host error or a partial write ends the transfer; the bytes already written still
        // count.
        if (put < 0 || static_cast<u64>(put) < piece) {
            ok = false;
            break;
        }
    }
    if (!ok || clipped) error(errWrite);
    position = static_cast<i32>(position + static_cast<i64>(total));
    if (position > length) length = position;
    return static_cast<u32>(total);
}

u32 DiskStream::readByte() {
    u8 byte = 0;
    long got = -1;
    if (handle != kNoHandle) got = hostFileOps().read(handle, &byte, 1);
    // The caller gets 0 both at the end of the file and on a host error; only the error is
    // recorded.
    if (got < 0) {
        error(errRead);
        return 0;
    }
    if (position < kMaxLength) ++position;
    return got == 1 ? byte : 0;
}

void DiskStream::writeByte(u32 value) {
    if (position >= kMaxLength) {
        error(errWrite);
        return;
    }
    ++position;
    if (position > length) length = position;
    const u8 byte = static_cast<u8>(value);
    if (handle == kNoHandle || hostFileOps().write(handle, &byte, 1) != 1) error(errWrite);
}

i32 DiskStream::seek(i32 offset, i32 origin) {
    i64 target = seekTarget(offset, origin, position, length);
    if (target < 0) target = 0;
    if (target > length) {
        // Growing by seek only sets length. No bytes are written until the host seek and a later
        // write.
        if ((mode & modeWrite) && target <= kMaxLength) {
            length = static_cast<i32>(target);
        } else {
            error(errSeek);
            target = length;
        }
    }
    position = static_cast<i32>(target);
    // A failed host seek is recorded, but position already holds the target.
    if (handle != kNoHandle && hostFileOps().seek(handle, target, SEEK_SET) < 0) error(errSeek);
    return position;
}

i32 DiskStream::truncate() {
    length = position;
    // A write of no bytes at the position: on the system the program was
    // made for, that cuts the file there. Do the same, so an archive being
    // extended loses its old directory instead of keeping it as stale bytes
    // that a growing entry would count as its own.
    if (handle != kNoHandle && (mode & modeWrite)) hostFileOps().truncate(handle, position);
    return position;
}

// ------------------------------------------------------------- MemStream

void MemStream::open(const char* name, u32 openMode) {
    Stream::open(name, openMode);
    // Each open starts with a fresh block. The close made by Stream::open has freed any earlier
    // one.
    block = static_cast<u8*>(allocBlock(initialCapacity));
    // A failed allocation leaves capacity 0; a later write tries again through reserve.
    capacity = block ? initialCapacity : 0;
    if (block == nullptr) error(errNotEnoughSpace);
    length = 0;
    cursor = block;
}

void MemStream::close() {
    setFlags(flagOpen, false);
    freeBlock(block);
    block = nullptr;
    cursor = nullptr;
    capacity = 0;
    position = 0;
    length = 0;
}

// Rounds up to whole steps: end 20000 with step 16384 asks for 32768. The request is capped at
// kMaxBlockSize and fails if the cap is below end. The cursor is rebased because the block may
// move.
bool MemStream::reserve(u64 end, u64 step) {
    if (end > static_cast<u64>(kMaxLength)) return false;
    if (end <= capacity && block != nullptr) return true;
    u64 wanted = (end + step - 1) / step * step;
    if (wanted > kMaxBlockSize) wanted = kMaxBlockSize;
    if (wanted < end) return false;
    u8* grown = static_cast<u8*>(reallocBlock(block, wanted));
    if (grown == nullptr) return false;
    block = grown;
    capacity = static_cast<u32>(wanted);
    cursor = block + position;
    return true;
}

u32 MemStream::read(void* buffer, u32 count) {
    const i64 left = i64{length} - position;
    if (left <= 0) return 0;
    const u32 n = static_cast<u32>(count < left ? count : left);
    std::memcpy(buffer, cursor, n);
    position += static_cast<i32>(n);
    cursor += n;
    return n;
}

u32 MemStream::write(const void* buffer, u32 count) {
    if (count == 0) return 0;
    // Summed in 64 bits, so a position near the largest value cannot wrap before reserve rejects
    // it.
    const u64 end = static_cast<u64>(position) + count;
    // A failed growth leaves data, position and length as they were.
    if (!reserve(end, 16384)) {
        error(errNotEnoughSpace);
        return 0;
    }
    std::memcpy(cursor, buffer, count);
    position = static_cast<i32>(end);
    cursor = block + position;
    if (position > length) length = position;
    return count;
}

u32 MemStream::readByte() {
    if (position >= length) return 0;
    const u32 value = *cursor++;
    ++position;
    return value;
}

void MemStream::writeByte(u32 value) {
    if (!reserve(static_cast<u64>(position) + 1, 16384)) {
        error(errNotEnoughSpace);
        return;
    }
    *cursor++ = static_cast<u8>(value);
    ++position;
    if (position > length) length = position;
}

i32 MemStream::seek(i32 offset, i32 origin) {
    i64 target = seekTarget(offset, origin, position, length);
    if (target < 0) target = 0;
    if (target > length) {
        if (!(mode & modeWrite)) {
            error(errSeek);
            target = length;
        } else if (!reserve(static_cast<u64>(target), 16384)) {
            error(errNotEnoughSpace);
            // A failed growth leaves the position unchanged.
            return position;
        } else {
            // The gap reads as zeros, never as stale memory.
            std::memset(block + length, 0, static_cast<size_t>(target - length));
            length = static_cast<i32>(target);
        }
    }
    position = static_cast<i32>(target);
    cursor = block ? block + position : nullptr;
    return position;
}

i32 MemStream::truncate() {
    // Only length shrinks; the block and its capacity are kept.
    length = position;
    return position;
}

// --------------------------------------------------------- AbstractStream

AbstractStream::AbstractStream(Stream* innerStream) {
    // An inner stream that is already open is borrowed: its mode, position and length are copied
    // and the destructor leaves it alone. A closed inner stream, or the new DiskStream, is owned
    // and deleted.
    inner = innerStream ? innerStream : new DiskStream;
    borrowed = inner->isOpen();
    if (borrowed) {
        setFlags(flagOpen, true);
        mode = inner->mode;
        position = inner->tell();
        length = inner->size();
    } else {
        setFlags(flagOpen, false);
    }
}

AbstractStream::~AbstractStream() {
    if (!borrowed) delete inner;
}

void AbstractStream::open(const char* name, u32 openMode) {
    Stream::open(name, openMode);
    inner->open(name, openMode);
    propagate();
}

void AbstractStream::close() {
    setFlags(flagOpen, false);
    // After a close the inner stream counts as owned, so the destructor deletes even a lent stream
    // once it has been closed through this wrapper.
    borrowed = false;
    inner->close();
    propagate();
}

i64 AbstractStream::seekInWindow(i32 offset, i32 origin, i64 base, i64 size) {
    // The target is taken relative to base and then clamped to absolute positions 0 through the
    // largest one, not to the window. With base 100 and size 50, offset -10 from the end reaches
    // 140.
    const i64 target = std::clamp<i64>(seekTarget(offset, origin, inner->tell() - base, size) + base, 0, kMaxLength);
    const i32 reached = inner->seek(static_cast<i32>(target), 0);
    propagate();
    return reached;
}

i32 AbstractStream::truncate() {
    // The inner stream's result is returned, not this stream's length.
    length = position;
    return inner->truncate();
}

}  // namespace vela
