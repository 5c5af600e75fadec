// velapak: lists, extracts, creates and edits "KOV0" archives for the people
// who make or inspect the show's content. Entry names use backslashes;
// folders on disk map to them. Extraction never writes outside its target.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stream/archive.h"

namespace fs = std::filesystem;
using namespace vela;

namespace {

// Printed unchanged by main whenever -h or --help appears anywhere among the arguments, before any
// other argument is parsed.
const char* const kUsage =
    "usage: velapak COMMAND ARCHIVE [options] [names...]\n"
    "\n"
    "commands:\n"
    "  list ARCHIVE                          entries with offset, size and name\n"
    "  extract ARCHIVE [-C DIR] [NAME...]    all or the named entries into DIR (default .);\n"
    "                                        backslashes in names become folders\n"
    "  create ARCHIVE [--seed N] [-C DIR] PATH...\n"
    "                                        a new archive from files and folders; entry\n"
    "                                        names are the paths relative to DIR, with\n"
    "                                        backslashes; a seed other than 0 codes the entries\n"
    "  add ARCHIVE [-C DIR] PATH...          adds or replaces entries of an archive\n"
    "  remove ARCHIVE NAME...                removes entries (their bytes stay in the file)\n"
    "\n"
    "options:\n"
    "  -C DIR      folder that paths and extracted names are relative to\n"
    "  --seed N    coding seed of a new archive (0, the default, stores entries plain)\n"
    "  -h, --help  this text\n";

// Thrown by fail and caught in main, which prints the message after "velapak: " and exits with 1.
// Because errors unwind as exceptions, destructors on the way out still run, WorkCopy's included.
struct Failure {
    std::string message;
};

[[noreturn]] void fail(const std::string& message) { throw Failure{message}; }

// Filled by parse. command and archive are the first two arguments that are not options, and names
// holds all later ones. base stays "." unless -C is given.
struct Options {
    std::string command, archive, base = ".";
    u32 seed = 0;
    std::vector<std::string> names;
};

// Options may appear anywhere, before, between or after the positional arguments. A later -C or
// --seed overrides an earlier one.
Options parse(int argc, char** argv) {
    Options o;
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Both options take the next argument as their value, even when that argument itself
        // starts with '-'.
        if (arg == "-C" || arg == "--seed") {
            if (i + 1 >= argc) fail("option " + arg + " needs a value");
            const std::string value = argv[++i];
            if (arg == "-C") {
                o.base = value;
            } else {
                char* end = nullptr;
                errno = 0;
                // Base 0 lets strtoull accept decimal, 0x hexadecimal and leading-0 octal, so "16"
                // and "0x10" give the same seed.
                const unsigned long long seed = std::strtoull(value.c_str(), &end, 0);
                // strtoull would turn a leading minus into a large wrapped value, so '-' is
                // refused explicitly. errno catches values past unsigned long long, and the bound
                // catches values that fit it but not u32. For example "4294967296" fails while
                // "4294967295" passes.
                if (value.empty() || *end != '\0' || errno != 0 || seed > 0xFFFFFFFFull || value[0] == '-')
                    fail("invalid seed '" + value + "' (a number from 0 to 4294967295)");
                o.seed = static_cast<u32>(seed);
            }
        } else if (arg.size() > 1 && arg[0] == '-' && arg != "--") {
            fail("unknown option " + arg);
        } else {
            rest.push_back(arg);
        }
    }
    if (rest.empty()) fail("no command given (see velapak --help)");
    o.command = rest[0];
    if (rest.size() < 2) fail("no archive given (see velapak --help)");
    o.archive = rest[1];
    // names may be empty here; each command checks for that itself.
    o.names.assign(rest.begin() + 2, rest.end());
    return o;
}

void openForReading(FileLibary& lib, const std::string& path) {
    // Checking existence first gives a plain "no such file" message instead of a library error
    // code.
    if (!fs::exists(path)) fail(path + ": no such file");
    lib.openArchive(path.c_str(), Stream::modeRead);
    if (lib.failed()) fail(path + ": not a readable archive (" + errorMessage(lib.errorCode) + ")");
}

std::vector<u8> readEntry(FileLibary& lib, u32 entry) {
    std::unique_ptr<Stream> s(lib.createStream());
    s->open(lib.entryName(entry), Stream::modeRead);
    if (s->failed()) fail(std::string(lib.entryName(entry)) + ": cannot open (" + errorMessage(s->errorCode) + ")");
    // The buffer is sized from the directory's recorded size. A short read or a failed stream
    // therefore means the recorded size runs past the archive's data.
    std::vector<u8> bytes(lib.sizes[entry]);
    // An empty entry skips the read entirely, so got stays 0 and matches the empty buffer.
    const u32 got = bytes.empty() ? 0 : s->read(bytes.data(), static_cast<u32>(bytes.size()));
    // The failure state is sampled before close, so only the open and read are judged here.
    const bool ok = !s->failed();
    s->close();
    if (!ok || got != bytes.size())
        fail(std::string(lib.entryName(entry)) + ": entry reaches past the end of the archive");
    return bytes;
}

// The folder path of an entry name, or nothing when the name could reach
// outside the target (absolute, drive letter, "..", empty parts).
std::optional<fs::path> safeRelativePath(const std::string& name) {
    // Both separators are checked because names are split at either one below. A leading separator
    // would make the path absolute.
    if (name.empty() || name[0] == '\\' || name[0] == '/') return std::nullopt;
    // A ':' as second character marks a drive letter such as "C:x". Colons elsewhere are caught
    // part by part below.
    if (name.size() >= 2 && name[1] == ':') return std::nullopt;
    fs::path out;
    size_t start = 0;
    // Using <= lets the text after the final separator be processed as the last part. A trailing
    // separator then yields an empty last part and rejects the name. For example "a\b\" gives "a",
    // "b", "" and returns nothing, while "a\b.txt" gives a/b.txt.
    while (start <= name.size()) {
        size_t end = name.find_first_of("\\/", start);
        if (end == std::string::npos) end = name.size();
        const std::string part = name.substr(start, end - start);
        // Empty parts also catch doubled separators such as "a\\b".
        if (part.empty() || part == "." || part == ".." || part.find(':') != std::string::npos)
            return std::nullopt;
        // Appending part by part keeps each part a separate path element, so extract can create
        // the folders one element at a time.
        out /= part;
        start = end + 1;
    }
    return out;
}

int list(const Options& o) {
    FileLibary lib;
    openForReading(lib, o.archive);
    std::printf("%-10s %-10s %s\n", "offset", "size", "name");
    // Entries are numbered from 1 to entryCount, and offsets and sizes are indexed the same way.
    for (u32 i = 1; i <= lib.entryCount(); ++i)
        std::printf("%-10u %-10u %s\n", lib.offsets[i], lib.sizes[i],
                    lib.entryName(i) ? lib.entryName(i) : "(no name)");
    std::printf("%u entries, seed %u\n", lib.entryCount(), lib.seed);
    return 0;
}

int extract(const Options& o) {
    FileLibary lib;
    openForReading(lib, o.archive);
    std::vector<u32> chosen;
    // Without names, every named entry is taken in directory order and unnamed ones are skipped.
    // With names, each must be found, or the run stops before anything is written.
    if (o.names.empty()) {
        for (u32 i = 1; i <= lib.entryCount(); ++i)
            if (lib.entryName(i)) chosen.push_back(i);
    } else {
        for (const auto& name : o.names) {
            const u32 entry = lib.findEntry(name.c_str());
            // findEntry returns 0 for a miss, since entry numbers start at 1.
            if (entry == 0) fail(name + ": no such entry");
            chosen.push_back(entry);
        }
    }
    const fs::path base = o.base;
    std::error_code made;
    // The base folder is created up front, so it exists even when no entry ends up written.
    fs::create_directories(base, made);
    if (made) fail(base.string() + ": " + made.message());
    int status = 0;
    for (u32 entry : chosen) {
        const std::string name = lib.entryName(entry);
        const std::optional<fs::path> relative = safeRelativePath(name);
        // An unsafe name is reported and leaves exit status 1, but the remaining entries are still
        // extracted.
        if (!relative) {
            std::fprintf(stderr, "velapak: %s: unsafe entry name, not extracted\n", name.c_str());
            status = 1;
            continue;
        }
        // The entry is read before any folder is made, so a truncated entry stops the run without
        // leaving empty folders behind.
        const std::vector<u8> bytes = readEntry(lib, entry);
        // Create the folders one by one, refusing to follow links out.
        fs::path folder = base;
        // Walks every path element except the last, which is the file name. For example
        // "a\b\c.bin" creates base/a and then base/a/b.
        for (auto it = relative->begin(); std::next(it) != relative->end(); ++it) {
            folder /= *it;
            // The check comes before create_directories, because that call succeeds on an existing
            // link to a folder and later writes would go through it.
            if (fs::is_symlink(folder)) fail(folder.string() + ": is a link, not following it");
            std::error_code ec;
            fs::create_directories(folder, ec);
            if (ec) fail(folder.string() + ": " + ec.message());
        }
        const fs::path target = base / *relative;
        if (fs::is_symlink(target)) fail(target.string() + ": is a link, not writing through it");
        // trunc replaces any file already at the target. Failures to open and failures to write
        // both surface in the check below.
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) fail(target.string() + ": cannot write");
    }
    return status;
}

// Files named on the command line, with their entry names.
std::vector<std::pair<fs::path, std::string>> gatherFiles(const Options& o) {
    std::vector<std::pair<fs::path, std::string>> files;
    const fs::path base = o.base;
    // Joins the path elements with backslashes whatever the platform separator is. For example the
    // relative path maps/sky.bmp becomes "maps\sky.bmp".
    auto entryName = [](const fs::path& relative) {
        std::string name;
        for (const auto& part : relative) {
            if (!name.empty()) name += '\\';
            name += part.string();
        }
        return name;
    };
    for (const auto& arg : o.names) {
        // lexically_normal resolves "." and ".." textually, so "a/../b" becomes "b". "../x" keeps
        // its leading "..", which is refused below.
        const fs::path relative = fs::path(arg).lexically_normal();
        if (relative.is_absolute() || relative.empty() || *relative.begin() == "..")
            fail(arg + ": paths must lie inside " + base.string());
        const fs::path full = base / relative;
        // For a folder, every regular file below it is taken. Sorting makes the entry order
        // independent of the order the directory iteration happens to return.
        if (fs::is_directory(full)) {
            std::vector<fs::path> found;
            for (const auto& item : fs::recursive_directory_iterator(full))
                if (item.is_regular_file()) found.push_back(item.path());
            std::sort(found.begin(), found.end());
            // Names are made relative to base, not to the argument, so they keep the argument's
            // folders. For example with -C data and argument maps, data/maps/a.bmp becomes
            // "maps\a.bmp".
            for (const auto& path : found) files.emplace_back(path, entryName(path.lexically_relative(base)));
        } else if (fs::is_regular_file(full)) {
            files.emplace_back(full, entryName(relative));
        } else {
            fail(full.string() + ": no such file or folder");
        }
    }
    // Lengths are checked only after everything is gathered, so nothing is written when any name
    // is too long.
    for (const auto& [path, name] : files)
        if (name.size() > 255) fail(name + ": entry names have at most 255 characters");
    return files;
}

void store(FileLibary& lib, const std::vector<std::pair<fs::path, std::string>>& files) {
    for (const auto& [path, name] : files) {
        std::ifstream in(path, std::ios::binary);
        // The whole file is read into memory before the entry is opened.
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
        // A file that failed to open has failbit set and not eofbit, so it is refused here.
        if (!in.good() && !in.eof()) fail(path.string() + ": cannot read");
        // The limit keeps the size inside the u32 that is passed to write.
        if (bytes.size() > 0x7FFFFFFFu) fail(path.string() + ": too large for an archive");
        std::unique_ptr<Stream> s(lib.createStream());
        s->open(name.c_str(), Stream::modeWrite | Stream::modeCreate | Stream::modeTruncate);
        // An empty file still creates its entry; it is only opened and closed.
        if (!bytes.empty()) s->write(bytes.data(), static_cast<u32>(bytes.size()));
        s->close();
        // Checked after close, so a failure reported by close counts as well.
        if (s->failed()) fail(name + ": cannot write into the archive (" + errorMessage(s->errorCode) + ")");
    }
}

// Changes are made on a copy that replaces the archive only when all went
// well: an archive being extended has its data written over its old
// directory, so stopping half way must never touch the original.
class WorkCopy {
public:
    // The temporary file sits next to the archive, so commit's rename stays on one file system. A
    // leftover from an earlier run is removed first. create passes false and starts from no file
    // at all.
    WorkCopy(const std::string& archive, bool copyExisting) : archive_(archive), temp_(archive + ".velapak-tmp") {
        std::error_code ec;
        fs::remove(temp_, ec);
        if (copyExisting) {
            if (!fs::exists(archive_)) fail(archive_ + ": no such file");
            fs::copy_file(archive_, temp_, ec);
            if (ec) fail(archive_ + ": " + ec.message());
        }
    }
    // Unless commit succeeded, the temporary file is removed. Any Failure thrown after
    // construction therefore leaves the original archive as it was.
    ~WorkCopy() {
        std::error_code ec;
        if (!done_) fs::remove(temp_, ec);
    }
    const std::string& path() const { return temp_; }
    // done_ is set only after the rename succeeds. A failed rename leaves the temporary file for
    // the destructor to remove.
    void commit() {
        std::error_code ec;
        fs::rename(temp_, archive_, ec);
        if (ec) fail(archive_ + ": " + ec.message());
        done_ = true;
    }

private:
    std::string archive_, temp_;
    bool done_ = false;
};

void finish(FileLibary& lib, WorkCopy& work, const std::string& archive) {
    // The archive is closed before commit, so the file that replaces the original is already
    // complete.
    lib.closeArchive();
    if (lib.failed()) fail(archive + ": cannot write the directory");
    work.commit();
}

int create(const Options& o) {
    if (o.names.empty()) fail("nothing to store (name files or folders)");
    // Paths are gathered before the work copy exists, so bad arguments fail before any temporary
    // file is made.
    const auto files = gatherFiles(o);
    WorkCopy work(o.archive, false);
    FileLibary lib;
    // The seed is assigned before the archive is opened and before any entry is stored.
    lib.seed = o.seed;
    lib.openArchive(work.path().c_str(),
                    Stream::modeRead | Stream::modeWrite | Stream::modeCreate | Stream::modeTruncate);
    if (lib.failed()) fail(o.archive + ": cannot create (" + errorMessage(lib.errorCode) + ")");
    store(lib, files);
    finish(lib, work, o.archive);
    return 0;
}

void openForWriting(FileLibary& lib, const WorkCopy& work, const std::string& archive) {
    lib.openArchive(work.path().c_str(), Stream::modeRead | Stream::modeWrite);
    if (lib.failed()) fail(archive + ": not a writable archive (" + errorMessage(lib.errorCode) + ")");
}

int add(const Options& o) {
    if (o.names.empty()) fail("nothing to add (name files or folders)");
    // As in create, paths are checked before the archive is copied.
    const auto files = gatherFiles(o);
    WorkCopy work(o.archive, true);
    FileLibary lib;
    openForWriting(lib, work, o.archive);
    store(lib, files);
    finish(lib, work, o.archive);
    return 0;
}

int remove(const Options& o) {
    if (o.names.empty()) fail("nothing to remove (name entries)");
    WorkCopy work(o.archive, true);
    FileLibary lib;
    openForWriting(lib, work, o.archive);
    // Names are checked one at a time while removing. A missing later name fails after earlier
    // removals, but those removals only touched the work copy, which is then discarded.
    for (const auto& name : o.names) {
        if (lib.findEntry(name.c_str()) == 0) fail(name + ": no such entry");
        lib.removeEntry(name.c_str());
    }
    finish(lib, work, o.archive);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Help is found anywhere, so "velapak --seed -h" prints help instead of failing on the seed.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    try {
        const Options o = parse(argc, argv);
        if (o.command == "list") return list(o);
        if (o.command == "extract") return extract(o);
        if (o.command == "create") return create(o);
        if (o.command == "add") return add(o);
        if (o.command == "remove") return remove(o);
        fail("unknown command '" + o.command + "' (see velapak --help)");
    } catch (const Failure& f) {
        std::fprintf(stderr, "velapak: %s\n", f.message.c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velapak: %s\n", e.what());
        return 1;
    }
}
