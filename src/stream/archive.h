// The resource archive ("KOV0"): a directory in memory and entry streams that
// read an entry by name as if it were a file. The archive never keeps its
// file open; each entry stream opens its own handle. With no archive open,
// the same calls act on ordinary files, so code reads loose files or entries
// alike. Archives with a seed store entries through a per-entry byte
// substitution (FLCodeStream).
#pragma once

#include "std/carray.h"
#include "std/parray.h"
#include "stream/stream.h"

namespace vela {

// Constants of the file format, shared by every reader and writer.
inline constexpr u32 kDirectoryKeyMultiplier = 40503;
inline constexpr u32 kEntryAddend = 12345;
inline constexpr u32 kArchiveHeaderSize = 16;

// Directory key of a seed (0 for a plain archive).
inline u32 directoryKey(u32 seed) { return seed == 0 ? 0 : (seed + 1) * kDirectoryKeyMultiplier; }

// The directory-search record; the reserved area carries the search state.
struct FindRecord {
    u8 reserved[21] = {};
    u8 attribute = 0;
    u16 time = 0;
    u16 date = 0;
    u32 size = 0;
    char name[13] = {};
    // search state
    char* pattern = nullptr;
    u32 lastEntry = 0;
    void* directory = nullptr;  // host directory handle while no archive is open

    FindRecord() = default;
    FindRecord(const FindRecord&) = delete;
    FindRecord& operator=(const FindRecord&) = delete;
    ~FindRecord();  // releases a search that was not run to its end
};

class FileLibary : public AbstractStream {
public:
    bool allowPlainFiles = false;
    bool ignoreDirectories = false;
    u32 seed = 0;
    char fileName[255] = {};
    u32 archiveMode = 0;
    PtrArray names;
    ULArray offsets;
    ULArray sizes;
    u32 dataEnd = 0;
    u32 growingEntry = 0;

    explicit FileLibary(Stream* innerStream = nullptr, const char* name = nullptr, u32 openMode = 0);
    ~FileLibary() override;

    bool archiveOpen() const { return fileName[0] != '\0'; }
    u32 entryCount() const { return names.count; }
    const char* entryName(u32 entry) const { return static_cast<const char*>(names[entry]); }

    // slot 13
    virtual void openArchive(const char* name, u32 openMode);
    // slot 14: writes the directory when the archive was opened for writing.
    virtual void closeArchive();
    // slot 15: 0 found, 1 no more.
    virtual u32 findNext(FindRecord& record);
    // slot 16: 0 found, 1 none.
    virtual u32 findFirst(const char* pattern, u32 attributes, FindRecord& record);
    // slot 17
    virtual void removeEntry(const char* name);
    // slot 18: 0 when the entry (or, with no archive, the file) exists.
    virtual u32 access(const char* name);
    // slot 19: a new entry stream (or plain stream with no archive); caller owns it.
    virtual Stream* createStream(Stream* innerStream = nullptr);
    // slot 20
    virtual u32 createEntry(const char* name);
    // slot 21: entry number, 0 when missing.
    virtual u32 findEntry(const char* name);
    // slot 22
    virtual void reserved22() {}
    // slot 23
    virtual void clearDirectory();
    // slot 24
    virtual void readDirectory();
    // slot 25
    virtual void writeDirectory();

private:
    u32 lookup(const char* name) const;
};

// Stream over one archive entry, with its own handle on the archive file.
class FLStream : public AbstractStream {
public:
    FileLibary* library = nullptr;
    u32 entry = 0;

    FLStream(Stream* innerStream, FileLibary* archive);

    void open(const char* name, u32 openMode) override;
    void close() override;
    i32 seek(i32 offset, i32 origin) override;
    i32 tell() override;
    i32 size() override;

    u32 entryOffset() const { return entry ? library->offsets[entry] : 0; }
};

// Entry stream of a seeded archive: undoes the entry's substitution on
// reading and applies it on writing.
class FLCodeStream : public FLStream {
public:
    u8 encodeTable[256] = {};
    u8 decodeTable[256] = {};
    u8* workBuffer = nullptr;

    FLCodeStream(Stream* innerStream, FileLibary* archive);
    ~FLCodeStream() override;

    void open(const char* name, u32 openMode) override;
    u32 read(void* buffer, u32 count) override;
    u32 write(const void* buffer, u32 count) override;
    u32 readByte() override;
    void writeByte(u32 value) override;
};

// Builds an entry's permutation from the archive seed and the entry offset.
void buildCodeTables(u32 seed, u32 offset, u8 encode[256], u8 decode[256]);

// Wildcard match of the archive's directory search ('*' never passes a '.').
bool wildcardMatch(const char* name, const char* pattern);

// The one archive of the program (vela.pak), built before main work starts.
FileLibary& globalArchive();

}  // namespace vela
