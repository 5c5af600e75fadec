// Shared helpers of the sound tests: temporary folders and archives, the
// audio driver for SDL, and a kit that is always closed after a test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/sound_kit.h"
#include "stream/archive.h"

namespace vela::testing_support {

class SoundTempDir {
public:
    SoundTempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vela-sound-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~SoundTempDir() { std::filesystem::remove_all(path_); }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline void writeBytes(const std::string& path, const std::vector<u8>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<u8> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(in), {});
}

using SoundEntries = std::vector<std::pair<std::string, std::vector<u8>>>;

// A plain archive holding the entries in the order given.
inline void buildSoundArchive(const std::string& path, const SoundEntries& entries) {
    FileLibary lib;
    lib.openArchive(path.c_str(), Stream::modeRead | Stream::modeWrite | Stream::modeCreate);
    ASSERT_FALSE(lib.failed());
    for (const auto& [name, bytes] : entries) {
        std::unique_ptr<Stream> s(lib.createStream());
        s->open(name.c_str(), Stream::modeWrite | Stream::modeCreate | Stream::modeTruncate);
        s->write(bytes.data(), static_cast<u32>(bytes.size()));
        s->close();
        ASSERT_FALSE(s->failed()) << name;
    }
    lib.closeArchive();
}

// Every test leaves the kit closed and the program's archive shut, whatever
// it asserted on the way.
class SoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        soundSetFileOps(nullptr);
    }
    void TearDown() override {
        soundClose();
        soundSetFileOps(nullptr);
        globalArchive().closeArchive();
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
        unsetenv("VELA_START_ORDER");
    }
    SoundTempDir dir;
};

}  // namespace vela::testing_support
