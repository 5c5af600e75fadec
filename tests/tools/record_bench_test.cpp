// vela-record and vela-bench run the real show on the simulated clock: the
// recorder writes the same bytes on every run, its video and sound agree in
// length at any rate and screen, it picks frames where asked and refuses
// what it cannot do with a clear message; the benchmark reports every scene.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "show_fixtures.h"
#include "stream_fixtures.h"
#include "support/process.h"

using namespace vela;
using namespace vela::testing_support;
namespace fs = std::filesystem;

namespace {

// A folder with the show's archive (fixtures for content it lacks).
struct ShowFolder {
    ShowFolder() { show_fixtures::writeArchive(dir.file("vela.pak"), show_fixtures::completeEntries(VELA_PAK_PATH)); }
    RunResult run(const char* program, const std::vector<std::string>& args,
                  const std::vector<std::pair<std::string, std::string>>& env = {}) {
        std::vector<std::pair<std::string, std::string>> all = {{"SDL_AUDIODRIVER", "dummy"}};
        all.insert(all.end(), env.begin(), env.end());
        return runProgram(program, args, dir.path().string(), "", all);
    }
    std::string file(const std::string& name) const { return dir.file(name); }
    TempDir dir;
};

// The show from order 43: scene 8 and a second of the end part, quickly.
const std::vector<std::string> kShort = {"--from", "43", "--end-seconds", "1"};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}
std::vector<std::string> quiet() { return with(kShort, {"--quiet"}); }

u64 wavFrames(const std::string& wav) {
    const std::string bytes = slurp(wav);
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(36, 4, "data") != 0) return 0;
    const u32 data = u32(u8(bytes[40])) | u32(u8(bytes[41])) << 8 | u32(u8(bytes[42])) << 16 | u32(u8(bytes[43])) << 24;
    EXPECT_EQ(data, bytes.size() - 44);
    return data / 4;
}

}  // namespace

TEST(VelaRecord, TheSameBytesOnEveryRun) {
    ShowFolder show;
    std::vector<std::string> files[2];
    for (int i = 0; i < 2; ++i) {
        const std::string n = std::to_string(i);
        const RunResult r = show.run(VELA_RECORD_PATH, with(quiet(), {"--y4m", show.file(n + ".y4m"), "--wav",
                                                                     show.file(n + ".wav"), "--sheet",
                                                                     show.file(n + ".png"), "--sheet-every", "2"}));
        ASSERT_EQ(r.status, 0) << r.err;
        for (const char* ext : {".y4m", ".wav", ".png"}) files[i].push_back(slurp(show.file(n + ext)));
    }
    for (size_t k = 0; k < files[0].size(); ++k) {
        EXPECT_FALSE(files[0][k].empty()) << k;
        EXPECT_TRUE(files[0][k] == files[1][k]) << "file " << k << " differs between runs";
    }
}

TEST(VelaRecord, VideoAndSoundAgreeAtAnyRateAndScreen) {
    const struct {
        std::vector<std::string> args;
        const char* header;
        u32 width, height;
        u64 framesPerPicture;  // sound frames
    } cases[] = {
        {{}, "YUV4MPEG2 W320 H240 F70:1 Ip A1:1 C420jpeg\n", 320, 240, 630},
        {{"--fps", "35"}, "YUV4MPEG2 W320 H240 F35:1 Ip A1:1 C420jpeg\n", 320, 240, 1260},
        // The VGA card's 256-colour screen: two lines per frame row, 60 Hz.
        {{"--adapter", "vga"}, "YUV4MPEG2 W320 H480 F60:1 Ip A2:1 C420jpeg\n", 320, 480, 735},
    };
    for (const auto& c : cases) {
        ShowFolder show;
        const RunResult r =
            show.run(VELA_RECORD_PATH, with(with(quiet(), c.args), {"--y4m", show.file("v.y4m"), "--wav", show.file("s.wav")}));
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string video = slurp(show.file("v.y4m"));
        const std::string header = c.header;
        ASSERT_EQ(video.compare(0, header.size(), header), 0) << video.substr(0, 60);
        const u64 frameBytes = 6 + u64{c.width} * c.height * 3 / 2;
        ASSERT_EQ((video.size() - header.size()) % frameBytes, 0u) << header;
        const u64 pictures = (video.size() - header.size()) / frameBytes;
        EXPECT_GT(pictures, 64u);  // scene 8, the end part and its fade
        EXPECT_EQ(wavFrames(show.file("s.wav")), pictures * c.framesPerPicture) << header;
    }
}

TEST(VelaRecord, PicksFramesWhereAsked) {
    ShowFolder show;
    const RunResult r =
        show.run(VELA_RECORD_PATH, with(quiet(), {"--png", show.file("picked"), "--pick", "2800,end:0.5"}));
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(show.file("picked"))) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"end_0.5.png", "pos_2800.png"}));
    // A place the show never reaches is an error, named.
    const RunResult never =
        show.run(VELA_RECORD_PATH, with(quiet(), {"--png", show.file("never"), "--pick", "9999"}));
    EXPECT_EQ(never.status, 1);
    EXPECT_NE(never.err.find("never reached pos_9999.png"), std::string::npos) << never.err;
}

TEST(VelaRecord, RefusesWhatItCannotDoWithAClearMessage) {
    ShowFolder show;
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{}, "nothing to write"},
        {{"--pick", "1", "--wav", "x.wav"}, "--pick needs --png DIR"},
        {{"--png", "d", "--pick", "x"}, "--pick: music positions"},
        {{"--mp4", "x.mp4"}, "--mp4 needs ffmpeg, which is not installed"},
        {{"--adapter", "nosuch", "--wav", "x.wav"}, "unknown adapter \"nosuch\""},
        {{"--fps", "0", "--wav", "x.wav"}, "cannot use \"--fps\""},
        {{"--wav"}, "cannot use \"--wav\""},
    };
    for (const auto& c : cases) {
        // A PATH without ffmpeg on it.
        const RunResult r = show.run(VELA_RECORD_PATH, c.args, {{"PATH", show.file("empty")}});
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << c.message;
    }
}

TEST(VelaBench, ReportsEveryScenePlayed) {
    ShowFolder show;
    const RunResult r = show.run(VELA_BENCH_PATH, with(kShort, {"--json", "--no-sound"}));
    ASSERT_EQ(r.status, 0) << r.err;
    // Standard output is the report alone; the show's lines go to standard error.
    EXPECT_EQ(r.out.front(), '{') << r.out;
    EXPECT_EQ(r.out.find("Loading music"), std::string::npos);
    EXPECT_NE(r.err.find("Loading music"), std::string::npos);
    // Scene 1 drew only the first frame, which start-up counts.
    for (const char* key : {"\"scene\": \"8\"", "\"scene\": \"end\"", "\"startup_ms\"",
                            "\"peak_memory_mib\"", "\"sound\": false", "\"p99_ms\""})
        EXPECT_NE(r.out.find(key), std::string::npos) << key << "\n" << r.out;
    const RunResult table = show.run(VELA_BENCH_PATH, kShort);
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_EQ(table.out.rfind("scene    frames", 0), 0u) << table.out;
    EXPECT_NE(table.out.find("\nall "), std::string::npos);
    EXPECT_NE(table.out.find("start-up"), std::string::npos);
}
