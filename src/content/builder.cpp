// Content build steps and their sinks (archive through FileLibary, or loose
// files through DiskStream).
#include "content/builder.h"

#include <cstdio>
#include <filesystem>
#include <memory>

#include "content/music_text.h"
#include "content/pictures.h"
#include "content/xm_writer.h"
#include "stream/archive.h"

namespace vela {

namespace {

std::string describe(const Stream& s) { return errorMessage(s.errorCode); }

// The loop is needed because a write may take fewer bytes than asked. It stops on a zero-byte
// write or a failed stream. The result is true only when every byte went out and the stream has
// not failed; an empty vector passes unless the stream had already failed.
bool writeWhole(Stream& s, const std::vector<u8>& bytes) {
    u32 done = 0;
    while (done < bytes.size() && !s.failed()) {
        u32 n = s.write(bytes.data() + done, static_cast<u32>(bytes.size() - done));
        if (n == 0) break;
        done += n;
    }
    return done == bytes.size() && !s.failed();
}

}  // namespace

// Allocated by begin and released by finish or the destructor; state is null outside that span.
struct PakSink::State {
    FileLibary library;
    bool started = false;
};

// Entries are written to path + ".part". Only finish renames it over path, so the old archive
// stays in place until a build completes.
PakSink::PakSink(std::string path) : path(std::move(path)), workPath(this->path + ".part") {}

// A state still held here means finish did not complete. The archive is closed and the .part file
// deleted.
PakSink::~PakSink() {
    if (state) {
        if (state->library.archiveOpen()) state->library.closeArchive();
        std::remove(workPath.c_str());
        delete state;
    }
}

// Calling begin again once state exists does nothing, so the first put creates the archive lazily.
// finish also calls begin, so a build with no entries still writes an empty archive.
bool PakSink::begin(std::string& error) {
    if (state) return true;
    std::remove(workPath.c_str());  // the archive must start from an empty file
    state = new State;
    state->library.openArchive(workPath.c_str(), Stream::modeRead | Stream::modeWrite | Stream::modeCreate);
    if (state->library.failed() || !state->library.archiveOpen()) {
        error = workPath + ": cannot create the archive (" + describe(state->library) + ")";
        return false;
    }
    return true;
}

bool PakSink::put(const std::string& name, const std::vector<u8>& bytes, std::string& error) {
    if (!begin(error)) return false;
    // Each entry is its own stream from the library, closed before put returns.
    std::unique_ptr<Stream> entry(state->library.createStream());
    entry->open(name.c_str(), Stream::modeWrite | Stream::modeCreate | Stream::modeTruncate);
    if (entry->failed()) {
        error = name + ": cannot create the entry (" + describe(*entry) + ")";
        return false;
    }
    bool ok = writeWhole(*entry, bytes);
    entry->close();
    if (!ok || entry->failed()) {
        error = name + ": writing the entry failed (" + describe(*entry) + ")";
        return false;
    }
    return true;
}

// Closing the archive writes its directory; only then is the work file renamed. State is cleared
// only on success; after a failed rename the destructor removes the work file.
bool PakSink::finish(std::string& error) {
    if (!begin(error)) return false;
    state->library.closeArchive();
    if (state->library.failed()) {
        error = workPath + ": writing the directory failed (" + describe(state->library) + ")";
        return false;
    }
    if (std::rename(workPath.c_str(), path.c_str()) != 0) {
        error = path + ": cannot replace it with the new archive";
        return false;
    }
    delete state;
    state = nullptr;
    return true;
}

// Backslashes become '/', so "xm\ballfire.xm" lands at folder/xm/ballfire.xm. Missing parent
// folders are created before the file is opened.
bool FolderSink::put(const std::string& name, const std::vector<u8>& bytes, std::string& error) {
    std::string relative = name;
    for (char& c : relative)
        if (c == '\\') c = '/';
    std::filesystem::path target = std::filesystem::path(folder) / relative;
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) {
        error = target.parent_path().string() + ": " + ec.message();
        return false;
    }
    DiskStream file;
    file.open(target.string().c_str(), Stream::modeWrite | Stream::modeCreate | Stream::modeTruncate);
    if (file.failed()) {
        error = target.string() + ": cannot be created (" + describe(file) + ")";
        return false;
    }
    bool ok = writeWhole(file, bytes);
    file.close();
    if (!ok || file.failed()) {
        error = target.string() + ": writing failed (" + describe(file) + ")";
        return false;
    }
    return true;
}

// Each pair is a source text under contentDir/music and the entry name it is stored as in the
// sink.
const std::vector<TuneSource>& showTunes() {
    static const std::vector<TuneSource> tunes = {
        {"ballfire.txt", "xm\\ballfire.xm"},
        {"greentwn.txt", "xm\\greentwn.xm"},
    };
    return tunes;
}

// Each tune is compiled, written as XM bytes, handed to the sink and logged. The first failure
// stops the step, and an XM writing error is prefixed with the source name.
bool buildMusic(BuildContext& context, std::string& error) {
    for (const TuneSource& tune : showTunes()) {
        XmModule module;
        if (!compileMusicFile(context.contentDir + "/music/" + tune.source, module, error)) return false;
        std::vector<u8> bytes;
        if (!writeXm(module, bytes, error)) {
            error = std::string(tune.source) + ": " + error;
            return false;
        }
        if (!context.sink->put(tune.entry, bytes, error)) return false;
        context.log.push_back(std::string(tune.entry) + ": " + std::to_string(bytes.size()) + " bytes, " +
                              std::to_string(module.orders.size()) + " orders, " +
                              std::to_string(module.patterns.size()) + " patterns, " +
                              std::to_string(module.instruments.size()) + " instruments");
    }
    return true;
}

const std::vector<BuildStep>& contentSteps() {
    static const std::vector<BuildStep> steps = {
        {"music", buildMusic},
        {"pictures", buildPictures},
        {"scene", buildScene},
    };
    return steps;
}

// The steps run in contentSteps order, and finish runs only after all of them succeed. A failed
// step's error gets its name in front, for example "music: …".
bool buildContent(BuildContext& context, std::string& error) {
    for (const BuildStep& step : contentSteps()) {
        if (!step.run(context, error)) {
            error = std::string(step.name) + ": " + error;
            return false;
        }
    }
    return context.sink->finish(error);
}

}  // namespace vela
