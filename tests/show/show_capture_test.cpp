// The real show from its start to the end part, headless with captures:
// every scene presents pictures that are not blank.
#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "show_fixtures.h"
#include "stream_fixtures.h"
#include "support/process.h"

using namespace vela;
using namespace vela::testing_support;

namespace {

// The distinct colours of a captured picture (up to a few).
u32 distinctColours(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return 0;
    image.format = PNG_FORMAT_RGB;
    std::vector<u8> bytes(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) return 0;
    std::set<u32> colours;
    for (size_t i = 0; i + 2 < bytes.size() && colours.size() < 16; i += 3)
        colours.insert(u32{bytes[i]} << 16 | u32{bytes[i + 1]} << 8 | bytes[i + 2]);
    return static_cast<u32>(colours.size());
}

}  // namespace

TEST(ShowCapture, EveryScenePresentsPicturesThatAreNotBlank) {
    TempDir dir;
    show_fixtures::writeArchive(dir.file("vela.pak"), show_fixtures::completeEntries(VELA_PAK_PATH));
    // The show's tune lasts 2816 rows of 4/55 s (about 205 s); Esc comes
    // when the end part has faded in.
    const RunResult run = runProgram(VELA_PATH, {}, dir.path().string(), "0\n",
                                     {{"VELA_HOST", "headless"},
                                      {"SDL_AUDIODRIVER", "dummy"},
                                      {"VELA_TRACE", dir.file("trace.txt")},
                                      {"VELA_CAPTURE", dir.file("frames")},
                                      {"VELA_CAPTURE_FRAMES", "/60"},
                                      {"VELA_KEYS", "esc@216"}});
    ASSERT_EQ(run.status, 0) << run.out << run.err;

    // Frame numbers of each scene, from the trace (fade frames left out).
    std::map<std::string, std::vector<u64>> scenes;
    std::istringstream trace(slurp(dir.file("trace.txt")));
    for (std::string line; std::getline(trace, line);) {
        if (line.rfind("frame ", 0) != 0 || line.find(" volume ") != std::string::npos) continue;
        std::istringstream words(line);
        std::string key, scene;
        u64 number = 0;
        while (words >> key) {
            if (key == "frame") words >> number;
            else if (key == "scene") words >> scene;
        }
        scenes[scene].push_back(number);
    }
    for (const char* scene : {"1", "2", "3", "4", "5", "6", "7", "8", "end"}) {
        const std::vector<u64>& frames = scenes[scene];
        ASSERT_GE(frames.size(), 20u) << scene;
        u32 captured = 0, shown = 0;
        // Pictures well inside the scene, away from its changes.
        for (u64 n = frames.front() + 3; n + 3 <= frames.back(); ++n) {
            char name[32];
            std::snprintf(name, sizeof name, "frame_%06llu.png", static_cast<unsigned long long>(n));
            const std::string path = dir.file(std::string("frames/") + name);
            if (!std::filesystem::exists(path)) continue;
            ++captured;
            shown += distinctColours(path) > 1;
        }
        EXPECT_GT(captured, 0u) << scene;
        EXPECT_GT(shown, 0u) << "scene " << scene << " presents only blank pictures";
    }
}
