// Instrument synthesis: drums from swept sines, noise and metallic squares;
// pitched instruments from a band-limited subtractive voice (saw, pulse,
// triangle, sine, sub octave, detuned unison, resonant low-pass with an
// envelope) and an FM bell. Looped instruments settle before their loop and
// every oscillator runs a whole number of cycles per loop, so the loop is
// seamless. Noise comes from a local generator seeded per instrument: the
// show's shared random numbers are never touched.
#include "content/synth.h"

#include <algorithm>
#include <cmath>

namespace vela {

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Kind {
    const char* name;
    std::vector<SynthParam> params;
};

// The keys of each kind (times in seconds, frequencies in Hz, levels 0..1):
//   every kind   gain (peak of the sample), seed (noise generator)
//   kick         start/end pitch of the sweep, sweep (its time), decay, click
//                (a burst of noise), clickcolor (its low-pass) and clickdecay
//                (how long the beater is heard), drive (saturation), length
//   snare        tone (body pitch), tonedecay, noise (mix), noisedecay,
//                color (high-pass of the noise), bright (its low-pass), drive
//                (saturation: more body for the same peak), length
//   clap         decay, color (band centre), q, length
//   hat, crash   decay, cutoff (high-pass), metal (square-wave mix), length
//   noise        a filtered sweep: from/to (cutoff), resonance, peak (where
//                the swell tops, as a share of length), length
//   bass, pad,   base (a C: 24..96, the MIDI note built), oscillators saw,
//   lead, pluck  square (pw, pwm, pwmcycles), tri, sine, sub (octave below),
//                voices with detune (cents, spread), cutoff, fenv (added at
//                the start, falling with fdecay), resonance, drive, attack,
//                decay, sustain; loop=1 loops a settled tone of loopcycles base
//                cycles, loop=0 plays length seconds once
//   bell         base, ratio (modulator to carrier), index, indexdecay, decay,
//                partial (an octave partial), length
// Parameters every kind takes.
const std::vector<SynthParam> kCommon = {{"gain", 0.9}, {"seed", 1}};

const std::vector<SynthParam> kSubtractiveBase = {
    {"base", 60},      {"saw", 1},         {"square", 0},   {"pw", 0.5},      {"tri", 0},
    {"sine", 0},       {"sub", 0},         {"voices", 1},   {"detune", 0},    {"cutoff", 4000},
    {"fenv", 0},        {"fdecay", 0.1},  {"resonance", 0.1}, {"attack", 0.003}, {"decay", 0.3},
    {"sustain", 1},    {"loop", 1},        {"loopcycles", 8}, {"length", 1.0}, {"drive", 0},
    {"pwm", 0},        {"pwmcycles", 1},
};

std::vector<SynthParam> with(std::vector<SynthParam> params, const std::vector<SynthParam>& overrides) {
    for (const SynthParam& o : overrides)
        for (SynthParam& p : params)
            if (p.name == o.name) p.value = o.value;
    return params;
}

const std::vector<Kind>& kinds() {
    static const std::vector<Kind> table = {
        {"kick", {{"start", 180}, {"end", 48}, {"sweep", 0.035}, {"decay", 0.32}, {"click", 0.35}, {"clickcolor", 3500}, {"clickdecay", 0.004}, {"drive", 1.6}, {"length", 0.5}}},
        {"snare", {{"tone", 190}, {"tonedecay", 0.06}, {"noisedecay", 0.16}, {"noise", 0.65}, {"color", 1800}, {"bright", 8000}, {"drive", 0}, {"length", 0.45}}},
        {"clap", {{"decay", 0.16}, {"color", 1100}, {"q", 1.2}, {"length", 0.45}}},
        {"hat", {{"decay", 0.045}, {"cutoff", 7500}, {"metal", 0.5}, {"length", 0.25}}},
        {"crash", {{"decay", 1.1}, {"cutoff", 4500}, {"metal", 0.35}, {"length", 2.6}}},
        {"noise", {{"length", 2.0}, {"from", 300}, {"to", 9000}, {"resonance", 0.5}, {"peak", 0.85}}},
        {"bass", with(kSubtractiveBase, {{"base", 36}, {"cutoff", 700}, {"fenv", 1800}, {"fdecay", 0.08}, {"sub", 0.5}, {"decay", 0.25}, {"sustain", 0.7}})},
        {"pad", with(kSubtractiveBase, {{"base", 48}, {"voices", 5}, {"detune", 18}, {"loopcycles", 256}, {"cutoff", 2400}, {"attack", 0.01}})},
        {"lead", with(kSubtractiveBase, {{"base", 60}, {"loopcycles", 16}, {"cutoff", 3500}, {"fenv", 2500}, {"fdecay", 0.12}, {"decay", 0.3}, {"sustain", 0.8}})},
        {"pluck", with(kSubtractiveBase, {{"base", 60}, {"loop", 0}, {"length", 1.2}, {"cutoff", 900}, {"fenv", 5000}, {"fdecay", 0.09}, {"decay", 0.32}, {"sustain", 0}})},
        {"bell", {{"base", 72}, {"ratio", 3.5}, {"index", 3.0}, {"indexdecay", 0.35}, {"decay", 0.9}, {"partial", 0.3}, {"length", 2.5}}},
    };
    return table;
}

const Kind* findKind(const std::string& name) {
    for (const Kind& k : kinds())
        if (name == k.name) return &k;
    return nullptr;
}

// Small deterministic noise source (xorshift32), uniform in -1..1.
struct Noise {
    u32 state;
    explicit Noise(u32 seed) : state(seed * 2654435761u + 0x9E3779B9u) {
        if (state == 0) state = 1;
    }
    double next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<double>(state) / 2147483648.0 - 1.0;
    }
};

// One-pole filters, for drums.
struct OnePole {
    double a = 0, z = 0;
    void lowpass(double hz) { a = 1.0 - std::exp(-2.0 * kPi * hz / kSynthRate); }
    double low(double x) { return z += a * (x - z); }
    double high(double x) { return x - low(x); }
};

// State-variable filter (trapezoidal): stable at every cutoff below Nyquist.
struct Svf {
    double ic1 = 0, ic2 = 0;
    double g = 0, k = 2;
    double lastHz = -1, lastResonance = -1;
    void set(double hz, double resonance) {
        if (hz == lastHz && resonance == lastResonance) return;  // tan() is the costly part
        lastHz = hz;
        lastResonance = resonance;
        hz = std::clamp(hz, 10.0, kSynthRate * 0.45);
        g = std::tan(kPi * hz / kSynthRate);
        k = 2.0 - 2.0 * std::clamp(resonance, 0.0, 0.97);
    }
    // Returns low-pass; band-pass in `band`.
    double run(double x, double* band = nullptr) {
        double a1 = 1.0 / (1.0 + g * (g + k));
        double v3 = x - ic2;
        double v1 = a1 * ic1 + g * a1 * v3;
        double v2 = ic2 + g * v1;
        ic1 = 2 * v1 - ic1;
        ic2 = 2 * v2 - ic2;
        if (band) *band = v1;
        return v2;
    }
};

// Metallic tone of six square waves at inharmonic ratios (hats, cymbals).
double metal(double t) {
    static const double ratios[6] = {2.0, 3.0, 4.16, 5.43, 6.79, 8.21};
    double sum = 0;
    for (double r : ratios) {
        double phase = t * 40.0 * r * 10.0;
        sum += (phase - std::floor(phase) < 0.5) ? 1.0 : -1.0;
    }
    return sum / 6.0;
}

size_t frames(double seconds) { return static_cast<size_t>(std::max(1.0, std::ceil(seconds * kSynthRate))); }

// Fade over the last tenth (8 to 50 ms) of a one-shot sample so that it
// never stops on a click.
void fadeTail(std::vector<double>& x) {
    size_t n = std::min<size_t>(x.size(), std::clamp(x.size() / 10, frames(0.008), frames(0.05)));
    for (size_t i = 0; i < n; ++i) x[x.size() - 1 - i] *= static_cast<double>(i) / static_cast<double>(n);
}

void fadeHead(std::vector<double>& x, double seconds) {
    size_t n = std::min<size_t>(x.size(), frames(seconds));
    for (size_t i = 0; i < n; ++i) x[i] *= static_cast<double>(i) / static_cast<double>(n);
}

using Params = std::map<std::string, double>;

std::vector<double> kick(const Params& p, Noise& noise) {
    std::vector<double> x(frames(p.at("length")));
    double phase = 0;
    OnePole click;
    click.lowpass(p.at("clickcolor"));
    const double end = p.at("end"), start = p.at("start"), sweep = p.at("sweep"), decay = p.at("decay");
    const double clickLevel = p.at("click"), drive = p.at("drive"), clickDecay = p.at("clickdecay");
    for (size_t i = 0; i < x.size(); ++i) {
        double t = i / kSynthRate;
        double f = end + (start - end) * std::exp(-t / sweep);
        phase += 2 * kPi * f / kSynthRate;
        double body = std::sin(phase) * std::exp(-t / decay);
        double c = click.low(noise.next()) * std::exp(-t / clickDecay) * clickLevel * 3.0;
        double y = body + c;
        x[i] = drive > 0 ? std::tanh(y * drive) / std::tanh(drive) : y;
    }
    fadeHead(x, 0.0005);
    return x;
}

std::vector<double> snare(const Params& p, Noise& noise) {
    std::vector<double> x(frames(p.at("length")));
    OnePole hp, lp;
    hp.lowpass(p.at("color"));
    lp.lowpass(p.at("bright"));
    const double mix = p.at("noise"), toneHz = p.at("tone"), toneDecay = p.at("tonedecay");
    const double noiseDecay = p.at("noisedecay"), drive = p.at("drive");
    for (size_t i = 0; i < x.size(); ++i) {
        double t = i / kSynthRate;
        double f = toneHz * (1.0 + 0.5 * std::exp(-t / 0.01));
        double tone = (std::sin(2 * kPi * f * t) + 0.4 * std::sin(2 * kPi * f * 1.6 * t)) * std::exp(-t / toneDecay);
        double n = lp.low(hp.high(noise.next())) * std::exp(-t / noiseDecay);
        double y = (1 - mix) * tone + mix * 2.0 * n;
        x[i] = drive > 0 ? std::tanh(y * drive) / std::tanh(drive) : y;
    }
    fadeHead(x, 0.0005);
    return x;
}

std::vector<double> clap(const Params& p, Noise& noise) {
    std::vector<double> x(frames(p.at("length")));
    Svf bp;
    bp.set(p.at("color"), 1.0 - 1.0 / (2.0 * p.at("q")));
    const double decay = p.at("decay");
    for (size_t i = 0; i < x.size(); ++i) {
        double t = i / kSynthRate;
        // Three quick bursts, then the tail.
        double env = 0;
        for (int b = 0; b < 3; ++b) {
            double tb = t - b * 0.011;
            if (tb >= 0 && tb < 0.011) env = std::max(env, std::exp(-tb / 0.003));
        }
        double tail = t >= 0.033 ? std::exp(-(t - 0.033) / decay) : 0.0;
        env = std::max(env, tail);
        double band = 0;
        bp.run(noise.next(), &band);
        x[i] = band * env;
    }
    return x;
}

std::vector<double> hat(const Params& p, Noise& noise, double defaultTail) {
    std::vector<double> x(frames(p.at("length")));
    OnePole hp1, hp2;
    hp1.lowpass(p.at("cutoff"));
    hp2.lowpass(p.at("cutoff"));
    const double m = p.at("metal"), decay = p.at("decay");
    for (size_t i = 0; i < x.size(); ++i) {
        double t = i / kSynthRate;
        double src = m * metal(t) + (1 - m) * noise.next();
        double y = hp2.high(hp1.high(src));
        x[i] = y * std::exp(-t / decay) * (1.0 + defaultTail * std::exp(-t / 0.02));
    }
    fadeHead(x, 0.0003);
    return x;
}

std::vector<double> sweepNoise(const Params& p, Noise& noise) {
    std::vector<double> x(frames(p.at("length")));
    Svf f;
    const double peak = std::clamp(p.at("peak"), 0.05, 0.95);
    const double from = p.at("from"), to = p.at("to"), resonance = p.at("resonance");
    for (size_t i = 0; i < x.size(); ++i) {
        double u = static_cast<double>(i) / x.size();
        double hz = from * std::pow(to / from, u);
        f.set(hz, resonance);
        double env = u < peak ? std::pow(u / peak, 2.0) : std::pow((1 - u) / (1 - peak), 1.5);
        x[i] = f.run(noise.next()) * env;
    }
    return x;
}

// Band-limited single-cycle tables, sampled at kTable points.
constexpr size_t kTable = 4096;

std::vector<double> sawTable(int harmonics) {
    std::vector<double> t(kTable + 1);
    for (size_t i = 0; i <= kTable; ++i) {
        double ph = static_cast<double>(i) / kTable;
        double s = 0;
        for (int k = 1; k <= harmonics; ++k) {
            double sigma = k == 1 ? 1.0 : std::sin(kPi * k / (harmonics + 1)) / (kPi * k / (harmonics + 1));
            s += sigma * ((k & 1) ? 1.0 : -1.0) * std::sin(2 * kPi * k * ph) / k;
        }
        t[i] = s * 2.0 / kPi;
    }
    return t;
}

std::vector<double> triTable(int harmonics) {
    std::vector<double> t(kTable + 1);
    for (size_t i = 0; i <= kTable; ++i) {
        double ph = static_cast<double>(i) / kTable;
        double s = 0;
        for (int k = 1; k <= harmonics; k += 2) s += (((k - 1) / 2) & 1 ? -1.0 : 1.0) * std::sin(2 * kPi * k * ph) / (k * k);
        t[i] = s * 8.0 / (kPi * kPi);
    }
    return t;
}

double lookup(const std::vector<double>& table, double phase) {
    phase -= std::floor(phase);
    double pos = phase * kTable;
    size_t i = static_cast<size_t>(pos);
    if (i >= kTable) i = kTable - 1;
    double f = pos - i;
    return table[i] + (table[i + 1] - table[i]) * f;
}

// Subtractive voice: sum of oscillators through a resonant low-pass with a
// decaying cutoff envelope, shaped by attack/decay/sustain. Looped voices
// reach their sustain exactly at the settle point, run on a little so the
// filter forgets the envelope, then loop a whole number of base cycles.
bool subtractive(const Params& p, std::vector<double>& x, u32& loopStart, u32& loopLength, std::string& error) {
    double base = p.at("base");
    int octaveSteps = static_cast<int>(std::lround(base)) - 60;
    if (base != std::floor(base) || octaveSteps % 12 != 0 || base < 24 || base > 96) {
        error = "base must be a C (24, 36, 48, 60, 72, 84 or 96)";
        return false;
    }
    double period = 128.0 * std::pow(2.0, -octaveSteps / 12.0);  // frames per base cycle
    int voices = static_cast<int>(p.at("voices"));
    if (voices < 1 || voices > 9) {
        error = "voices must be 1 to 9";
        return false;
    }
    bool looped = p.at("loop") != 0;
    int loopCycles = static_cast<int>(p.at("loopcycles"));
    if (looped && (loopCycles < 2 || loopCycles > 1024 || loopCycles % 2)) {
        error = "loopcycles must be an even number from 2 to 1024";
        return false;
    }
    if (looped && p.at("sustain") <= 0) {
        error = "a looped voice needs a sustain above 0";
        return false;
    }
    double f0 = kSynthRate / period;
    int harmonics = std::max(1, std::min(static_cast<int>(period / 2) - 1, static_cast<int>(15000.0 / f0)));
    std::vector<double> saw = sawTable(harmonics);
    std::vector<double> tri = triTable(harmonics);

    double attack = std::max(0.0005, p.at("attack"));
    double decay = std::max(0.001, p.at("decay"));
    double envDecay = std::max(0.001, p.at("fdecay"));
    double sustain = std::clamp(p.at("sustain"), 0.0, 1.0);
    size_t settle = 0, total = 0, loopFrames = 0;
    if (looped) {
        loopFrames = static_cast<size_t>(std::lround(loopCycles * period));
        double settleSeconds = std::max(attack + 5 * decay, 6 * envDecay);
        size_t cycles = static_cast<size_t>(std::ceil(settleSeconds * kSynthRate / period)) + 8;
        settle = static_cast<size_t>(std::lround(cycles * period));
        total = settle + loopFrames;
    } else {
        total = frames(p.at("length"));
    }
    double settleTime = (settle > 0 ? settle - 6 * period : 0) / kSynthRate;  // envelopes end here

    // Cycles per loop of each oscillator (whole numbers keep the loop seamless).
    double loopSpan = looped ? static_cast<double>(loopFrames) : kSynthRate;  // one-shots: any rate works
    double baseCycles = looped ? loopCycles : f0;
    std::vector<double> rates;  // cycles per frame
    for (int v = 0; v < voices; ++v) {
        double cents = voices == 1 ? 0.0 : p.at("detune") * (2.0 * v / (voices - 1) - 1.0);
        double c = baseCycles * std::pow(2.0, cents / 1200.0);
        if (looped) c = std::round(c);
        rates.push_back(c / loopSpan);
    }
    double subRate = (looped ? std::round(baseCycles / 2) : baseCycles / 2) / loopSpan;
    double pwmRate = (looped ? std::max(1.0, std::round(p.at("pwmcycles"))) : p.at("pwmcycles")) / loopSpan;

    // Shapes that reach their end value exactly at `settleTime` when looped.
    auto shaped = [&](double t, double tau) {
        double e = std::exp(-t / tau);
        if (!looped) return e;
        double end = std::exp(-settleTime / tau);
        return t >= settleTime ? 0.0 : (e - end) / (1.0 - end);
    };

    x.assign(total, 0.0);
    Svf filter;
    std::vector<double> phases(voices);
    // Unison voices sit a whole number of cycles apart in the loop, so they
    // line up again once a loop; quadratic starting phases (Schroeder's) keep
    // their sum at a steady level instead of swelling to a peak each time.
    for (int v = 0; v < voices; ++v) phases[v] = voices == 1 ? 0.0 : static_cast<double>(v * v) / (2.0 * voices);
    double subPhase = 0, pwmPhase = 0;
    double sawLevel = p.at("saw"), squareLevel = p.at("square"), triLevel = p.at("tri"), sineLevel = p.at("sine");
    double subLevel = p.at("sub"), drive = p.at("drive");
    double norm = 1.0 / std::sqrt(static_cast<double>(voices));
    const double pulseWidth = p.at("pw"), pwmDepth = p.at("pwm");
    const double cutoff = p.at("cutoff"), filterEnv = p.at("fenv"), resonance = p.at("resonance");
    for (size_t i = 0; i < total; ++i) {
        double t = i / kSynthRate;
        double pw = std::clamp(pulseWidth + pwmDepth * std::sin(2 * kPi * pwmPhase), 0.05, 0.95);
        double s = 0;
        for (int v = 0; v < voices; ++v) {
            double ph = phases[v];
            double osc = sawLevel * lookup(saw, ph);
            if (squareLevel != 0) osc += squareLevel * (lookup(saw, ph) - lookup(saw, ph + pw));
            if (triLevel != 0) osc += triLevel * lookup(tri, ph);
            if (sineLevel != 0) osc += sineLevel * std::sin(2 * kPi * ph);
            s += osc;
            phases[v] += rates[v];
            phases[v] -= std::floor(phases[v]);
        }
        s *= norm;
        s += subLevel * std::sin(2 * kPi * subPhase);
        subPhase += subRate;
        subPhase -= std::floor(subPhase);
        pwmPhase += pwmRate;
        pwmPhase -= std::floor(pwmPhase);

        filter.set(cutoff + filterEnv * shaped(t, envDecay), resonance);
        double y = filter.run(s);
        if (drive > 0) y = std::tanh(y * drive) / std::tanh(drive);
        double amp;
        if (t < attack) {
            amp = t / attack;
        } else {
            amp = sustain + (1.0 - sustain) * shaped(t - attack, decay);
        }
        x[i] = y * amp;
    }
    if (looped) {
        loopStart = static_cast<u32>(settle);
        loopLength = static_cast<u32>(loopFrames);
    }
    return true;
}

std::vector<double> bell(const Params& p) {
    std::vector<double> x(frames(p.at("length")));
    const double f = 261.6255653005986 * std::pow(2.0, (p.at("base") - 60) / 12.0);
    const double indexLevel = p.at("index"), indexDecay = p.at("indexdecay"), ratio = p.at("ratio");
    const double decay = p.at("decay"), partial = p.at("partial");
    for (size_t i = 0; i < x.size(); ++i) {
        double t = i / kSynthRate;
        double index = indexLevel * std::exp(-t / indexDecay);
        double mod = std::sin(2 * kPi * f * ratio * t);
        double carrier = std::sin(2 * kPi * f * t + index * mod);
        double upper = std::sin(2 * kPi * f * 2.0 * t + 0.5 * index * mod) * std::exp(-t / (decay * 0.4));
        x[i] = (carrier + partial * upper) * std::exp(-t / decay);
    }
    fadeHead(x, 0.001);
    return x;
}

}  // namespace

std::vector<SynthParam> synthDefaults(const std::string& kind) {
    const Kind* k = findKind(kind);
    if (!k) return {};
    std::vector<SynthParam> all = kCommon;
    all.insert(all.end(), k->params.begin(), k->params.end());
    return all;
}

std::vector<std::string> synthKinds() {
    std::vector<std::string> names;
    for (const Kind& k : kinds()) names.push_back(k.name);
    return names;
}

void xmTuning(double rate, double midi, i8& relativeNote, i8& finetune) {
    double tuning = 12.0 * std::log2(rate / 8363.0) + 60.0 - midi;
    double whole = std::round(tuning);
    int fine = static_cast<int>(std::lround((tuning - whole) * 128.0));
    relativeNote = static_cast<i8>(std::clamp(static_cast<int>(whole), -96, 95));
    finetune = static_cast<i8>(std::clamp(fine, -128, 127));
}

bool synthesize(const std::string& kind, const std::map<std::string, double>& given, XmSample& out, std::string& error) {
    std::vector<SynthParam> defaults = synthDefaults(kind);
    if (defaults.empty()) {
        error = "unknown instrument kind '" + kind + "'";
        return false;
    }
    Params p;
    for (const SynthParam& d : defaults) p[d.name] = d.value;
    for (const auto& [name, value] : given) {
        if (!p.count(name)) {
            error = "kind '" + kind + "' has no parameter '" + name + "'";
            return false;
        }
        if (!std::isfinite(value)) {
            error = "parameter '" + name + "' is not a number";
            return false;
        }
        p[name] = value;
    }
    for (const char* positive : {"length", "decay", "sweep", "tonedecay", "noisedecay", "indexdecay", "cutoff", "from", "to", "color", "bright", "q", "clickcolor", "clickdecay"}) {
        auto it = p.find(positive);
        if (it != p.end() && it->second <= 0) {
            error = std::string("parameter '") + positive + "' must be above 0";
            return false;
        }
    }
    if (p.count("length") && p.at("length") > 8.0) {
        error = "samples are limited to 8 seconds";
        return false;
    }
    double gain = p.at("gain");
    if (gain <= 0 || gain > 1) {
        error = "gain must be above 0 and at most 1";
        return false;
    }
    Noise noise(static_cast<u32>(p.at("seed")));
    std::vector<double> x;
    u32 loopStart = 0, loopLength = 0;
    double midi = 60;  // drums play at their own rate on C-4
    if (kind == "kick") x = kick(p, noise);
    else if (kind == "snare") x = snare(p, noise);
    else if (kind == "clap") x = clap(p, noise);
    else if (kind == "hat") x = hat(p, noise, 0.0);
    else if (kind == "crash") x = hat(p, noise, 0.6);
    else if (kind == "noise") x = sweepNoise(p, noise);
    else if (kind == "bell") {
        x = bell(p);
        midi = p.at("base");
    } else {
        if (!subtractive(p, x, loopStart, loopLength, error)) return false;
        midi = p.at("base");
    }

    if (loopLength == 0) fadeTail(x);
    double peak = 0;
    for (double v : x) peak = std::max(peak, std::fabs(v));
    double scale = peak > 0 ? gain * 32767.0 / peak : 0.0;
    out.data.resize(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        out.data[i] = static_cast<i16>(std::clamp(std::lround(x[i] * scale), -32767L, 32767L));
    out.loopType = loopLength ? XmLoop::forward : XmLoop::none;
    out.loopStart = loopStart;
    out.loopLength = loopLength;
    xmTuning(kSynthRate, midi, out.relativeNote, out.finetune);
    return true;
}

}  // namespace vela
