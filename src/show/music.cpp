// Music, the music clock and the archive file operations of the sound kit.
#include "show/music.h"

#include <cstdio>
#include <new>

#include "show/driver.h"
#include "stream/archive.h"

namespace vela {

// Atomic because the kit's timer service increments it while the show reads it; relaxed ordering
// is enough for a plain counter.
std::atomic<u32> tick_count{0};

namespace {

// The one-pointer handle the kit holds for an open entry.
struct ArchiveFile {
    // Owned by the handle: archiveClose closes and deletes it along with the handle.
    Stream* stream;
};

// Translates archive stream error codes into the kit's codes; any code not listed here becomes
// soundErrUndefined.
i32 fromStreamError(i32 code) {
    switch (code) {
        // A name missing from the archive's directory is an open error.
        case errFileNotExists:
        case errOpen: return soundErrFileNotFound;
        case errOutOfMemory: return soundErrOutOfMemory;
        case errFileExists: return soundErrFileExists;
        case errFileCreation:
        case errCreate:
        case errLock: return soundErrAccessDenied;
        default: return soundErrUndefined;
    }
}

// Maps the kit's mode to stream flags, refuses writes into an archive opened without write access,
// and opens a fresh entry stream. A failed open is deleted and its translated code returned.
i32 archiveOpen(const char* name, i32 mode, void** file) {
    if (name == nullptr || file == nullptr) return soundErrInvalidArguments;
    u32 streamMode;
    switch (mode) {
        case SoundFileOps::modeRead: streamMode = Stream::modeRead; break;
        case SoundFileOps::modeWrite:
            streamMode = Stream::modeWrite | Stream::modeCreate | Stream::modeTruncate;
            break;
        case SoundFileOps::modeReadWrite: streamMode = Stream::modeRead | Stream::modeWrite; break;
        default: return soundErrInvalidArguments;
    }
    FileLibary& archive = globalArchive();
    // Writing into an archive opened for reading would change its directory
    // in memory and overwrite its file behind it.
    if ((mode & SoundFileOps::modeWrite) && archive.archiveOpen() && !(archive.archiveMode & Stream::modeWrite))
        return soundErrAccessDenied;
    Stream* stream = archive.createStream();
    if (stream == nullptr) return soundErrUndefined;
    stream->open(name, streamMode);
    if (stream->failed()) {
        const i32 code = fromStreamError(stream->errorCode);
        delete stream;
        return code;
    }
    // nothrow, so an allocation failure comes back to the kit as an error code instead of an
    // exception.
    auto* handle = new (std::nothrow) ArchiveFile{stream};
    if (handle == nullptr) {
        stream->close();
        delete stream;
        return soundErrOutOfMemory;
    }
    *file = handle;
    return soundOk;
}

// A null handle gets soundErrBadFileHandle; otherwise the stream is closed and both the stream and
// the handle are freed.
i32 archiveClose(void* file) {
    auto* handle = static_cast<ArchiveFile*>(file);
    if (handle == nullptr) return soundErrBadFileHandle;
    handle->stream->close();
    delete handle->stream;
    delete handle;
    return soundOk;
}

i32 archiveRead(void* file, void* buffer, u32 count) {
    auto* handle = static_cast<ArchiveFile*>(file);
    if (handle == nullptr) return soundErrBadFileHandle;
    Stream* stream = handle->stream;
    // An entry stream reads on into whatever follows the entry in the
    // archive file; the kit's reads stop at the entry's end.
    const i64 position = stream->tell();
    const i64 size = stream->size();
    // Worked case: entry size 1000, position 900, count 200. Available is 100, 100 bytes are read,
    // got differs from count and tell equals size, so the result is soundErrUnexpectedEof. A
    // position at or past the end reads nothing.
    const u32 available = position < size ? static_cast<u32>(size - position) : 0;
    const u32 wanted = count < available ? count : available;
    const u32 got = wanted ? stream->read(buffer, wanted) : 0;
    if (stream->failed()) return soundErrUndefined;
    // Only a complete read is soundOk. A short read that stopped before the entry's end is
    // reported as soundErrUnableToRead.
    if (got == count) return soundOk;
    if (stream->tell() < stream->size()) return soundErrUnableToRead;
    return soundErrUnexpectedEof;
}

i32 archiveSeek(void* file, i32 offset, i32 mode) {
    auto* handle = static_cast<ArchiveFile*>(file);
    if (handle == nullptr) return soundErrBadFileHandle;
    i32 origin;
    switch (mode) {
        // The kit's seek modes become the origins 0, 1 and 2 passed to Stream::seek; any other
        // mode is refused before the stream is touched.
        case SoundFileOps::seekStart: origin = 0; break;
        case SoundFileOps::seekCurrent: origin = 1; break;
        case SoundFileOps::seekEnd: origin = 2; break;
        default: return soundErrInvalidArguments;
    }
    handle->stream->seek(offset, origin);
    return handle->stream->failed() ? soundErrUndefined : soundOk;
}

i32 archiveGetPosition(void* file, i32* position) {
    auto* handle = static_cast<ArchiveFile*>(file);
    if (handle == nullptr || position == nullptr) return soundErrBadFileHandle;
    *position = handle->stream->tell();
    return soundOk;
}

// Positional initialisation: the functions must be listed in the order of SoundFileOps's members.
const SoundFileOps kArchiveOps = {archiveOpen, archiveClose, archiveRead, archiveSeek, archiveGetPosition};

void start_timer_and_play(Show& show) {
    // The timer callbacks are registered before playback starts; report_sound_error does not
    // return.
    if (!soundSetTimerCallbacks(55000, false, tick_callback, nullptr, nullptr)) report_sound_error(show);
    if (!soundPlayModule(show.module, 0)) report_sound_error(show);
}

}  // namespace

const SoundFileOps& archive_file_ops() { return kArchiveOps; }

void tick_callback() { tick_count.fetch_add(1, std::memory_order_relaxed); }

void start_sound(Show& show, bool sound_setup) {
    // The file operations are installed before startup, so every module the kit loads is read out
    // of the archive.
    soundSetFileOps(&kArchiveOps);
    soundStartup();
    if (sound_setup || !soundDetect()) {
        // The set-up screen runs with 1 when the user asked for it, and with 0 when detection
        // found no device. A false result with no error recorded means the user left the screen.
        if (!soundConfig(sound_setup ? 1 : 0)) {
            if (soundLastError() != soundOk) report_sound_error(show);
            end_program(show, 1, nullptr);
        }
    }
    if (!soundInit()) report_sound_error(show);
    std::printf("Loading music\n");
    show.module = soundLoadModule(kFirstTune);
    if (show.module == nullptr) report_sound_error(show);
}

void start_tune(Show& show, bool second) {
    // The old tune is stopped, its callbacks removed and the module freed, in that order. Only
    // then is the second tune loaded; start_timer_and_play registers the callbacks again.
    if (second) {
        if (!soundStopModule(show.module)) report_sound_error(show);
        if (!soundRemoveTimerCallbacks()) report_sound_error(show);
        if (!soundFreeModule(show.module)) report_sound_error(show);
        show.module = soundLoadModule(kSecondTune);
        if (show.module == nullptr) report_sound_error(show);
    }
    start_timer_and_play(show);
}

void read_music_position(Show& show) {
    soundGetPlayStatus(&show.play_status);
    // Worked example: position 3, row 10 gives 3 * 64 + 10 = 202.
    show.music_position = static_cast<i32>(show.play_status.position * 64 + show.play_status.row);
}

void set_music_volume(u32 volume) { soundSetMusicVolume(volume); }

void stop_sound(Show& show) {
    // Teardown mirrors start-up: stop the tune, remove the callbacks, close the kit; any failure
    // ends the program through report_sound_error.
    if (!soundStopModule(show.module)) report_sound_error(show);
    if (!soundRemoveTimerCallbacks()) report_sound_error(show);
    if (!soundClose()) report_sound_error(show);
}

}  // namespace vela
