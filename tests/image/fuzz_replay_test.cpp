// Replays the picture fuzz target's seed corpus (fuzz/image/corpus) as an
// ordinary test: every file must load or be refused without harm.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

TEST(FuzzCorpusReplay, EverySeedLoadsOrIsRefusedSafely) {
    // CTest sets VELA_SOURCE_DIR; a direct run falls back to the tree it was built from.
    const char* root = std::getenv("VELA_SOURCE_DIR");
    if (root == nullptr) root = VELA_IMAGE_SOURCE_DIR;
    const std::filesystem::path corpus = std::filesystem::path(root) / "fuzz" / "image" / "corpus";
    ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
        ++files;
    }
    EXPECT_GT(files, 0u);
}

}  // namespace
