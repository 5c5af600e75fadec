// Host selection, pacing, capture and the PNG writer.
#include "platform/host.h"

#include <png.h>

#include <SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/sim_clock.h"
#include "platform/virtual_pc.h"

namespace vela {

CaptureSettings CaptureSettings::fromEnvironment() {
    CaptureSettings c;
    const char* dir = std::getenv("VELA_CAPTURE");
    // Unset or empty leaves directory empty, which enabled() tests, and VELA_CAPTURE_FRAMES is
    // then not read.
    if (!dir || !*dir) return c;
    c.directory = dir;
    const char* list = std::getenv("VELA_CAPTURE_FRAMES");
    if (!c.parse(list && *list ? list : "/60"))
        platformFailure(std::string("VELA_CAPTURE_FRAMES: cannot read \"") + list +
                        "\" (numbers, ranges A-B and /N, separated by commas)");
    return c;
}

bool CaptureSettings::parse(const std::string& list) {
    ranges.clear();
    every = 0;
    size_t at = 0;
    // Looping up to and including the end turns a trailing comma, a doubled comma or an empty list
    // into an empty item, which is refused.
    while (at <= list.size()) {
        size_t end = list.find(',', at);
        if (end == std::string::npos) end = list.size();
        const std::string item = list.substr(at, end - at);
        at = end + 1;
        if (item.empty()) return false;
        char* rest = nullptr;
        // A later "/N" replaces an earlier one; "/" alone, "/0" and trailing characters are
        // refused.
        if (item[0] == '/') {
            const unsigned long long n = std::strtoull(item.c_str() + 1, &rest, 10);
            if (*rest || n == 0 || item.size() == 1) return false;
            every = n;
            continue;
        }
        // A leading digit is required, so signs and spaces that strtoull would accept are refused;
        // a number too large for 64 bits reads as the largest value.
        if (item[0] < '0' || item[0] > '9') return false;
        const unsigned long long a = std::strtoull(item.c_str(), &rest, 10);
        unsigned long long b = a;
        if (*rest == '-') {
            const char* second = rest + 1;
            if (*second < '0' || *second > '9') return false;
            b = std::strtoull(second, &rest, 10);
        }
        // For "1,30,100-120" the ranges are {1,1}, {30,30} and {100,120}; "5-3" and "5-" are
        // refused.
        if (*rest || b < a) return false;
        ranges.push_back({a, b});
    }
    return true;
}

bool CaptureSettings::wanted(u64 picture) const {
    // Ranges are inclusive. With every 60, pictures 60, 120 and so on are kept, since counting
    // starts at 1.
    if (every && picture % every == 0) return true;
    for (const auto& [a, b] : ranges)
        if (picture >= a && picture <= b) return true;
    return false;
}

HostBase::HostBase(bool paced) : paced_(paced) { capture = CaptureSettings::fromEnvironment(); }

// The next pace starts its clock afresh, so time spent changing mode is not made up by rushing.
void HostBase::modeChanged(VideoCard&) { clockStarted_ = false; }

void HostBase::retrace(VideoCard& card) {
    // Text mode is only paced: it neither counts nor captures pictures.
    if (!card.graphics()) {
        pace(card.refreshRate());
        return;
    }
    ++pictures_;
    const bool keep = capture.enabled() && capture.wanted(pictures_);
    Picture picture;
    // Built only when kept or when the host shows it; otherwise show receives an empty Picture.
    if (keep || wantsPictures()) picture = card.picture();
    show(picture, card);
    if (keep) {
        std::error_code ignored;  // a failure shows when the file is written
        std::filesystem::create_directories(capture.directory, ignored);
        char name[32];
        // 32 bytes fit the longest name: 7 for "/frame_", up to 20 digits of a u64, 4 for ".png"
        // and the terminating zero.
        std::snprintf(name, sizeof name, "/frame_%06llu.png", static_cast<unsigned long long>(pictures_));
        if (!writePicturePng(capture.directory + name, picture) && !captureFailed_) {
            // Said once: the show goes on without its pictures.
            captureFailed_ = true;
            std::fprintf(stderr, "vela: cannot write %s%s: %s\n", capture.directory.c_str(), name,
                         std::strerror(errno));
        }
    }
    pace(card.refreshRate());
}

void HostBase::pace(double hz) {
    // A simulated clock keeps the time itself: nothing to wait for.
    if (!paced_ || simulatedClock()) return;
    using namespace std::chrono;
    // At 70 Hz the period is 1/70 s, about 14.3 ms.
    const auto period = duration_cast<steady_clock::duration>(duration<double>(1.0 / hz));
    const auto now = steady_clock::now();
    // Fell behind by more than a frame (or just started): start over from now
    // rather than rushing to catch up.
    if (!clockStarted_ || now > next_ + period) {
        next_ = now + period;
        clockStarted_ = true;
    } else {
        // Deadlines advance by whole periods from the previous one, so late wake-ups do not add up
        // to drift.
        next_ += period;
    }
    std::this_thread::sleep_until(next_);
}

void blendLinePairs(Picture& picture) {
    // Rows pair as 0 and 1, 2 and 3; with an odd height the last row stays as it is.
    for (u32 y = 0; y + 1 < picture.height; y += 2) {
        u32* upper = picture.pixels.data() + u64{y} * picture.width;
        u32* lower = upper + picture.width;
        for (u32 x = 0; x < picture.width; ++x) {
            u32 sum = 0;
            // Only the three low bytes are summed, so the top byte becomes 0. Each channel
            // saturates: 0x80 + 0x90 = 0x110 becomes 0xFF.
            for (u32 shift = 0; shift < 24; shift += 8) {
                const u32 c = ((upper[x] >> shift) & 0xFF) + ((lower[x] >> shift) & 0xFF);
                sum |= (c > 255 ? 255 : c) << shift;
            }
            upper[x] = lower[x] = sum;
        }
    }
}

bool writePicturePng(const std::string& path, const Picture& picture) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    std::vector<u8> row(u64{picture.width} * 3);
    // libpng jumps back here on an error while writing; the structs and file are released and
    // false returned.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Pictures are written by the thousand (captures, recordings): fast
    // compression, and the two filters that do most for rendered frames.
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB | PNG_FILTER_UP);
    png_write_info(png, info);
    for (u32 y = 0; y < picture.height; ++y) {
        for (u32 x = 0; x < picture.width; ++x) {
            const u32 c = picture.at(x, y);
            // Pixels are 0xRRGGBB; the top byte is ignored.
            row[3 * x] = static_cast<u8>(c >> 16);
            row[3 * x + 1] = static_cast<u8>(c >> 8);
            row[3 * x + 2] = static_cast<u8>(c);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // A failing close also counts as failure.
    return std::fclose(file) == 0;
}

bool realDisplayAvailable(std::string& why) {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    // A set SDL_VIDEODRIVER alone is enough to go on and let SDL try the driver it names.
    if ((!x || !*x) && (!wayland || !*wayland) && (!driver || !*driver)) {
        why = "neither DISPLAY nor WAYLAND_DISPLAY is set";
        return false;
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        why = std::string("SDL cannot start its video: ") + SDL_GetError();
        return false;
    }
    const char* name = SDL_GetCurrentVideoDriver();
    const std::string found = name ? name : "";
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    if (found.empty() || found == "offscreen" || found == "dummy" || found == "evdev") {
        why = "SDL found no display, only its \"" + found + "\" video driver";
        return false;
    }
    why = "SDL video driver \"" + found + "\"";
    return true;
}

std::unique_ptr<Host> createHostFromEnvironment() {
    const char* filter = std::getenv("VELA_FILTER");
    // Checked here for every host, so a misspelt filter fails even when the headless host is
    // chosen.
    if (filter && *filter && std::strcmp(filter, "lines") != 0 && std::strcmp(filter, "none") != 0)
        platformFailure(std::string("unknown VELA_FILTER \"") + filter + "\"; known filters: lines, none");
    const char* setting = std::getenv("VELA_HOST");
    const std::string host = setting ? setting : "";
    std::string why;
    if (host.empty()) {
        // With VELA_HOST unset, a window host that cannot be made falls back to headless, and its
        // error text is dropped.
        if (realDisplayAvailable(why)) {
            std::string error;
            if (auto window = makeWindowHost(error)) return window;
        }
        return makeHeadlessHost(true);
    }
    if (host == "headless") return makeHeadlessHost(true);
    if (host == "window") {
        if (!realDisplayAvailable(why))
            platformFailure("VELA_HOST=window, but there is no display to open a window on (" + why +
                            "); use VELA_HOST=headless");
        std::string error;
        auto window = makeWindowHost(error);
        if (!window) platformFailure("VELA_HOST=window: " + error + "; use VELA_HOST=headless");
        return window;
    }
    platformFailure("unknown VELA_HOST \"" + host + "\"; known hosts: window, headless");
}

}  // namespace vela
