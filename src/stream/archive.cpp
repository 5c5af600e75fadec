// The "KOV0" archive, its entry streams and the coded entry stream.
// A damaged directory yields only the records that are really in the file:
// every count is bounded by the bytes that remain, so nothing reads past the
// file or allocates without bound.
#include "stream/archive.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace vela {

namespace {

// Only ASCII A to Z are folded; every other byte compares exactly.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Equal only when both texts end together, so a prefix never matches the longer name.
bool equalNoCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (lowerAscii(*a) != lowerAscii(*b)) return false;
    return *a == *b;
}

// The part after the last '\', else after the first ':', else the name.
const char* reducedName(const char* name) {
    if (const char* slash = std::strrchr(name, '\\')) return slash + 1;
    if (const char* colon = std::strchr(name, ':')) return colon + 1;
    return name;
}

// The result always ends in a terminator and must be released with freeBlock, as clearDirectory
// and removeEntry do for directory names.
char* ownedCopy(const char* text, size_t n) {
    char* copy = static_cast<char*>(allocBlock(n + 1));
    std::memcpy(copy, text, n);
    copy[n] = '\0';
    return copy;
}

// A '?' takes one character other than a dot, and letters compare without case. For a.gif against
// *.gif, the '*' retries with the tail .gif, meets the dot, skips it and the pattern's '.', and
// then gif matches gif.
bool matchFrom(const char* n, const char* p) {
    for (;;) {
        const char pc = *p;
        if (pc == '\0') return *n == '\0';
        if (pc == '?') {
            if (*n == '\0' || *n == '.') return false;
            ++n;
            ++p;
            continue;
        }
        if (pc == '*') {
            // At the end of the name, '*' matches only if no dot remains in the pattern, so abc
            // fails *.gif but matches abc*.
            if (*n == '\0') return std::strchr(p + 1, '.') == nullptr;
            if (*n == '.') {
                // '*' stops at a dot: pass the dot and the pattern's next character.
                ++n;
                p += p[1] ? 2 : 1;
                continue;
            }
            // First the rest of the name is tried with the '*' still in place; if that fails, the
            // '*' is consumed together with one character.
            if (matchFrom(n + 1, p)) return true;
            ++n;
            ++p;
            continue;
        }
        if (lowerAscii(pc) != lowerAscii(*n)) return false;
        ++n;
        ++p;
    }
}

}  // namespace

bool wildcardMatch(const char* name, const char* pattern) { return matchFrom(name, pattern); }

// Starts from the identity table and makes 1024 swaps, each pairing position k mod 256 with a
// position from the running value v := v * (seed + 1) + kEntryAddend, where v starts at offset.
// Since swaps only permute, decode is the exact inverse of encode.
void buildCodeTables(u32 seed, u32 offset, u8 encode[256], u8 decode[256]) {
    u32 v = offset;
    for (u32 i = 0; i < 256; ++i) encode[i] = static_cast<u8>(i);
    for (u32 k = 0; k < 1024; ++k) {
        v = v * (seed + 1) + kEntryAddend;
        std::swap(encode[k % 256], encode[v % 256]);
    }
    for (u32 i = 0; i < 256; ++i) decode[encode[i]] = static_cast<u8>(i);
}

// One archive object for the whole process, built on first use.
FileLibary& globalArchive() {
    static FileLibary archive;
    return archive;
}

// Releases what findFirst stored, and closes a loose-file directory scan that stopped before it
// ran out.
FindRecord::~FindRecord() {
    freeBlock(pattern);
    if (directory) closedir(static_cast<DIR*>(directory));
}

// ------------------------------------------------------------ FileLibary

FileLibary::FileLibary(Stream* innerStream, const char* name, u32 openMode)
    : AbstractStream(innerStream) {
    // The archive starts with an empty directory; a name given here opens it at once.
    flags = 0;
    seed = 0;
    fileName[0] = '\0';
    clearDirectory();
    if (name) openArchive(name, openMode);
}

FileLibary::~FileLibary() { clearDirectory(); }

// Linear search from position 1 in which null name slots never match; 0 means not found to the
// callers here.
u32 FileLibary::lookup(const char* name) const {
    const char* key = ignoreDirectories ? reducedName(name) : name;
    for (u32 i = 1; i <= names.count; ++i) {
        const char* entryText = static_cast<const char*>(names[i]);
        if (entryText && equalNoCase(entryText, key)) return i;
    }
    return 0;
}

// Opens the file only long enough to read or create the directory, then closes it; entry streams
// reopen it through fileName. dataEnd takes the file length after readDirectory, which may have
// cut the old directory off the end.
void FileLibary::openArchive(const char* name, u32 openMode) {
    copyBounded(fileName, name, sizeof fileName);
    archiveMode = openMode;
    clearDirectory();
    open(name, openMode);
    if (!failed()) {
        // An empty file opened for writing gets a fresh header, so later entry data starts past
        // it.
        if (inner->size() != 0)
            readDirectory();
        else if (openMode & modeWrite)
            writeDirectory();
        dataEnd = static_cast<u32>(inner->size());
        close();
    }
    // On any failure the directory and fileName are cleared, so no half-read directory survives.
    if (failed()) {
        clearDirectory();
        fileName[0] = '\0';
    }
}

void FileLibary::closeArchive() {
    // Only archives opened for writing rewrite their directory. Reopening without create or
    // truncate keeps the entry data, and writeDirectory appends the records after it.
    if (archiveOpen() && (archiveMode & modeWrite)) {
        open(fileName, archiveMode & ~(modeCreate | modeTruncate));
        if (!failed()) {
            writeDirectory();
            close();
        }
    }
    clearDirectory();
    fileName[0] = '\0';
}

void FileLibary::clearDirectory() {
    // Names are owned copies and are freed before the arrays drop their pointers.
    for (u32 i = 1; i <= names.count; ++i) freeBlock(names[i]);
    names.clear();
    offsets.clear();
    sizes.clear();
    dataEnd = 0;
    growingEntry = 0;
}

void FileLibary::readDirectory() {
    inner->seek(0, 0);
    u8 header[kArchiveHeaderSize];
    const u32 got = inner->read(header, sizeof header);
    propagate();
    if (failed()) return;
    if (got < sizeof header || std::memcmp(header, "KOV0", 4) != 0) {
        error(errOpen);
        return;
    }
    // The header holds four magic bytes, the seed, and then the directory offset and the record
    // count, both XORed with directoryKey(seed).
    seed = getLE32(header + 4);
    u32 key = directoryKey(seed);
    const u32 directoryOffset = getLE32(header + 8) ^ key;
    const u32 count = getLE32(header + 12) ^ key;
    const i64 fileSize = inner->size();
    // A nonempty directory whose offset lies inside the header or past the file end rejects the
    // file.
    if (count != 0 && (directoryOffset < kArchiveHeaderSize || directoryOffset > fileSize)) {
        error(errOpen);
        return;
    }
    if (count != 0) inner->seek(static_cast<i32>(directoryOffset), 0);
    for (u32 i = 1; i <= count; ++i) {
        // A record needs its length byte, its name and two words.
        if (inner->tell() + i64{9} > fileSize) break;
        // Each record's length, name bytes and two words are XORed with the current key. With a
        // nonzero seed the key grows by the record number after each record, so records 1, 2 and 3
        // use key, key+1 and key+3.
        const u32 length = (inner->readByte() ^ key) & 0xFF;
        // A damaged length that would run past the file stops the loop and keeps only the records
        // read so far.
        if (inner->tell() + i64{length} + 8 > fileSize) break;
        char* name = nullptr;
        // A zero length stores a null name, which lookup and findNext skip.
        if (length != 0) {
            char text[256];
            for (u32 c = 0; c < length; ++c) text[c] = static_cast<char>(inner->readByte() ^ key);
            name = ownedCopy(text, length);
        }
        u8 words[8];
        inner->read(words, 8);
        names.append(name);
        offsets.append(getLE32(words) ^ key);
        sizes.append(getLE32(words + 4) ^ key);
        if (seed != 0) key += i;
    }
    propagate();
    // When writing, a directory that ran to the end of the file is cut off so that new data can
    // start where it began; closeArchive writes the directory again at the new end.
    if ((archiveMode & modeWrite) && count != 0 && inner->tell() >= inner->size()) {
        inner->seek(static_cast<i32>(directoryOffset), 0);
        inner->truncate();
    }
}

// The directory offset written is the current file size, because the records are appended at the
// end; the key steps match those of readDirectory.
void FileLibary::writeDirectory() {
    u32 key = directoryKey(seed);
    u8 header[kArchiveHeaderSize];
    std::memcpy(header, "KOV0", 4);
    putLE32(header + 4, seed);
    putLE32(header + 8, static_cast<u32>(inner->size()) ^ key);
    putLE32(header + 12, names.count ^ key);
    inner->seek(0, 0);
    inner->write(header, sizeof header);
    propagate();
    if (names.count == 0) return;
    inner->seek(0, 2);
    for (u32 i = 1; i <= names.count; ++i) {
        const char* name = static_cast<const char*>(names[i]);
        // Names are cut to 255 characters to fit the length byte.
        const u32 length = name ? static_cast<u32>(std::min<size_t>(std::strlen(name), 255)) : 0;
        u8 record[1 + 255 + 8];
        record[0] = static_cast<u8>(length ^ key);
        for (u32 c = 0; c < length; ++c) record[1 + c] = static_cast<u8>(name[c] ^ key);
        putLE32(record + 1 + length, offsets[i] ^ key);
        putLE32(record + 5 + length, sizes[i] ^ key);
        inner->write(record, 9 + length);
        if (seed != 0) key += i;
    }
    propagate();
}

u32 FileLibary::findEntry(const char* name) {
    const u32 entry = lookup(name);
    // Only the last directory record is marked as growing, which lets FLStream::size extend it to
    // the end of the file.
    if (entry != 0 && entry == names.count) growingEntry = entry;
    return entry;
}

// A name already present gets a fresh, empty region at dataEnd and its old bytes stay in the file.
// A new name is appended, cut to 255 characters, without its directory part when ignoreDirectories
// is set.
u32 FileLibary::createEntry(const char* name) {
    u32 entry = lookup(name);
    if (entry != 0) {
        offsets[entry] = dataEnd;
        sizes[entry] = 0;
    } else {
        const char* stored = ignoreDirectories ? reducedName(name) : name;
        names.append(ownedCopy(stored, std::min<size_t>(std::strlen(stored), 255)));
        offsets.append(dataEnd);
        sizes.append(0);
        entry = names.count;
    }
    // The created entry is the growing one, so its size follows the file length until
    // FLStream::close records it.
    growingEntry = entry;
    return entry;
}

void FileLibary::removeEntry(const char* name) {
    // With no archive open, names refer to loose files on disk.
    if (!archiveOpen()) {
        ::unlink(name);
        return;
    }
    const u32 entry = lookup(name);
    if (entry == 0) return;
    freeBlock(names[entry]);
    names.remove(entry);
    offsets.remove(entry);
    sizes.remove(entry);
    // Keep the growing entry pointing at the same record.
    if (growingEntry == entry)
        growingEntry = 0;
    else if (growingEntry > entry)
        --growingEntry;
}

// Returns 0 when the name exists and 1 when it does not.
u32 FileLibary::access(const char* name) {
    if (!archiveOpen()) return ::access(name, F_OK) == 0 ? 0 : 1;
    return lookup(name) != 0 ? 0 : 1;
}

Stream* FileLibary::createStream(Stream* innerStream) {
    if (archiveOpen()) {
        // Coded entry streams are used only when the seed is nonzero; with no archive open, the
        // given stream or a new DiskStream is returned.
        if (seed != 0) return new FLCodeStream(innerStream, this);
        return new FLStream(innerStream, this);
    }
    return innerStream ? innerStream : new DiskStream;
}

// Returns 0 with record filled on a match and 1 otherwise; inside an archive, any nonzero
// attribute request finds nothing.
u32 FileLibary::findFirst(const char* pattern, u32 attributes, FindRecord& record) {
    freeBlock(record.pattern);
    record.pattern = nullptr;
    record.lastEntry = 0;
    if (archiveOpen()) {
        if (attributes != 0) return 1;
        const char* stored = ignoreDirectories ? reducedName(pattern) : pattern;
        record.pattern = ownedCopy(stored, std::strlen(stored));
        return findNext(record);
    }
    // Loose files: the folder part selects the directory, the rest matches.
    std::string folder = pattern;
    std::replace(folder.begin(), folder.end(), '\\', '/');
    const size_t slash = folder.rfind('/');
    const std::string leaf = slash == std::string::npos ? folder : folder.substr(slash + 1);
    folder = slash == std::string::npos ? "." : folder.substr(0, slash + 1);
    if (record.directory) closedir(static_cast<DIR*>(record.directory));
    record.directory = opendir(folder.c_str());
    if (record.directory == nullptr) return 1;
    // For maps\*.gif the stored pattern is maps/, a newline and *.gif, so findNext can split
    // folder and mask again.
    record.pattern = ownedCopy((folder + '\n' + leaf).c_str(), folder.size() + 1 + leaf.size());
    record.attribute = static_cast<u8>(attributes);
    return findNext(record);
}

u32 FileLibary::findNext(FindRecord& record) {
    if (record.pattern == nullptr) return 1;
    if (archiveOpen() && record.directory == nullptr) {
        // Resumes after lastEntry, so successive calls walk the directory in order.
        for (u32 i = record.lastEntry + 1; i <= names.count; ++i) {
            const char* name = static_cast<const char*>(names[i]);
            if (name && wildcardMatch(name, record.pattern)) {
                copyBounded(record.name, name, sizeof record.name);
                record.attribute = 0;
                record.size = sizes[i];
                record.lastEntry = i;
                return 0;
            }
        }
    } else if (record.directory != nullptr) {
        const char* split = std::strchr(record.pattern, '\n');
        const std::string folder(record.pattern, static_cast<size_t>(split - record.pattern));
        // Attribute bit 0x10 lets folders through; without it they are skipped.
        const bool wantFolders = (record.attribute & 0x10) != 0;
        while (dirent* item = readdir(static_cast<DIR*>(record.directory))) {
            if (!wildcardMatch(item->d_name, split + 1)) continue;
            struct stat st;
            if (stat((folder + item->d_name).c_str(), &st) != 0) continue;
            const bool isFolder = S_ISDIR(st.st_mode);
            if (isFolder && !wantFolders) continue;
            copyBounded(record.name, item->d_name, sizeof record.name);
            record.attribute = isFolder ? 0x10 : 0;
            // Sizes beyond 32 bits are clamped to 0xFFFFFFFF.
            record.size = static_cast<u32>(std::min<long long>(st.st_size, 0xFFFFFFFFll));
            return 0;
        }
        // The scan is exhausted, so the handle is closed here and nulled so the destructor does
        // not close it again.
        closedir(static_cast<DIR*>(record.directory));
        record.directory = nullptr;
    }
    // With no further match the pattern is dropped, so later findNext calls return 1 at once.
    freeBlock(record.pattern);
    record.pattern = nullptr;
    return 1;
}

// -------------------------------------------------------------- FLStream

FLStream::FLStream(Stream* innerStream, FileLibary* archive) : AbstractStream(innerStream), library(archive) {}

// Truncate always gives a fresh region. Otherwise an existing entry is used; a missing one is
// created under modeCreate, read as a loose file when allowPlainFiles is set, or else fails with
// errOpen.
void FLStream::open(const char* name, u32 openMode) {
    Stream::open(name, openMode);
    entry = 0;
    if (openMode & modeTruncate) {
        entry = library->createEntry(name);
    } else {
        entry = library->findEntry(name);
        if (entry == 0) {
            if (openMode & modeCreate) {
                entry = library->createEntry(name);
            } else if (library->allowPlainFiles) {
                inner->open(name, openMode);
                propagate();
            } else {
                error(errOpen);
            }
        }
    }
    if (entry != 0) {
        // The entry is read through the archive file itself, opened without create or truncate so
        // other entries stay intact; seek(0,0) then moves to the entry's start.
        inner->open(library->fileName, openMode & ~(modeCreate | modeTruncate));
        if (inner->failed())
            propagate();
        else
            seek(0, 0);
    }
}

i32 FLStream::seek(i32 offset, i32 origin) {
    if (entry == 0) return forwardSeek(offset, origin);
    // Positions are entry-relative: the window starts at entryOffset and spans size() bytes, and
    // the base is subtracted from the result.
    const i64 base = entryOffset();
    return static_cast<i32>(seekInWindow(offset, origin, base, size()) - base);
}

i32 FLStream::tell() {
    if (entry == 0) return inner->tell();
    return static_cast<i32>(inner->tell() - i64{entryOffset()});
}

i32 FLStream::size() {
    if (entry == 0) return inner->size();
    // A growing entry open for writing reports at least the bytes from its start to the file end:
    // offset 100, recorded 0 and file length 350 give 250. The result is capped at the largest
    // i32.
    i64 recorded = library->sizes[entry];
    if ((mode & modeWrite) && entry == library->growingEntry)
        recorded = std::max<i64>(recorded, i64{inner->size()} - entryOffset());
    return static_cast<i32>(std::min<i64>(recorded, 0x7FFFFFFF));
}

void FLStream::close() {
    // Entries whose index lies past the current directory are not recorded.
    if (entry != 0 && entry <= library->entryCount()) {
        const u32 bytes = static_cast<u32>(std::max(0, size()));
        // dataEnd moves past this entry's data, so the next created entry starts after it.
        library->dataEnd = std::max<u32>(library->dataEnd, entryOffset() + bytes);
        library->sizes[entry] = bytes;
        if (entry == library->growingEntry) library->growingEntry = 0;
    }
    AbstractStream::close();
}

// ---------------------------------------------------------- FLCodeStream

FLCodeStream::FLCodeStream(Stream* innerStream, FileLibary* archive)
    : FLStream(innerStream, archive), workBuffer(static_cast<u8*>(allocBlock(4096))) {}

FLCodeStream::~FLCodeStream() { freeBlock(workBuffer); }

void FLCodeStream::open(const char* name, u32 openMode) {
    FLStream::open(name, openMode);
    // The tables depend on the archive seed and the entry's start offset, so they can only be
    // built once the entry is known.
    if (entry != 0) buildCodeTables(library->seed, entryOffset(), encodeTable, decodeTable);
}

u32 FLCodeStream::read(void* buffer, u32 count) {
    const u32 got = inner->read(buffer, count);
    if (entry != 0) {
        auto* bytes = static_cast<u8*>(buffer);
        // Decoding works per byte and ignores position, so reads after any seek decode the same
        // way.
        for (u32 i = 0; i < got; ++i) bytes[i] = decodeTable[bytes[i]];
    }
    return got;
}

u32 FLCodeStream::write(const void* buffer, u32 count) {
    if (entry == 0) return inner->write(buffer, count);
    const auto* in = static_cast<const u8*>(buffer);
    u32 total = 0;
    u32 left = count;
    while (left > 0) {
        // Encodes in pieces of at most 4096 bytes through the work buffer, leaving the caller's
        // buffer unchanged: 10000 bytes go as 4096, 4096 and 1808.
        const u32 piece = left > 4096 ? 4096 : left;
        for (u32 i = 0; i < piece; ++i) workBuffer[i] = encodeTable[in[i]];
        total += inner->write(workBuffer, piece);
        in += piece;
        left -= piece;
    }
    return total;
}

u32 FLCodeStream::readByte() {
    const u32 value = inner->readByte();
    // Only the low byte is looked up; with no entry the value passes through.
    return entry != 0 ? decodeTable[value & 0xFF] : value;
}

void FLCodeStream::writeByte(u32 value) {
    inner->writeByte(entry != 0 ? encodeTable[value & 0xFF] : value);
}

}  // namespace vela
