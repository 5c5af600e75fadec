// Shared by the content tests: where the content sources are (VELA_SOURCE_DIR,
// set by CTest, else the tree this program was built from), and each tune
// compiled once per test run.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "content/music_text.h"

namespace vela {

inline std::string sourceDir() {
    const char* root = std::getenv("VELA_SOURCE_DIR");
    return root && *root ? root : VELA_DEFAULT_SOURCE_DIR;
}

// A copy of the content sources in `where` with only the textures among the
// pictures: for tests of the build itself, which need not paint everything.
inline std::string lightContentCopy(const std::filesystem::path& where) {
    namespace fs = std::filesystem;
    const fs::path copy = where / "content";
    fs::copy(sourceDir() + "/content", copy, fs::copy_options::recursive);
    for (const auto& e : fs::directory_iterator(copy / "pictures"))
        if (e.path().filename() != "textures.txt") fs::remove(e.path());
    return copy.string();
}

struct Tune {
    XmModule module;
    std::vector<u8> bytes;
};

// content/music/NAME.txt compiled and written; empty bytes when it failed.
inline const Tune& tune(const std::string& name) {
    static std::map<std::string, Tune> cache;
    auto it = cache.find(name);
    if (it != cache.end()) return it->second;
    Tune t;
    std::string error;
    EXPECT_TRUE(compileMusicFile(sourceDir() + "/content/music/" + name + ".txt", t.module, error)) << error;
    if (error.empty()) {
        EXPECT_TRUE(writeXm(t.module, t.bytes, error)) << error;
    }
    return cache[name] = std::move(t);
}

}  // namespace vela
