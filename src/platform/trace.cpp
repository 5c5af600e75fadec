/*
 * Writes trace lines to the file named by VELA_TRACE and passes every frame to the registered
 * observer. The file and the observer are function-local statics, so the variable is read once, on
 * the first trace call. An fd of -1 means there is no trace: the variable is unset, the file could
 * not be opened, or a write failed. Each writer checks it and returns early. The observer runs
 * before that check, so it works without a trace file.
 */
#include "platform/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vela {

namespace {

struct TraceFile {
    int fd = -1;
    u64 frames = 0;
    TraceFile() {
        const char* path = std::getenv("VELA_TRACE");
        if (path == nullptr || *path == '\0') return;
        // Appending keeps the file's earlier contents and places each line after whatever else was
        // written to it.
        fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) std::fprintf(stderr, "vela: VELA_TRACE: cannot write %s: %s\n", path, std::strerror(errno));
    }
    ~TraceFile() {
        if (fd >= 0) ::close(fd);
    }
    void put(const char* line, int length) {
        // A length of zero or less, such as a failed snprintf, writes nothing.
        if (fd >= 0 && length > 0 && ::write(fd, line, static_cast<size_t>(length)) < 0) {
            // A trace that cannot be written is given up, not retried per frame.
            ::close(fd);
            fd = -1;
        }
    }
};

TraceFile& trace() {
    static TraceFile file;
    return file;
}

FrameObserver& observer() {
    static FrameObserver watching;
    return watching;
}

}  // namespace

bool traceEnabled() { return trace().fd >= 0; }

void traceMode(i32 width, i32 height, i32 bits) {
    TraceFile& t = trace();
    if (t.fd < 0) return;
    char line[64];
    const int n = width > 0 ? std::snprintf(line, sizeof line, "mode %dx%dx%d\n", width, height, bits)
                            : std::snprintf(line, sizeof line, "mode text\n");
    t.put(line, n);
}

void setFrameObserver(FrameObserver watching) { observer() = std::move(watching); }

void traceFrame(i32 scene, u32 tick, i32 position, i32 volume) {
    if (observer()) observer()(scene, tick, position, volume);
    TraceFile& t = trace();
    if (t.fd < 0) return;
    char sceneText[16];
    if (scene == kTraceEndPart)
        std::snprintf(sceneText, sizeof sceneText, "end");
    else
        std::snprintf(sceneText, sizeof sceneText, "%d", scene);
    char line[128];
    // The counter advances only while a trace file is open, so frame numbers count written lines,
    // starting at 1.
    int n = std::snprintf(line, sizeof line, "frame %llu tick %u position %d scene %s",
                          static_cast<unsigned long long>(++t.frames), tick, position, sceneText);
    if (volume >= 0) n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " volume %d", volume);
    // The newline replaces snprintf's terminator; no terminator is needed because put takes the
    // length.
    line[n++] = '\n';
    t.put(line, n);
}

}  // namespace vela
