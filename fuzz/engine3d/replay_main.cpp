// Replays fuzz inputs through the fuzz entry: every file named, and every
// file in every folder named. Exits 0 when all ran; a fault aborts.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// Provided by whichever fuzz target is linked into this driver.
extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size);

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE|FOLDER...\n", argv[0]);
        return 1;
    }
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const fs::path p = argv[i];
        std::error_code ec;
        // Folders are read one level deep, regular files only. The error_code keeps a failing
        // status check from throwing; such a path reaches the error branch.
        if (fs::is_directory(p, ec)) {
            for (const auto& e : fs::directory_iterator(p))
                if (e.is_regular_file()) inputs.push_back(e.path());
        } else if (fs::is_regular_file(p, ec)) {
            inputs.push_back(p);
        } else {
            std::fprintf(stderr, "%s: no such file or folder\n", argv[i]);
            return 1;
        }
    }
    for (const fs::path& p : inputs) {
        std::ifstream f(p, std::ios::binary);
        // The whole file is read; an empty file is passed with size 0.
        const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::printf("%zu inputs replayed\n", inputs.size());
    // No inputs, for example an empty folder, exits 1, so an empty corpus does not count as a
    // pass.
    return inputs.empty() ? 1 : 0;
}
