// Module reading and host file operations of the sound kit.
#include "platform/sound_module.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace vela {

namespace {

// ------------------------------------------------------- host file ops

i32 fromErrno(int code) {
    // Maps errno after a failed fopen to a SoundError; unlisted codes, including 0, give
    // soundErrUndefined.
    switch (code) {
        case ENOENT: return soundErrFileNotFound;
        case EBADF: return soundErrBadFileHandle;
        case ENOMEM: return soundErrOutOfMemory;
        case EACCES:
        case EPERM:
        case EROFS: return soundErrAccessDenied;
        case EEXIST: return soundErrFileExists;
        case EMFILE:
        case ENFILE: return soundErrTooManyFiles;
        case ENOTDIR:
        case ENAMETOOLONG: return soundErrBadPath;
        default: return soundErrUndefined;
    }
}

// The mode is checked before the pointers, so an unknown mode reports invalid arguments. errno is
// cleared first so a stale value is not mapped.
i32 hostOpen(const char* name, i32 mode, void** file) {
    const char* how = nullptr;
    switch (mode) {
        case SoundFileOps::modeRead: how = "rb"; break;
        case SoundFileOps::modeWrite: how = "wb"; break;
        case SoundFileOps::modeReadWrite: how = "r+b"; break;
        default: return soundErrInvalidArguments;
    }
    if (name == nullptr || file == nullptr) return soundErrInvalidArguments;
    errno = 0;
    std::FILE* f = std::fopen(name, how);
    if (f == nullptr) return fromErrno(errno);
    *file = f;
    return soundOk;
}

i32 hostClose(void* file) {
    if (file == nullptr) return soundErrBadFileHandle;
    return std::fclose(static_cast<std::FILE*>(file)) == 0 ? soundOk : soundErrUndefined;
}

// A short read is sorted out: a stream error gives undefined, end of file gives unexpected EOF
// (the error a truncated XM module reports) and anything else unable to read. A count of 0
// succeeds.
i32 hostRead(void* file, void* buffer, u32 count) {
    if (file == nullptr) return soundErrBadFileHandle;
    auto* f = static_cast<std::FILE*>(file);
    if (std::fread(buffer, 1, count, f) == count) return soundOk;
    if (std::ferror(f)) return soundErrUndefined;
    return std::feof(f) ? soundErrUnexpectedEof : soundErrUnableToRead;
}

i32 hostSeek(void* file, i32 offset, i32 mode) {
    if (file == nullptr) return soundErrBadFileHandle;
    int whence;
    switch (mode) {
        case SoundFileOps::seekStart: whence = SEEK_SET; break;
        case SoundFileOps::seekCurrent: whence = SEEK_CUR; break;
        case SoundFileOps::seekEnd: whence = SEEK_END; break;
        default: return soundErrInvalidArguments;
    }
    return std::fseek(static_cast<std::FILE*>(file), offset, whence) == 0 ? soundOk : soundErrUndefined;
}

// A null position is reported as a bad handle too.
i32 hostGetPosition(void* file, i32* position) {
    if (file == nullptr || position == nullptr) return soundErrBadFileHandle;
    const long at = std::ftell(static_cast<std::FILE*>(file));
    if (at < 0) return soundErrUndefined;
    *position = static_cast<i32>(at);
    return soundOk;
}

// Positional, so it must follow the field order of SoundFileOps: open, close, read, seek,
// getPosition.
const SoundFileOps kHostOps = {hostOpen, hostClose, hostRead, hostSeek, hostGetPosition};

// ------------------------------------------------------------- reading

constexpr u32 kXmHeader = 64;  // up to and including the header-size field
// The buffer never grows more than 64 KiB ahead of the data actually read.
constexpr u32 kChunk = 65536;

// Appends `count` bytes read through the file operations. The buffer grows
// only as data arrives, so a header that claims gigabytes costs nothing
// before the read fails.
class ModuleReader {
public:
    // Holds references only; the operations, the open file and the vector must outlive the reader.
    ModuleReader(const SoundFileOps& ops, void* file, std::vector<u8>& data) : ops(ops), file(file), data(data) {}

    // Reads in chunks of at most kChunk bytes: 150000 bytes go as 65536, 65536 and 18928. On a
    // failed read the buffer keeps the grown, unfilled tail and the operation's error is returned.
    i32 append(u64 count) {
        while (count > 0) {
            const u32 n = static_cast<u32>(count < kChunk ? count : kChunk);
            const size_t at = data.size();
            try {
                data.resize(at + n);
            } catch (const std::bad_alloc&) {
                return soundErrOutOfMemory;
            }
            const i32 result = ops.read(file, data.data() + at, n);
            if (result != soundOk) return result;
            count -= n;
        }
        return soundOk;
    }
    size_t size() const { return data.size(); }
    // The pointer is valid only until the next append, which may reallocate.
    const u8* at(size_t offset) const { return data.data() + offset; }

private:
    const SoundFileOps& ops;
    void* file;
    std::vector<u8>& data;
};

// Walks an XM 1.04 module: header, patterns, then instruments with their
// sample headers and sample data.
i32 readXm(ModuleReader& in) {
    // The header size at offset 60 counts from that field, and its 4 bytes are already among the
    // first 64 read, so headerSize 276 reads 272 more bytes. At least 20 keeps offsets 70..73
    // inside the data.
    const u32 headerSize = getLE32(in.at(60));
    if (headerSize < 20) return soundErrInvalidModule;
    i32 r = in.append(u64{headerSize} - 4);
    if (r != soundOk) return r;
    const u16 patternCount = getLE16(in.at(70));
    const u16 instrumentCount = getLE16(in.at(72));
    // Each pattern starts with a 9-byte header: its own length at 0 and the packed data size at 7;
    // the rest of that header and the packed data follow.
    for (u32 p = 0; p < patternCount; ++p) {
        const size_t start = in.size();
        if ((r = in.append(9)) != soundOk) return r;
        const u32 length = getLE32(in.at(start));
        if (length < 9) return soundErrInvalidModule;
        const u16 packed = getLE16(in.at(start + 7));
        if ((r = in.append(u64{length} - 9 + packed)) != soundOk) return r;
    }
    // Each instrument's first 29 bytes hold its header length at 0 and its sample count at 27;
    // with samples, the next 4 bytes give each sample header's size.
    for (u32 i = 0; i < instrumentCount; ++i) {
        const size_t start = in.size();
        if ((r = in.append(29)) != soundOk) return r;
        const u32 length = getLE32(in.at(start));
        const u16 samples = getLE16(in.at(start + 27));
        // A declared length under 29 is taken as nothing more to read.
        u32 rest = length > 29 ? length - 29 : 0;
        u32 sampleHeader = 0;
        if (samples > 0) {
            // The declared length must leave room for the 4-byte sample header size field.
            if (rest < 4) return soundErrInvalidModule;
            if ((r = in.append(4)) != soundOk) return r;
            sampleHeader = getLE32(in.at(start + 29));
            rest -= 4;
        }
        if ((r = in.append(rest)) != soundOk) return r;
        if (samples == 0) continue;
        // Each sample header must hold at least the 4-byte data length read from its start.
        if (sampleHeader < 4) return soundErrInvalidModule;
        u64 sampleData = 0;
        // All sample headers come first and the samples' data follows in one block; its length is
        // summed in 64 bits so many large lengths cannot wrap.
        for (u32 s = 0; s < samples; ++s) {
            const size_t header = in.size();
            if ((r = in.append(sampleHeader)) != soundOk) return r;
            sampleData += getLE32(in.at(header));
        }
        if ((r = in.append(sampleData)) != soundOk) return r;
    }
    return soundOk;
}

}  // namespace

const SoundFileOps& soundHostFileOps() { return kHostOps; }

// Finds the size by seeking to the end and back. An XM 1.04 module is read as far as its headers
// declare, so trailing bytes are not read; other files of 64 bytes or more are read whole after
// the header; smaller ones whole, and an empty file leaves data empty with success.
i32 readModuleData(const SoundFileOps& ops, const char* name, std::vector<u8>& data) {
    data.clear();
    if (name == nullptr) return soundErrInvalidArguments;
    void* file = nullptr;
    i32 result = ops.open(name, SoundFileOps::modeRead, &file);
    if (result != soundOk) return result;
    i32 size = 0;
    result = ops.seek(file, 0, SoundFileOps::seekEnd);
    if (result == soundOk) result = ops.getPosition(file, &size);
    if (result == soundOk) result = ops.seek(file, 0, SoundFileOps::seekStart);
    if (result == soundOk) {
        ModuleReader in(ops, file, data);
        if (size >= static_cast<i32>(kXmHeader)) {
            result = in.append(kXmHeader);
            if (result == soundOk) {
                // Both the 17-byte signature and version 0x0104 at offset 58 are needed; other XM
                // versions take the plain whole-file path.
                const bool xm104 = std::memcmp(in.at(0), "Extended Module: ", 17) == 0 && getLE16(in.at(58)) == 0x0104;
                result = xm104 ? readXm(in) : in.append(static_cast<u32>(size) - kXmHeader);
            }
        } else if (size > 0) {
            result = in.append(static_cast<u32>(size));
        }
    }
    // Closed whenever the open succeeded; a close error is reported only when everything before it
    // succeeded, since the first error takes precedence.
    const i32 closed = ops.close(file);
    return result != soundOk ? result : closed;
}

}  // namespace vela
