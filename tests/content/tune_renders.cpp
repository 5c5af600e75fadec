// Render files of the tune tests: a header line, the key, the render's
// figures, then its rows, in the machine's own byte order (the files live
// only in the build folder that made them).
#include "tune_renders.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "content/music_text.h"

namespace vela {

namespace {

// Only the text before the terminating NUL is stored: saveTuneRender writes sizeof kMagic - 1
// bytes and loadTuneRender compares that same count.
constexpr char kMagic[] = "vela tune render 1\n";

// Writes the raw bytes of v in memory order, so a file reads back only on a machine with the same
// type layout and byte order; given an array, it writes the whole array.
template <typename T>
void put(std::ofstream& f, const T& v) {
    f.write(reinterpret_cast<const char*>(&v), sizeof v);
}

// True only when all sizeof v bytes were read; a short read leaves the stream failed.
template <typename T>
bool get(std::ifstream& f, T& v) {
    return static_cast<bool>(f.read(reinterpret_cast<char*>(&v), sizeof v));
}

}  // namespace

u64 tuneSourceKey(const std::string& text) {
    u64 h = 1469598103934665603ull;
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    return h;
}

std::string renderFilePath(const std::string& folder, const std::string& tune, TunePlayer player) {
    return folder + "/" + tune + "." + playerName(player) + ".render";
}

bool saveTuneRender(const std::string& path, u64 key, const TuneRender& r) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(kMagic, sizeof kMagic - 1);
    put(f, key);
    // Six i32 in this order, which loadTuneRender reads back by index: player, rate, loopOrder,
    // maxOrder, peak, row count.
    const i32 head[6] = {static_cast<i32>(r.player), r.rate, r.loopOrder, r.maxOrder, r.peak,
                         static_cast<i32>(r.rows.size())};
    put(f, head);
    put(f, r.frames);
    for (const RowMeasure& row : r.rows) put(f, row);
    // Closing flushes the buffer, so a failed write shows in the stream state returned below.
    f.close();
    return static_cast<bool>(f);
}

bool loadTuneRender(const std::string& path, u64 key, TuneRender& r) {
    std::ifstream f(path, std::ios::binary);
    char magic[sizeof kMagic - 1];
    u64 stored = 0;
    i32 head[6];
    // The row count must lie in 0..1048576 before it sizes the rows, so a damaged count cannot
    // request a huge allocation.
    if (!f.read(magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof magic) != 0 || !get(f, stored) ||
        stored != key || !get(f, head) || head[5] < 0 || head[5] > 1 << 20)
        return false;
    // Filled in a local and moved out only at the end, so r is left untouched on every failure.
    TuneRender in;
    in.player = static_cast<TunePlayer>(head[0]);
    in.rate = head[1];
    in.loopOrder = head[2];
    in.maxOrder = head[3];
    in.peak = head[4];
    in.rows.resize(static_cast<size_t>(head[5]));
    if (!get(f, in.frames)) return false;
    for (RowMeasure& row : in.rows)
        if (!get(f, row)) return false;
    if (f.peek() != std::char_traits<char>::eof()) return false;  // longer than it says
    r = std::move(in);
    return true;
}

std::string renderTuneSource(const std::string& path, TunePlayer player, TuneRender& out) {
    XmModule m;
    std::vector<u8> bytes;
    std::string error;
    // Short-circuits: writeXm runs only after a successful compile, and either failure returns its
    // message.
    if (!compileMusicFile(path, m, error) || !writeXm(m, bytes, error)) return error;
    RenderOptions options;
    options.player = player;
    // A failed render still fills out, and its reason reaches the caller through out.error.
    out = renderTune(bytes, options);
    return out.error;
}

}  // namespace vela
