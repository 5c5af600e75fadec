// Instrument synthesis: determinism, level, tuning and seamless loops.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "content/synth.h"

namespace vela {
namespace {

XmSample make(const std::string& kind, std::map<std::string, double> params = {}) {
    XmSample s;
    std::string error;
    EXPECT_TRUE(synthesize(kind, params, s, error)) << kind << ": " << error;
    return s;
}

// Frequency of a sample's note C-4 under the linear table, in frames a second.
double playbackRate(const XmSample& s) { return 8363.0 * std::pow(2.0, (s.relativeNote + s.finetune / 128.0) / 12.0); }

// Period in frames found by autocorrelation between lo and hi.
int period(const std::vector<i16>& d, size_t from, size_t count, int lo, int hi) {
    int best = lo;
    double bestScore = -1e300;
    for (int lag = lo; lag <= hi; ++lag) {
        double sum = 0;
        for (size_t i = from; i < from + count; ++i) sum += static_cast<double>(d[i]) * d[i + lag];
        if (sum > bestScore) {
            bestScore = sum;
            best = lag;
        }
    }
    return best;
}

TEST(Synth, EveryKindIsDeterministicAndNeverClips) {
    for (const std::string& kind : synthKinds()) {
        XmSample a = make(kind), b = make(kind);
        ASSERT_FALSE(a.data.empty()) << kind;
        EXPECT_EQ(a.data, b.data) << kind;
        int peak = 0;
        for (i16 v : a.data) peak = std::max(peak, std::abs(static_cast<int>(v)));
        // Normalised to the default gain of 0.9.
        EXPECT_NEAR(peak, 0.9 * 32767, 2) << kind;
        if (a.loopType != XmLoop::none) {
            EXPECT_LE(a.loopStart + a.loopLength, a.data.size()) << kind;
        }
    }
}

TEST(Synth, SeedChangesNoiseButNotTone) {
    EXPECT_NE(make("snare", {{"seed", 1}}).data, make("snare", {{"seed", 2}}).data);
    EXPECT_EQ(make("lead", {{"seed", 1}}).data, make("lead", {{"seed", 2}}).data);
}

TEST(Synth, TuningPutsTheBasePitchOnItsNote) {
    // base C-4 (60): C-4 plays the sample at its own rate.
    struct Case {
        const char* kind;
        double base;
    };
    for (const Case& c : {Case{"lead", 60}, Case{"bass", 36}, Case{"pad", 48}, Case{"pluck", 72}, Case{"bell", 72}}) {
        XmSample s = make(c.kind, {{"base", c.base}});
        double wanted = kSynthRate * std::pow(2.0, (60.0 - c.base) / 12.0);
        EXPECT_NEAR(playbackRate(s) / wanted, 1.0, 0.0006) << c.kind;  // under a cent
    }
    i8 rel = 0, fine = 0;
    xmTuning(8363.0, 60, rel, fine);
    EXPECT_EQ(rel, 0);
    EXPECT_EQ(fine, 0);
    xmTuning(8363.0 * 2, 48, rel, fine);
    EXPECT_EQ(rel, 24);
    EXPECT_EQ(fine, 0);
}

TEST(Synth, PitchedSamplesHoldTheirPeriod) {
    // C-4 is 128 frames a cycle, C-2 512.
    XmSample lead = make("lead", {{"voices", 1}});
    ASSERT_GE(lead.loopLength, 1024u + 160);
    EXPECT_EQ(period(lead.data, lead.loopStart, 1024, 100, 160), 128);
    XmSample bass = make("bass");
    ASSERT_GE(bass.loopLength, 2048u + 640);
    EXPECT_EQ(period(bass.data, bass.loopStart, 2048, 400, 640), 512);
}

TEST(Synth, LoopsCloseWithoutAClick) {
    for (const char* kind : {"bass", "pad", "lead"}) {
        XmSample s = make(kind);
        ASSERT_EQ(s.loopType, XmLoop::forward) << kind;
        int largestStep = 0;
        for (u32 i = s.loopStart + 1; i < s.loopStart + s.loopLength; ++i)
            largestStep = std::max(largestStep, std::abs(s.data[i] - s.data[i - 1]));
        // The wrap from the loop's last frame to its first is an ordinary step.
        int wrap = std::abs(s.data[s.loopStart] - s.data[s.loopStart + s.loopLength - 1]);
        EXPECT_LE(wrap, largestStep) << kind;
        // The frames before the loop match the loop's end: the voice had
        // settled, so the first pass into the loop sounds like every other.
        int drift = 0;
        for (u32 k = 1; k <= 512; ++k)
            drift = std::max(drift, std::abs(s.data[s.loopStart - k] - s.data[s.loopStart + s.loopLength - k]));
        EXPECT_LE(drift, 64) << kind;
    }
}

TEST(Synth, UnisonPadsHoldASteadyLevelOverTheirLoop) {
    // Seven voices a cycle apart line up once a loop; the level in windows of
    // a sixty-fourth of the loop stays within a few dB of the loop's mean.
    XmSample s = make("pad", {{"voices", 7}, {"detune", 22}, {"loopcycles", 256}});
    ASSERT_EQ(s.loopType, XmLoop::forward);
    const u32 window = s.loopLength / 64;
    double mean = 0, lowest = 1e300, highest = 0;
    for (u32 w = 0; w < 64; ++w) {
        double sum = 0;
        for (u32 i = 0; i < window; ++i) {
            double v = s.data[s.loopStart + w * window + i];
            sum += v * v;
        }
        mean += sum / 64;
        lowest = std::min(lowest, sum);
        highest = std::max(highest, sum);
    }
    EXPECT_LT(10 * std::log10(highest / mean), 3.0);
    EXPECT_GT(10 * std::log10(lowest / mean), -6.0);
}

TEST(Synth, OneShotsEndInSilence) {
    for (const char* kind : {"pluck", "bell", "kick", "snare", "clap", "hat", "crash", "noise"}) {
        XmSample s = make(kind);
        EXPECT_EQ(s.loopType, XmLoop::none);
        EXPECT_LE(std::abs(s.data.back()), 64) << kind;
    }
}

TEST(Synth, RefusesUnknownKindsParametersAndBadValues) {
    struct Case {
        const char* kind;
        std::map<std::string, double> params;
        const char* message;
    };
    const Case cases[] = {
        {"tuba", {}, "unknown instrument kind"},
        {"kick", {{"cutof", 100}}, "no parameter 'cutof'"},
        {"lead", {{"base", 61}}, "base must be a C"},
        {"pad", {{"loopcycles", 7}}, "loopcycles"},
        {"lead", {{"sustain", 0}}, "sustain"},
        {"pluck", {{"length", 0}}, "'length' must be above 0"},
        {"bell", {{"length", 9}}, "8 seconds"},
        {"hat", {{"gain", 1.5}}, "gain"},
        {"pad", {{"voices", 0}}, "voices"},
    };
    for (const Case& c : cases) {
        XmSample s;
        std::string error;
        EXPECT_FALSE(synthesize(c.kind, c.params, s, error)) << c.kind;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.kind << ": " << error;
    }
}

}  // namespace
}  // namespace vela
