// What reaches the device: with SDL2's disk audio driver every sample the
// device consumes lands in a file. That file must hold libxmp's offline
// render of the same tune, sample for sample, and the row the kit reports
// while playing must be the row whose samples the device has consumed at
// that moment, within one tick and one device buffer: the disk device
// writes a buffer to its file only after the callback has mixed it, and a
// loaded machine can hold its thread anywhere between the two.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <xmp.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "platform/sound_output.h"
#include "sound_test_support.h"
#include "xm_fixture.h"

namespace vela {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

struct Tick {
    u64 start;  // first frame
    u32 position, row;
};

struct Render {
    std::vector<u8> bytes;
    std::vector<Tick> ticks;
};

// libxmp on its own, as a tool would render the tune to a file.
Render renderOffline(const std::vector<u8>& module, u64 frames) {
    Render render;
    xmp_context player = xmp_create_context();
    EXPECT_EQ(xmp_load_module_from_memory(player, module.data(), static_cast<long>(module.size())), 0);
    EXPECT_EQ(xmp_start_player(player, static_cast<int>(kSoundRate), 0), 0);
    while (render.bytes.size() < frames * 4) {
        if (xmp_play_frame(player) != 0) break;
        xmp_frame_info info;
        xmp_get_frame_info(player, &info);
        render.ticks.push_back(Tick{render.bytes.size() / 4, static_cast<u32>(info.pos), static_cast<u32>(info.row)});
        const u8* data = static_cast<const u8*>(info.buffer);
        render.bytes.insert(render.bytes.end(), data, data + info.buffer_size);
    }
    xmp_end_player(player);
    xmp_release_module(player);
    xmp_free_context(player);
    return render;
}

u64 fileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<u64>(st.st_size) : 0;
}

struct Sample {
    u64 before, after;  // bytes in the device's file around the query
    SoundPlayStatus status;
};

TEST_F(SoundTest, DiskDeviceReceivesTheOfflineRenderAndStatusFollowsIt) {
    const std::vector<u8> module = makeXm();  // 2 ticks a row, a tick of 25 ms
    const std::string tunePath = dir.file("tune.xm");
    const std::string devicePath = dir.file("device.raw");
    writeBytes(tunePath, module);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", devicePath.c_str(), 1);

    soundStartup();
    EXPECT_FALSE(soundDetect());
    std::FILE* in = tmpfile();
    std::FILE* out = tmpfile();
    std::fputs("1\n", in);
    std::rewind(in);
    ASSERT_TRUE(soundConfigScreen(in, out));
    std::fclose(in);
    std::fclose(out);
    ASSERT_TRUE(soundInit()) << soundErrorMessage(soundLastError());
    SoundModule* tune = soundLoadModule(tunePath.c_str());
    ASSERT_NE(tune, nullptr);
    ASSERT_TRUE(soundPlayModule(tune, 0));

    std::vector<Sample> samples;
    const auto end = std::chrono::steady_clock::now() + 1200ms;
    while (std::chrono::steady_clock::now() < end) {
        Sample s;
        s.before = fileSize(devicePath);
        ASSERT_TRUE(soundGetPlayStatus(&s.status));
        s.after = fileSize(devicePath);
        samples.push_back(s);
        std::this_thread::sleep_for(3ms);
    }
    ASSERT_TRUE(soundStopModule(tune));
    ASSERT_TRUE(soundClose());

    // The file: silence until the tune starts, the tune, silence after it
    // stopped. Both it and the render are aligned on their first sound.
    const std::vector<u8> device = readBytes(devicePath);
    const Render render = renderOffline(module, device.size() / 4 + 2 * kSoundRate);
    const auto firstSound = [](const std::vector<u8>& b) {
        return static_cast<size_t>(std::find_if(b.begin(), b.end(), [](u8 v) { return v != 0; }) - b.begin()) / 4 * 4;
    };
    const size_t deviceStart = firstSound(device);
    const size_t renderStart = firstSound(render.bytes);
    ASSERT_LT(deviceStart, device.size()) << "the device received only silence";
    ASSERT_GE(deviceStart, renderStart);
    size_t deviceEnd = device.size();
    while (deviceEnd > deviceStart && device[deviceEnd - 1] == 0) --deviceEnd;
    const size_t length = deviceEnd - deviceStart;
    EXPECT_GE(length, size_t{kSoundRate} * 4 / 2) << "less than half a second of the tune arrived";
    ASSERT_LE(renderStart + length, render.bytes.size());
    EXPECT_TRUE(std::equal(device.begin() + static_cast<std::ptrdiff_t>(deviceStart),
                           device.begin() + static_cast<std::ptrdiff_t>(deviceEnd),
                           render.bytes.begin() + static_cast<std::ptrdiff_t>(renderStart)))
        << "the device's samples differ from the offline render";

    // Where the tune's frame 0 lies in the device's file.
    const i64 tuneOrigin = static_cast<i64>(deviceStart - renderStart) / 4;
    const i64 tick = static_cast<i64>(render.ticks[1].start - render.ticks[0].start);
    const i64 slack = tick + i64{kSoundBufferFrames};
    std::set<u32> rowsSeen;
    for (const Sample& s : samples) {
        const i64 low = static_cast<i64>(s.before / 4) - tuneOrigin - slack;
        const i64 high = static_cast<i64>(s.after / 4) - tuneOrigin + slack;
        bool matches = false;
        if (low < 0) matches = s.status.position == 0 && s.status.row == 0;  // the tune's start
        for (size_t i = 0; i < render.ticks.size() && !matches; ++i) {
            const i64 first = static_cast<i64>(render.ticks[i].start);
            const i64 last = i + 1 < render.ticks.size() ? static_cast<i64>(render.ticks[i + 1].start) : first + tick;
            if (last <= low || first > high) continue;
            matches = render.ticks[i].position == s.status.position && render.ticks[i].row == s.status.row;
        }
        EXPECT_TRUE(matches) << "reported order " << s.status.position << " row " << s.status.row
                             << " while the device had consumed frames " << low + slack << ".." << high - slack
                             << " of the tune";
        rowsSeen.insert(s.status.position * 64 + s.status.row);
    }
    EXPECT_GE(rowsSeen.size(), 12u) << "the status hardly moved";
}

// With a device buffer of many ticks, the row mixed last runs far ahead of
// the row being heard; the status must follow the device's consumption.
TEST(SoundMixerTest, StatusFollowsConsumptionNotMixing) {
    const std::vector<u8> module = makeXm();  // a tick is 1102.5 frames, 2 ticks a row
    xmp_context player = xmp_create_context();
    ASSERT_EQ(xmp_load_module_from_memory(player, module.data(), static_cast<long>(module.size())), 0);
    ASSERT_EQ(xmp_start_player(player, static_cast<int>(kSoundRate), 0), 0);
    SoundMixer mixer;
    mixer.play(player, 64);
    constexpr u32 kBig = 8192;  // about 7.4 ticks
    std::vector<i16> buffer(kBig * 2);

    const auto start = std::chrono::steady_clock::now();
    mixer.fill(buffer.data(), kBig);
    SoundPlayStatus status = mixer.heard();
    const double quick = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (quick < 0.02) {  // the device cannot have consumed a full tick yet
        EXPECT_EQ(status.position, 0u);
        EXPECT_EQ(status.row, 0u);
    }
    std::this_thread::sleep_for(110ms);  // 4851 frames or more: tick 4 at least
    status = mixer.heard();
    EXPECT_GE(status.row, 2u);
    EXPECT_LE(status.row, 3u);  // the buffer's last tick, no further
    const auto again = std::chrono::steady_clock::now();
    mixer.fill(buffer.data(), kBig);
    status = mixer.heard();
    if (std::chrono::steady_clock::now() - again < 20ms) {
        EXPECT_EQ(status.row, 3u);  // frame 8192 lies in tick 7
    } else {
        EXPECT_GE(status.row, 3u);  // a slow machine: somewhere in the second buffer
        EXPECT_LE(status.row, 7u);
    }
    EXPECT_EQ(mixer.framesOut(), 2u * kBig);
    mixer.stop();
    status = mixer.heard();
    EXPECT_EQ(status.position + status.pattern + status.row, 0u);
    xmp_end_player(player);
    xmp_release_module(player);
    xmp_free_context(player);
}

}  // namespace
}  // namespace vela
