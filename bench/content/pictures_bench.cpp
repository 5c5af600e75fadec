// Time to paint the pictures of each description file (quantising and
// encoding included), and all of them: the bulk of the content build.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "content/pictures.h"

namespace {

namespace fs = std::filesystem;

// Uses VELA_SOURCE_DIR only when it is set and non-empty, otherwise the built-in
// VELA_DEFAULT_SOURCE_DIR; either way the description files are looked for in its content/pictures
// folder.
std::string picturesDir() {
    const char* root = std::getenv("VELA_SOURCE_DIR");
    return std::string(root && *root ? root : VELA_DEFAULT_SOURCE_DIR) + "/content/pictures";
}

// Reads the whole file into one string and gives the parser the bare file name, not the full path,
// with that text.
std::vector<vela::PictureDescription> load(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return vela::parseDescriptions(file.filename().string(), text.str());
}

void paintFile(benchmark::State& state, const fs::path& file) {
    // Parsing happens once, before the timed loop, so only painting and encoding are measured.
    const auto descriptions = load(file);
    vela::paint::Fonts fonts;
    size_t bytes = 0;
    for (auto _ : state) {
        // Summing the sizes keeps the painted results in use. Since bytes grows over every
        // iteration, it is divided by the iteration count below to give bytes per pass over the
        // file.
        for (const auto& d : descriptions) bytes += vela::paintPicture(d, fonts).size();
    }
    state.counters["pictures"] = double(descriptions.size());
    state.counters["bytes"] = double(bytes) / double(state.iterations());
}

// Loads every .txt description file before timing, then paints all of them per iteration with one
// shared Fonts.
void paintAll(benchmark::State& state) {
    std::vector<std::vector<vela::PictureDescription>> all;
    for (const auto& e : fs::directory_iterator(picturesDir()))
        if (e.path().extension() == ".txt") all.push_back(load(e.path()));
    vela::paint::Fonts fonts;
    for (auto _ : state)
        for (const auto& file : all)
            for (const auto& d : file) benchmark::DoNotOptimize(vela::paintPicture(d, fonts));
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(picturesDir()))
        if (e.path().extension() == ".txt") files.push_back(e.path());
    // directory_iterator's order is unspecified, so sorting keeps the per-file entries in the same
    // order on every run.
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files)
        benchmark::RegisterBenchmark(("paint/" + f.stem().string()).c_str(),
                                     [f](benchmark::State& s) { paintFile(s, f); })
            ->Unit(benchmark::kMillisecond);
    // paint/all is registered after the per-file entries, and every registration comes before
    // Initialize, so --benchmark_filter can pick entries by name.
    benchmark::RegisterBenchmark("paint/all", paintAll)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
