// tune_renders FOLDER TUNE.txt [libxmp|libopenmpt]: the tune tests' fixture.
// Renders the tune with the player (both when none is named) at 48 kHz and
// writes FOLDER/NAME.PLAYER.render for the tests to read. Exit status 0, 1
// when the tune cannot be compiled, played or written, 2 on wrong usage.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "tune_renders.h"

int main(int argc, char** argv) {
    std::vector<vela::TunePlayer> players = {vela::TunePlayer::libxmp, vela::TunePlayer::libopenmpt};
    if (argc == 4) {
        const std::string only = argv[3];
        if (only != "libxmp" && only != "libopenmpt") argc = 0;
        players = {only == "libxmp" ? vela::TunePlayer::libxmp : vela::TunePlayer::libopenmpt};
    }
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: tune_renders FOLDER TUNE.txt [libxmp|libopenmpt]\n");
        return 2;
    }
    const std::string folder = argv[1], path = argv[2];
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    if (in) text << in.rdbuf();
    if (!in) {
        std::fprintf(stderr, "tune_renders: %s cannot be read\n", path.c_str());
        return 1;
    }
    const std::string name = std::filesystem::path(path).stem().string();
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    for (vela::TunePlayer player : players) {
        vela::TuneRender r;
        const std::string error = vela::renderTuneSource(path, player, r);
        if (!error.empty()) {
            std::fprintf(stderr, "tune_renders: %s\n", error.c_str());
            return 1;
        }
        const std::string file = vela::renderFilePath(folder, name, player);
        if (!vela::saveTuneRender(file, vela::tuneSourceKey(text.str()), r)) {
            std::fprintf(stderr, "tune_renders: %s cannot be written\n", file.c_str());
            return 1;
        }
        std::printf("%s: %.1f s in %s\n", file.c_str(), r.frames / static_cast<double>(r.rate), vela::playerName(player));
    }
    return 0;
}
