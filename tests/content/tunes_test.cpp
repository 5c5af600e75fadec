// The show's two tunes, compiled from content/music and checked the way the
// show will use them: loaded by libxmp (the player) and libopenmpt (a second
// opinion), and rendered offline by libxmp at 48 kHz for their timing, their
// loop, their level, their spectrum and their stereo image.
#include <gtest/gtest.h>
#include <xmp.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <libopenmpt/libopenmpt.hpp>
#include <map>
#include <sstream>

#include "content/music_text.h"
#include "content/test_support.h"

namespace vela {
namespace {

// What one offline render by libxmp showed, up to the first loop.
struct Render {
    bool loaded = false;
    int maxOrder = -1;
    int loopOrder = -1;           // order playing when the song looped
    std::map<int, long> rowStart;  // order * 64 + row -> first frame (per channel pair)
    std::map<int, double> rowEnergy;  // order * 64 + row -> sum of squares of its samples
    long frames = 0;
    int peak = 0;
    double rms = 0;
    double correlation = 0;  // of left and right over the whole tune
    double above4k = 0;      // shares of the power, from 0 to 1
    double below40 = 0;
};

// Power spectrum of blocks of 4096 frames (Hann window), summed by band.
class Bands {
public:
    void add(double left, double right) {
        block[0][fill] = left;
        block[1][fill] = right;
        if (++fill == kSize) flush();
    }
    void flush() {
        for (int ch = 0; ch < 2 && fill == kSize; ++ch) {
            std::vector<std::complex<double>> x(kSize);
            for (size_t i = 0; i < kSize; ++i) x[i] = block[ch][i] * (0.5 - 0.5 * std::cos(2 * kPi * i / kSize));
            fft(x);
            for (size_t k = 1; k < kSize / 2; ++k) {
                double p = std::norm(x[k]), hz = k * 48000.0 / kSize;
                total += p;
                if (hz >= 4000) high += p;
                if (hz < 40) low += p;
            }
        }
        fill = 0;
    }
    double total = 0, high = 0, low = 0;

private:
    static constexpr size_t kSize = 4096;
    static constexpr double kPi = 3.14159265358979323846;
    static void fft(std::vector<std::complex<double>>& a) {
        const size_t n = a.size();
        for (size_t i = 1, j = 0; i < n; ++i) {
            size_t bit = n >> 1;
            for (; j & bit; bit >>= 1) j ^= bit;
            j ^= bit;
            if (i < j) std::swap(a[i], a[j]);
        }
        for (size_t len = 2; len <= n; len <<= 1) {
            const std::complex<double> step = std::polar(1.0, -2 * kPi / static_cast<double>(len));
            for (size_t i = 0; i < n; i += len) {
                std::complex<double> w(1);
                for (size_t j = 0; j < len / 2; ++j) {
                    const std::complex<double> u = a[i + j], v = a[i + j + len / 2] * w;
                    a[i + j] = u + v;
                    a[i + j + len / 2] = u - v;
                    w *= step;
                }
            }
        }
    }
    std::vector<double> block[2] = {std::vector<double>(kSize), std::vector<double>(kSize)};
    size_t fill = 0;
};

Render render(const Tune& t) {
    Render r;
    Bands bands;
    double ll = 0, rr = 0, lr = 0;
    xmp_context ctx = xmp_create_context();
    if (xmp_load_module_from_memory(ctx, t.bytes.data(), static_cast<long>(t.bytes.size())) != 0) {
        xmp_free_context(ctx);
        return r;
    }
    r.loaded = true;
    xmp_start_player(ctx, 48000, 0);
    double sum = 0;
    xmp_frame_info fi;
    while (xmp_play_frame(ctx) == 0) {
        xmp_get_frame_info(ctx, &fi);
        if (fi.loop_count > 0) {
            r.loopOrder = fi.pos;
            break;
        }
        r.maxOrder = std::max(r.maxOrder, fi.pos);
        r.rowStart.emplace(fi.pos * 64 + fi.row, r.frames);
        const i16* s = static_cast<const i16*>(fi.buffer);
        const int n = fi.buffer_size / 2;
        double energy = 0;
        for (int i = 0; i < n; ++i) {
            r.peak = std::max(r.peak, std::abs(static_cast<int>(s[i])));
            energy += static_cast<double>(s[i]) * s[i];
        }
        for (int i = 0; i + 1 < n; i += 2) {
            const double left = s[i], right = s[i + 1];
            ll += left * left;
            rr += right * right;
            lr += left * right;
            bands.add(left, right);
        }
        sum += energy;
        r.rowEnergy[fi.pos * 64 + fi.row] += energy;
        r.frames += n / 2;
        if (r.frames > 48000L * 600) break;  // never loops: stop after ten minutes
    }
    r.rms = r.frames ? std::sqrt(sum / (2.0 * r.frames)) : 0;
    r.correlation = ll > 0 && rr > 0 ? lr / std::sqrt(ll * rr) : 1.0;
    bands.flush();
    if (bands.total > 0) {
        r.above4k = bands.high / bands.total;
        r.below40 = bands.low / bands.total;
    }
    xmp_end_player(ctx);
    xmp_release_module(ctx);
    xmp_free_context(ctx);
    return r;
}

const Render& rendered(const std::string& name) {
    static std::map<std::string, Render> cache;
    auto it = cache.find(name);
    if (it == cache.end()) it = cache.emplace(name, render(tune(name))).first;
    return it->second;
}

double dbfs(double v) { return 20.0 * std::log10(v / 32768.0); }

// Mean power of rows [from, to) in dB (full scale 0 dB).
double sectionDb(const Render& r, int from, int to) {
    double energy = 0;
    for (auto it = r.rowEnergy.lower_bound(from); it != r.rowEnergy.end() && it->first < to; ++it) energy += it->second;
    const long frames = r.rowStart.at(to) - r.rowStart.at(from);
    return 10.0 * std::log10(energy / (2.0 * frames) / (32768.0 * 32768.0));
}

// Effect commands written in the patterns (arpeggio is effect 0 with a parameter).
std::map<u8, int> effectCounts(const XmModule& m) {
    std::map<u8, int> counts;
    for (const XmPattern& p : m.patterns)
        for (const XmCell& c : p.cells)
            if (c.effect || c.param) ++counts[c.effect];
    return counts;
}

TEST(Tunes, ShapeOfBallfire) {
    const XmModule& m = tune("ballfire").module;
    EXPECT_EQ(m.name, "ballfire");
    EXPECT_GE(m.orders.size(), 45u);  // order 44 starts the end part
    EXPECT_EQ(m.restart, 0u);
    for (const XmPattern& p : m.patterns) EXPECT_EQ(p.rows, 64u);  // the show counts 64 rows a pattern
    // Rows of 4/55 s: 2.5 * speed / BPM.
    EXPECT_NEAR(2.5 * m.speed / m.bpm / (4.0 / 55.0), 1.0, 0.003);
}

TEST(Tunes, BallfireChangesWhereTheShowChangesScene) {
    const XmModule& m = tune("ballfire").module;
    ASSERT_GE(m.orders.size(), 45u);
    for (int position : {256, 744, 896, 1280, 1536, 1984, 2560}) {
        const XmPattern& p = m.patterns[m.orders[position / 64]];
        int struck = 0;
        for (u32 ch = 0; ch < m.channels; ++ch) {
            const XmCell& c = p.cells[(position % 64) * m.channels + ch];
            if (c.note && c.note != kXmNoteOff) ++struck;
        }
        EXPECT_GE(struck, 3) << "row " << position;
    }
}

TEST(Tunes, BothLoadInLibxmp) {
    for (const char* name : {"ballfire", "greentwn"}) {
        const Tune& t = tune(name);
        xmp_context ctx = xmp_create_context();
        ASSERT_EQ(xmp_load_module_from_memory(ctx, t.bytes.data(), static_cast<long>(t.bytes.size())), 0) << name;
        xmp_module_info mi;
        xmp_get_module_info(ctx, &mi);
        EXPECT_EQ(mi.mod->chn, static_cast<int>(t.module.channels)) << name;
        EXPECT_EQ(mi.mod->len, static_cast<int>(t.module.orders.size())) << name;
        EXPECT_EQ(mi.mod->rst, static_cast<int>(t.module.restart)) << name;
        EXPECT_EQ(mi.mod->ins, static_cast<int>(t.module.instruments.size())) << name;
        EXPECT_EQ(mi.mod->smp, static_cast<int>(t.module.instruments.size())) << name;
        // libxmp adds one blank pattern of its own after the module's.
        ASSERT_GE(mi.mod->pat, static_cast<int>(t.module.patterns.size())) << name;
        for (size_t p = 0; p < t.module.patterns.size(); ++p)
            EXPECT_EQ(mi.mod->xxp[p]->rows, static_cast<int>(t.module.patterns[p].rows)) << name << " pattern " << p;
        EXPECT_EQ(mi.mod->spd, static_cast<int>(t.module.speed)) << name;
        EXPECT_EQ(mi.mod->bpm, static_cast<int>(t.module.bpm)) << name;
        EXPECT_STREQ(mi.mod->name, name);
        for (int i = 0; i < mi.mod->smp; ++i) {
            EXPECT_TRUE(mi.mod->xxs[i].flg & XMP_SAMPLE_16BIT) << name << " sample " << i;
            EXPECT_EQ(mi.mod->xxs[i].len, static_cast<int>(t.module.instruments[i].sample.data.size()));
        }
        xmp_release_module(ctx);
        xmp_free_context(ctx);
    }
}

TEST(Tunes, BothLoadInLibopenmptWithoutWarnings) {
    for (const char* name : {"ballfire", "greentwn"}) {
        const Tune& t = tune(name);
        std::ostringstream log;
        openmpt::module mod(t.bytes, log);
        EXPECT_EQ(log.str(), "") << name;
        EXPECT_EQ(mod.get_metadata("warnings"), "") << name;
        EXPECT_EQ(mod.get_metadata("type"), "xm");
        EXPECT_EQ(mod.get_metadata("tracker"), "vela-content");
        EXPECT_EQ(mod.get_metadata("title"), name);
        EXPECT_EQ(mod.get_num_channels(), static_cast<std::int32_t>(t.module.channels)) << name;
        EXPECT_EQ(mod.get_num_orders(), static_cast<std::int32_t>(t.module.orders.size())) << name;
        EXPECT_EQ(mod.get_num_patterns(), static_cast<std::int32_t>(t.module.patterns.size())) << name;
        EXPECT_EQ(mod.get_num_instruments(), static_cast<std::int32_t>(t.module.instruments.size())) << name;
        EXPECT_EQ(mod.get_num_samples(), static_cast<std::int32_t>(t.module.instruments.size())) << name;
        double rowSeconds = 2.5 * t.module.speed / t.module.bpm;
        EXPECT_NEAR(mod.get_duration_seconds(), t.module.orders.size() * 64 * rowSeconds, 0.5) << name;
    }
}

TEST(Tunes, BallfireReachesOrder44OnTheShowsClock) {
    const Render& r = rendered("ballfire");
    ASSERT_TRUE(r.loaded);
    EXPECT_GE(r.maxOrder, 44);
    EXPECT_EQ(r.loopOrder, 0) << "the song ends and starts over";
    ASSERT_TRUE(r.rowStart.count(2816));
    ASSERT_TRUE(r.rowStart.count(256));
    // Every row lasts 4/55 s within 0.3 % (a row's ticks are whole frames).
    const double wanted = 48000.0 * 4.0 / 55.0;
    double worst = 0;
    long previous = -1;
    for (const auto& [position, frame] : r.rowStart) {
        if (previous >= 0) worst = std::max(worst, std::fabs((frame - previous) / wanted - 1.0));
        previous = frame;
    }
    EXPECT_LT(worst, 0.003);
    // And the scene boundaries fall where the tick counter expects them.
    for (int position : {256, 744, 896, 1280, 1536, 1984, 2560, 2816})
        EXPECT_NEAR(r.rowStart.at(position) / wanted, position, position * 0.003) << position;
    double seconds = r.rowStart.at(2816) / 48000.0;
    EXPECT_GT(seconds, 195.0);
    EXPECT_LT(seconds, 215.0);
    std::printf("ballfire: %.1f s to order 44, %.1f s in all; peak %d (%.2f dBFS), RMS %.0f (%.2f dBFS)\n", seconds,
                r.frames / 48000.0, r.peak, dbfs(r.peak), r.rms, dbfs(r.rms));
}

TEST(Tunes, GreentwnLoopsToItsRestart) {
    const Tune& t = tune("greentwn");
    const Render& r = rendered("greentwn");
    ASSERT_TRUE(r.loaded);
    EXPECT_GT(t.module.restart, 0u) << "the introduction plays once";
    EXPECT_EQ(r.loopOrder, static_cast<int>(t.module.restart));
    EXPECT_EQ(r.maxOrder, static_cast<int>(t.module.orders.size()) - 1);
    double seconds = r.frames / 48000.0;
    EXPECT_GE(seconds, 60.0);
    EXPECT_LE(seconds, 120.0);
    std::printf("greentwn: %.1f s before it loops to order %d; peak %d (%.2f dBFS), RMS %.0f (%.2f dBFS)\n", seconds,
                r.loopOrder, r.peak, dbfs(r.peak), r.rms, dbfs(r.rms));
}

TEST(Tunes, NeitherClipsAtLibxmpsDefaultMix) {
    for (const char* name : {"ballfire", "greentwn"}) {
        const Render& r = rendered(name);
        ASSERT_TRUE(r.loaded) << name;
        EXPECT_LT(dbfs(r.peak), -1.0) << name << ": headroom of 1 dB";
        EXPECT_GT(r.rms, 32768 * 0.03) << name << " is too quiet to hear";  // above -30 dBFS
    }
}

// A bright mix with no rumble that speakers cannot play, and a wide one.
TEST(Tunes, BothAreBrightWideAndFreeOfRumble) {
    for (const char* name : {"ballfire", "greentwn"}) {
        const Render& r = rendered(name);
        ASSERT_TRUE(r.loaded) << name;
        EXPECT_GE(r.above4k, 0.05) << name << ": share of the power above 4 kHz";
        EXPECT_LE(r.below40, 0.03) << name << ": share of the power below 40 Hz";
        EXPECT_LE(r.correlation, 0.85) << name << ": left and right too alike";
        std::printf("%s: %.1f %% above 4 kHz, %.2f %% below 40 Hz, left/right correlation %.3f\n", name,
                    100 * r.above4k, 100 * r.below40, r.correlation);
    }
}

// The tunes move like modules: glides, vibrato, placing, volume slides and
// arpeggios, in numbers.
TEST(Tunes, BothUseTrackerEffects) {
    struct Case {
        const char* name;
        int least;
    };
    for (const Case& c : {Case{"ballfire", 150}, Case{"greentwn", 40}}) {
        const std::map<u8, int> counts = effectCounts(tune(c.name).module);
        int total = 0;
        for (const auto& [effect, n] : counts) total += n;
        EXPECT_GE(total, c.least) << c.name;
        for (u8 effect : {0x3, 0x4, 0x8, 0xE}) EXPECT_TRUE(counts.count(effect)) << c.name << " effect " << int(effect);
    }
    EXPECT_TRUE(effectCounts(tune("ballfire").module).count(0x0)) << "arpeggio";
}

TEST(Tunes, BallfireClimaxLiftsAboveTheGreetings) {
    const Render& r = rendered("ballfire");
    ASSERT_TRUE(r.loaded);
    const double greetings = sectionDb(r, 1536, 1984), climax = sectionDb(r, 1984, 2560);
    EXPECT_GE(climax - greetings, 1.5) << "greetings " << greetings << " dB, climax " << climax << " dB";
}

}  // namespace
}  // namespace vela
