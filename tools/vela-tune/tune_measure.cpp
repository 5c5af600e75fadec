// Offline renders of a tune and what they hold, row by row; the pattern
// checks. Loudness is BS.1770's K-weighting without its gate (an
// approximation of LUFS that is steady over short spans); band shares come
// from Hann-windowed blocks of 4096 frames, each credited to the row at its
// centre.
#include "tune_measure.h"

#include <xmp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <libopenmpt/libopenmpt.hpp>
#include <libopenmpt/libopenmpt_ext.hpp>
#include <limits>
#include <map>
#include <set>
#include <sstream>

namespace vela {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Transform size in frames; fft needs a power of two, and at 48000 frames a second each bin is
// 48000 / 4096 ≈ 11.7 Hz wide and each block spans about 85 ms.
constexpr size_t kBlock = 4096;

// A band is the half-open range [low, high) in Hz, with 1e9 standing for no upper limit, so bands
// overlap (>1k contains >2k) and their shares do not add up to 1.
struct BandEdge {
    const char* name;
    double low, high;
};
// Indexed by TuneBand, so the entries must stay in the enum's order; bandName returns these names.
constexpr BandEdge kBandEdges[kTuneBands] = {
    {"<40", 0, 40},          {"200-500", 200, 500}, {">1k", 1000, 1e9}, {">2k", 2000, 1e9},
    {"2k-5k", 2000, 5000},   {">4k", 4000, 1e9},    {">5k", 5000, 1e9},
};

// In-place iterative radix-2 transform without scaling, and a.size() must be a power of two. The
// first loop puts elements in bit-reversed index order (for n = 8, index 1 = 001 swaps with 4 =
// 100). The second merges butterflies of length 2, 4, ... n with the twiddle e^(-2πi j / len).
void fft(std::vector<std::complex<double>>& a) {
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

// Second-order filter in transposed direct form II: z1 and z2 carry state between calls, so one
// instance filters one continuous signal. The defaults pass input unchanged (b0 = 1), and a1 and
// a2 are the denominator terms with a0 normalised to 1.
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double z1 = 0, z2 = 0;
    double run(double x) {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

// The two stages of BS.1770's K-weighting at any rate.
void kWeighting(double rate, Biquad& shelf, Biquad& highPass) {
    {
        // Shelving stage, built from BS.1770's analogue parameters and mapped to the given rate
        // through the bilinear transform (k = tan(π f0 / rate)).
        const double f0 = 1681.974450955533, gain = 3.999843853973347, q = 0.7071752369554196;
        const double k = std::tan(kPi * f0 / rate), vh = std::pow(10.0, gain / 20.0), vb = std::pow(vh, 0.4996667741545416);
        const double a0 = 1.0 + k / q + k * k;
        shelf.b0 = (vh + vb * k / q + k * k) / a0;
        shelf.b1 = 2.0 * (k * k - vh) / a0;
        shelf.b2 = (vh - vb * k / q + k * k) / a0;
        shelf.a1 = 2.0 * (k * k - 1.0) / a0;
        shelf.a2 = (1.0 - k / q + k * k) / a0;
    }
    {
        // Second stage, a high-pass near 38 Hz whose numerator is the fixed 1, -2, 1.
        const double f0 = 38.13547087602444, q = 0.5003270373238773;
        const double k = std::tan(kPi * f0 / rate);
        const double a0 = 1.0 + k / q + k * k;
        highPass.b0 = 1.0;
        highPass.b1 = -2.0;
        highPass.b2 = 1.0;
        highPass.a1 = 2.0 * (k * k - 1.0) / a0;
        highPass.a2 = (1.0 - k / q + k * k) / a0;
    }
}

// Takes frames in play order with the position they belong to.
class Analyzer {
public:
    // Each side gets its own filter pair because the biquads keep state between samples. The
    // window is a periodic Hann (it divides by kBlock, not kBlock - 1) and is applied as frames
    // are buffered.
    Analyzer(TuneRender& out, bool keepAudio) : r(out), keep(keepAudio) {
        for (int side = 0; side < 2; ++side) kWeighting(r.rate, shelf[side], highPass[side]);
        window.resize(kBlock);
        for (size_t i = 0; i < kBlock; ++i) window[i] = 0.5 - 0.5 * std::cos(2 * kPi * i / kBlock);
        block.resize(kBlock);
    }

    // Appends frames that all belong to one position: it updates the row's sums and peak,
    // K-weights each side, and feeds the FFT buffer, which spans calls and rows. A position below
    // 0 is dropped entirely, including from the kept audio and the frame count.
    void add(const short* s, long frames, int position) {
        if (position < 0) return;
        // Rows grow on demand; positions skipped over keep start = -1 and count as not played.
        if (position >= static_cast<int>(r.rows.size())) r.rows.resize(position + 1);
        RowMeasure& row = r.rows[position];
        // Only the first visit to a row records its start, so starts stays sorted by frame, which
        // spectrum's binary search needs; a row met again later only adds to its sums.
        if (row.start < 0) {
            row.start = r.frames;
            starts.emplace_back(r.frames, position);
        }
        if (keep) r.audio.insert(r.audio.end(), s, s + 2 * frames);
        for (long i = 0; i < frames; ++i) {
            const double left = s[2 * i], right = s[2 * i + 1];
            // Compared as int so that -32768 counts as 32768, which toDbfs turns into 0 dB.
            row.peak = std::max({row.peak, std::abs(static_cast<int>(s[2 * i])), std::abs(static_cast<int>(s[2 * i + 1]))});
            row.left += left * left;
            row.right += right * right;
            row.cross += left * right;
            const double kl = highPass[0].run(shelf[0].run(left)), kr = highPass[1].run(shelf[1].run(right));
            row.weighted += kl * kl + kr * kr;
            block[fill] = {left * window[fill], right * window[fill]};
            // A full block is transformed at once; frames after the last full block of the render
            // never reach a spectrum.
            if (++fill == kBlock) spectrum();
        }
        row.frames += frames;
        r.frames += frames;
        r.peak = std::max(r.peak, row.peak);
    }

private:
    TuneRender& r;
    bool keep;
    Biquad shelf[2], highPass[2];
    std::vector<double> window;
    std::vector<std::complex<double>> block;
    size_t fill = 0;
    // Blocks already transformed; times kBlock, it gives the next block's first frame counted from
    // the Analyzer's start.
    long blocksDone = 0;
    std::vector<std::pair<long, int>> starts;  // first frame, position; in play order

    // Left and right as one complex signal: one transform gives both spectra.
    void spectrum() {
        fft(block);
        // Centre frame of this block: the third block (blocksDone = 2) covers frames 8192..12287
        // and centres on 10240.
        const long centre = blocksDone * static_cast<long>(kBlock) + static_cast<long>(kBlock / 2);
        ++blocksDone;
        fill = 0;
        // Pairing the centre with INT_MAX makes upper_bound pass every start at or before the
        // centre, so prev(it) is the last row begun by then; a block centred before any row
        // started is dropped.
        auto it = std::upper_bound(starts.begin(), starts.end(), std::make_pair(centre, std::numeric_limits<int>::max()));
        if (it == starts.begin()) return;
        RowMeasure& row = r.rows[std::prev(it)->second];
        // Bins 1..N/2-1 only: DC and Nyquist are left out of the total and the bands alike.
        for (size_t k = 1; k < kBlock / 2; ++k) {
            // Separates the two real spectra: with x = X[k] and y = conj(X[N-k]), (x + y) / 2 is
            // left's bin and (x - y) / 2 is right's bin times i, so the sum of the two norms is
            // left's power plus right's.
            const std::complex<double> x = block[k], y = std::conj(block[kBlock - k]);
            const double p = std::norm((x + y) * 0.5) + std::norm((x - y) * 0.5);
            // Bin frequency: at 48000, bin 3 is 35.2 Hz (in <40) and bin 100 is 1171.9 Hz (in >1k
            // only).
            const double hz = k * static_cast<double>(r.rate) / kBlock;
            row.total += p;
            for (int b = 0; b < kTuneBands; ++b)
                if (hz >= kBandEdges[b].low && hz < kBandEdges[b].high) row.band[b] += p;
        }
    }
};

}  // namespace

const char* playerName(TunePlayer player) { return player == TunePlayer::libxmp ? "libxmp" : "libopenmpt"; }

// Band numbers out of range give "?" instead of reading past the table.
const char* bandName(int band) { return band >= 0 && band < kTuneBands ? kBandEdges[band].name : "?"; }

// Full scale 32768 is 0 dB, so 16384 gives about -6.02; zero or negative samples map to the floor
// of -100.
double toDbfs(double sample) { return sample > 0 ? 20.0 * std::log10(sample / 32768.0) : -100.0; }

// Both players feed the same Analyzer, each frame tagged with position order * 64 + row. Rendering
// stops at the frame limit, at untilPosition, at the first jump back or when the player ends. A
// load failure sets error and returns an empty render. The limit is checked before each read, so
// r.frames can pass it by one buffer.
TuneRender renderTune(const std::vector<u8>& xm, const RenderOptions& options) {
    TuneRender r;
    r.player = options.player;
    r.rate = options.rate;
    Analyzer analyzer(r, options.keepAudio);
    // maxSeconds 600 at 48000 gives 28,800,000 frames.
    const long limit = static_cast<long>(options.maxSeconds * options.rate);
    if (options.player == TunePlayer::libxmp) {
        xmp_context ctx = xmp_create_context();
        if (xmp_load_module_from_memory(ctx, xm.data(), static_cast<long>(xm.size())) != 0) {
            xmp_free_context(ctx);
            r.error = "libxmp cannot load the module";
            return r;
        }
        xmp_start_player(ctx, options.rate, 0);
        for (int c : options.muted) xmp_channel_mute(ctx, c, 1);
        if (options.fromOrder > 0) xmp_set_position(ctx, options.fromOrder);
        xmp_frame_info fi;
        while (xmp_play_frame(ctx) == 0 && r.frames < limit) {
            xmp_get_frame_info(ctx, &fi);
            // loop_count becomes non-zero once the song has jumped back, so only the first pass is
            // measured and the order reached is kept as the loop target.
            if (fi.loop_count > 0) {
                r.loopOrder = fi.pos;
                break;
            }
            const int position = fi.pos * 64 + fi.row;
            // Checked before adding, so the frames of untilPosition itself are never measured.
            if (options.untilPosition >= 0 && position >= options.untilPosition) break;
            r.maxOrder = std::max(r.maxOrder, fi.pos);
            // buffer_size is in bytes, and four bytes make one frame of 16-bit stereo.
            analyzer.add(static_cast<const short*>(fi.buffer), fi.buffer_size / 4, position);
        }
        xmp_end_player(ctx);
        xmp_release_module(ctx);
        xmp_free_context(ctx);
        return r;
    }
    try {
        std::ostringstream log;
        openmpt::module_ext mod(xm, log);
        // A repeat count of 0 plays the song once; the loop is still caught below by the order
        // going backwards.
        mod.set_repeat_count(0);
        if (options.fromOrder > 0) mod.set_position_order_row(options.fromOrder, 0);
        if (!options.muted.empty()) {
            // Muting needs the interactive extension; when the module does not offer it, the mute
            // list has no effect.
            auto* interactive = static_cast<openmpt::ext::interactive*>(mod.get_interface(openmpt::ext::interactive_id));
            for (int c : options.muted)
                if (interactive) interactive->set_channel_mute_status(c, true);
        }
        // Small reads place each row's start within a third of a millisecond.
        constexpr size_t kChunk = 16;
        short buffer[2 * kChunk];
        // Starts at fromOrder, so beginning mid-song is not mistaken for a jump back.
        int lastOrder = options.fromOrder;
        while (r.frames < limit) {
            // n is the number of frames produced, and 0 means the song has ended.
            const size_t n = mod.read_interleaved_stereo(options.rate, kChunk, buffer);
            if (n == 0) break;
            // The position is read after the read and is taken for the whole chunk of 16 frames.
            const int order = mod.get_current_order(), position = order * 64 + mod.get_current_row();
            // An order lower than the last one means the song jumped back to its loop.
            if (order < lastOrder) {
                r.loopOrder = order;
                break;
            }
            lastOrder = order;
            if (options.untilPosition >= 0 && position >= options.untilPosition) break;
            r.maxOrder = std::max(r.maxOrder, order);
            // A new row began somewhere in this read: its frames go to it.
            analyzer.add(buffer, static_cast<long>(n), position);
        }
    } catch (const std::exception& e) {
        // Any exception from loading or playback sets error; rows measured before it stay in the
        // result.
        r.error = std::string("libopenmpt cannot play the module: ") + e.what();
    }
    return r;
}

// Starts are sorted by frame, so rowStart may list positions in any order. Each position gets the
// frames up to the next start (or the audio's end), clamped to the audio. A span left empty, such
// as a repeated start, is skipped. For example, starts 0 and 1000 in 1500 frames give rows of 1000
// and 500 frames.
TuneRender measureAudio(const std::vector<short>& audio, int rate, const std::vector<long>& rowStart) {
    TuneRender r;
    r.rate = rate;
    Analyzer analyzer(r, false);
    std::vector<std::pair<long, int>> starts;
    for (size_t p = 0; p < rowStart.size(); ++p)
        if (rowStart[p] >= 0) starts.emplace_back(rowStart[p], static_cast<int>(p));
    std::sort(starts.begin(), starts.end());
    const long frames = static_cast<long>(audio.size() / 2);
    for (size_t i = 0; i < starts.size(); ++i) {
        const long from = std::max(0L, starts[i].first);
        const long to = std::min(frames, i + 1 < starts.size() ? starts[i + 1].first : frames);
        if (from >= to) continue;
        // maxOrder comes only from positions that actually received frames.
        r.maxOrder = std::max(r.maxOrder, starts[i].second / 64);
        analyzer.add(audio.data() + 2 * from, to - from, starts[i].second);
    }
    return r;
}

// Sums rows from max(0, from) up to to, clipped to the rows measured and skipping unplayed rows,
// then turns the sums into levels; an empty span keeps the defaults (-100 dB, correlation 1).
SpanMeasure measureSpan(const TuneRender& r, int from, int to) {
    SpanMeasure s;
    double left = 0, right = 0, cross = 0, weighted = 0, total = 0;
    double band[kTuneBands] = {};
    int peak = 0;
    for (int p = std::max(0, from); p < to && p < static_cast<int>(r.rows.size()); ++p) {
        const RowMeasure& row = r.rows[p];
        if (row.start < 0) continue;
        s.frames += row.frames;
        left += row.left;
        right += row.right;
        cross += row.cross;
        weighted += row.weighted;
        total += row.total;
        for (int b = 0; b < kTuneBands; ++b) band[b] += row.band[b];
        peak = std::max(peak, row.peak);
    }
    if (s.frames == 0) return s;
    const double full = 32768.0 * 32768.0;
    // Mean square over both channels with full scale 1: a full-scale sine on both sides gives
    // about 0.5, so rmsDb is about -3.01.
    s.power = (left + right) / (2.0 * s.frames) / full;
    s.rmsDb = s.power > 0 ? 10.0 * std::log10(s.power) : -100;
    // weighted adds both sides' squares for each frame, so k is their sum rather than their mean,
    // as BS.1770 sums channels; -0.691 is its offset.
    const double k = weighted / s.frames / full;
    s.loudness = k > 0 ? -0.691 + 10.0 * std::log10(k) : -100;
    s.peakDb = toDbfs(peak);
    // Correlation without removing the mean: 1 for identical sides, -1 for inverted ones, and 1 by
    // convention when either side is silent.
    s.correlation = left > 0 && right > 0 ? cross / std::sqrt(left * right) : 1.0;
    // Shares are of the bins credited to these rows; since the bands overlap, they need not sum to
    // 1.
    for (int b = 0; b < kTuneBands; ++b) s.share[b] = total > 0 ? band[b] / total : 0;
    return s;
}

// ------------------------------------------------------------ from the patterns

namespace {

// Seconds of each position along the order list, with Fxx read as FT2 does.
struct Timeline {
    std::vector<double> at;  // by position; seconds at the row's start
    double end = 0;
    std::vector<double> tickSeconds;  // by position
};

// Walks the order list once from the song's initial speed and BPM, following no jumps, breaks or
// loops. Each row lasts speed ticks of 2.5 / bpm seconds, so speed 6 at 125 BPM gives 0.12 s a
// row. An Fxx on a row already sets that row's own length.
Timeline timeline(const XmModule& m) {
    Timeline t;
    int speed = static_cast<int>(m.speed), bpm = static_cast<int>(m.bpm);
    double now = 0;
    for (size_t o = 0; o < m.orders.size(); ++o) {
        const XmPattern& p = m.patterns[m.orders[o]];
        for (u32 row = 0; row < 64; ++row) {
            const size_t position = o * 64 + row;
            if (t.at.size() <= position) {
                t.at.resize(position + 1, -1);
                t.tickSeconds.resize(position + 1, 0);
            }
            // Rows past a shorter pattern's end keep at = -1 and take no time.
            if (row >= p.rows) continue;
            for (u32 ch = 0; ch < m.channels; ++ch) {
                const XmCell& c = p.cells[row * m.channels + ch];
                // F00 is ignored, 01..1F set the speed and 20 upward set the BPM; when several
                // channels carry Fxx, the rightmost wins.
                if (c.effect == 0xF && c.param) (c.param < 0x20 ? speed : bpm) = c.param;
            }
            t.at[position] = now;
            t.tickSeconds[position] = 2.5 / bpm;
            now += speed * 2.5 / bpm;
        }
    }
    t.end = now;
    return t;
}

// What notesLeftSounding tracks per channel: the note last struck, where it was struck, its volume
// (0..64), and the time in seconds it goes silent (infinity while nothing ends it).
struct Voice {
    bool on = false;
    int instrument = -1;
    int note = 0;
    int position = 0;
    double ends = std::numeric_limits<double>::infinity();  // seconds
    int volume = 64;
};

// Playback rate in samples per second: note 49 with no relative note or finetune plays at 8363,
// and every 12 notes up doubles it, so note 61 plays at 16726.
double sampleHz(const XmSample& s, int note) {
    return 8363.0 * std::pow(2.0, (note - 49 + s.relativeNote + s.finetune / 128.0) / 12.0);
}

// When a keyed-off note falls silent: at once without a volume envelope,
// after its fadeout (32768 / fadeout ticks, as libxmp counts it) with one,
// never when the envelope holds a level and nothing fades it.
double releaseEnds(const XmInstrument& ins, double now, double tick) {
    if (!ins.volumeEnvelope.on) return now;
    // For example, fadeout 256 with 0.02 s ticks gives 128 ticks, so silence comes 2.56 s after
    // the key-off.
    if (ins.fadeout > 0) return now + 32768.0 / ins.fadeout * tick;
    // With no fadeout, an envelope ending at 0 silences the note at its last point's tick, counted
    // from now.
    if (!ins.volumeEnvelope.points.empty() && ins.volumeEnvelope.points.back().value == 0)
        return now + ins.volumeEnvelope.points.back().tick * tick;
    return std::numeric_limits<double>::infinity();
}

}  // namespace

// Replays the patterns once along the timeline, keeping one Voice per channel. At each section
// boundary it watches every channel whose sound will go on more than kRingOn seconds but that
// plays nothing in the section. settle later reports those still sounding from the same strike.
// starts must rise, because the main loop meets boundaries in order.
std::vector<SoundingNote> notesLeftSounding(const XmModule& m, const std::vector<int>& starts) {
    std::vector<SoundingNote> found;
    const Timeline t = timeline(m);
    const int songEnd = static_cast<int>(m.orders.size()) * 64;
    // Does the channel strike or glide to a note in [from, to)?
    auto plays = [&](u32 ch, int from, int to) {
        for (int position = from; position < to && position < songEnd; ++position) {
            // Rows past a shorter pattern's end read as empty.
            const XmPattern& p = m.patterns[m.orders[position / 64]];
            const u32 row = static_cast<u32>(position % 64);
            const u8 note = row < p.rows ? p.cells[row * m.channels + ch].note : 0;
            // A note cell counts even when it carries a portamento; a key-off does not.
            if (note && note != kXmNoteOff) return true;
        }
        return false;
    };
    std::vector<int> boundaries;
    // Starts at 0, or at or past the end, add no boundary; the song's end is always the last one.
    for (int s : starts)
        if (s > 0 && s < songEnd) boundaries.push_back(s);
    boundaries.push_back(songEnd);
    auto sectionAfter = [&](int boundary, int& from, int& to) {
        // The section after the song's end is the one the restart order leads into: restart 2 with
        // starts {0, 128, 320} gives [128, 320).
        from = boundary == songEnd ? static_cast<int>(m.restart) * 64 : boundary;
        to = songEnd;
        for (int s : starts)
            if (s > from) {
                to = s;
                break;
            }
    };
    std::vector<Voice> voices(m.channels);
    size_t next = 0;
    constexpr double kRingOn = 2.0;  // seconds a sound may ring into a section that does not use its channel
    // A sound at a section start on a channel that strikes nothing in that
    // section is followed for kRingOn seconds: it is left sounding when it
    // is still there then (a key-off or a cut just after the line is an
    // echo's tail, not a forgotten note).
    struct Watch {
        u32 channel;
        int boundary, struck;
        double until;
    };
    std::vector<Watch> watched;
    auto watch = [&](int boundary, double now) {
        int from = 0, to = 0;
        sectionAfter(boundary, from, to);
        for (u32 ch = 0; ch < m.channels; ++ch) {
            const Voice& v = voices[ch];
            // The test v.ends - now > kRingOn leaves out sounds already due to stop within the
            // ring time.
            if (v.on && v.position < boundary && v.volume > 0 && v.ends - now > kRingOn && !plays(ch, from, to))
                watched.push_back({ch, boundary, v.position, now + kRingOn});
        }
    };
    auto settle = [&](double now, bool atEnd) {
        for (auto it = watched.begin(); it != watched.end();) {
            if (!atEnd && now < it->until) {
                ++it;
                continue;
            }
            const Voice& v = voices[it->channel];
            // Reported only when the same strike still sounds at a volume above 0 and is not due
            // to end by the watch's end; a new note, a cut or volume 0 in between clears it.
            if (v.on && v.position == it->struck && v.volume > 0 && v.ends > it->until)
                found.push_back({static_cast<int>(it->channel), v.position, it->boundary, v.note,
                                 m.instruments[v.instrument].name});
            it = watched.erase(it);
        }
    };
    for (int position = 0; position < songEnd; ++position) {
        const XmPattern& p = m.patterns[m.orders[position / 64]];
        const u32 row = static_cast<u32>(position % 64);
        if (row >= p.rows) continue;
        // Watches whose time ran out before this row are settled with the state from before this
        // row's cells.
        const double now = t.at[position], tick = t.tickSeconds[position];
        settle(now, false);
        for (u32 ch = 0; ch < m.channels; ++ch) {
            const XmCell& c = p.cells[row * m.channels + ch];
            Voice& v = voices[ch];
            // Tone portamento (3xx, 5xy) on a sounding voice glides it instead of striking, so the
            // voice keeps its strike position.
            const bool portamento = c.effect == 0x3 || c.effect == 0x5;
            if (c.note == kXmNoteOff) {
                if (v.on) v.ends = std::min(v.ends, releaseEnds(m.instruments[v.instrument], now, tick));
            } else if (c.note && !(portamento && v.on)) {
                // Instrument numbers in cells start at 1, and a note without one reuses the
                // voice's instrument; a note with no valid instrument leaves the voice as it was.
                const int instrument = c.instrument ? c.instrument - 1 : v.instrument;
                if (instrument >= 0 && instrument < static_cast<int>(m.instruments.size())) {
                    const XmSample& s = m.instruments[instrument].sample;
                    v.on = true;
                    v.instrument = instrument;
                    v.note = c.note;
                    v.position = position;
                    v.volume = s.volume;
                    // Looped samples never end on their own; a one-shot ends after its length at
                    // the note's rate, so 16726 frames at note 49 last 2 s.
                    v.ends = s.loopType != XmLoop::none ? std::numeric_limits<double>::infinity()
                                                        : now + s.data.size() / sampleHz(s, c.note);
                }
            } else if (c.instrument && v.on) {
                v.volume = m.instruments[c.instrument - 1].sample.volume;  // an instrument alone resets the volume
            }
            // Volume-column values 0x10..0x50 set volumes 0..64.
            if (c.volume >= 0x10 && c.volume <= 0x50) v.volume = c.volume - 0x10;
            if (c.effect == 0xC) v.volume = std::min<int>(c.param, 64);
            // ECx cuts the note after x ticks of the current row's tick length.
            if (c.effect == 0xE && (c.param >> 4) == 0xC) v.ends = std::min(v.ends, now + (c.param & 15) * tick);
            // Effect 0x14 releases the note as a key-off cell does.
            if (c.effect == 0x14 && v.on) v.ends = std::min(v.ends, releaseEnds(m.instruments[v.instrument], now, tick));
        }
        // A boundary is watched after its row's cells, and the position < boundary test leaves out
        // notes struck on the boundary row itself.
        if (next < boundaries.size() && position == boundaries[next]) watch(boundaries[next++], now);
    }
    // At the song's end the sounds go on into the restart's section.
    if (next < boundaries.size()) watch(songEnd, t.end);
    // atEnd settles every remaining watch, even those whose kRingOn has not yet passed.
    settle(t.end, true);
    std::sort(found.begin(), found.end(), [](const SoundingNote& a, const SoundingNote& b) {
        return a.boundary != b.boundary ? a.boundary < b.boundary : a.channel < b.channel;
    });
    return found;
}

// Each order's pattern on the channel becomes a key of (row, interval) pairs, with intervals taken
// from the pattern's first note and key-offs stored as (row, 1000). Identical keys across orders
// are counted, so a transposed repeat counts as the same line. For example, C-4, E-4, G-4 on rows
// 0, 4, 8 give {0,0, 4,4, 8,7}.
RepeatedLine mostRepeatedLine(const XmModule& m, int channel) {
    std::map<std::vector<int>, std::pair<int, int>> lines;  // line -> times, first order
    RepeatedLine best;
    for (size_t o = 0; o < m.orders.size(); ++o) {
        const XmPattern& p = m.patterns[m.orders[o]];
        std::vector<int> line;
        int first = -1;
        for (u32 row = 0; row < p.rows; ++row) {
            const XmCell& c = p.cells[row * m.channels + static_cast<u32>(channel)];
            if (!c.note) continue;
            if (c.note == kXmNoteOff) {
                line.insert(line.end(), {static_cast<int>(row), 1000});
                continue;
            }
            if (first < 0) first = c.note;
            line.insert(line.end(), {static_cast<int>(row), c.note - first});
        }
        // A key of fewer than three entries (six ints) is not counted.
        if (line.size() < 6) continue;  // a note or two is no line
        auto& entry = lines[line];
        // The count starts at 0, and the first sighting records its order.
        if (entry.first++ == 0) entry.second = static_cast<int>(o);
        // The comparison is strictly greater, so on a tie the line that reached the count first is
        // kept.
        if (entry.first > best.times) best = {entry.first, entry.second};
    }
    return best;
}

// Instrument names are matched exactly, and each instrument with a listed name is wanted by its
// 1-based number. For each pattern in the order list and each channel, the line is the (row,
// instrument) pairs of notes played while a wanted instrument is current. Pitch is not part of a
// line, so the same rhythm at other notes counts once, as does a pattern played twice.
int distinctLines(const XmModule& m, const std::vector<std::string>& instruments) {
    std::set<int> wanted;
    for (size_t i = 0; i < m.instruments.size(); ++i)
        if (std::find(instruments.begin(), instruments.end(), m.instruments[i].name) != instruments.end())
            wanted.insert(static_cast<int>(i) + 1);
    std::set<std::vector<int>> lines;
    for (u8 number : m.orders) {
        const XmPattern& p = m.patterns[number];
        for (u32 ch = 0; ch < m.channels; ++ch) {
            std::vector<int> line;
            int current = 0;
            for (u32 row = 0; row < p.rows; ++row) {
                const XmCell& c = p.cells[row * m.channels + ch];
                // The current instrument carries across rows but starts at 0 again for each
                // pattern and channel.
                if (c.instrument) current = c.instrument;
                if (c.note && c.note != kXmNoteOff && wanted.count(current))
                    line.insert(line.end(), {static_cast<int>(row), current});
            }
            if (!line.empty()) lines.insert(line);
        }
    }
    return static_cast<int>(lines.size());
}

// Filters the first n samples through a high-pass at low and a low-pass at high, starting from
// silence, and divides the output energy by the input's. With low and high both 0 the chain is
// empty, so any non-silent sample gives 1; a silent or empty sample gives 0. A high at or above
// rate / 2 adds no low-pass.
double sampleShare(const XmSample& s, double rate, double seconds, double low, double high) {
    // seconds 0.5 at 44100 reads at most 22050 samples.
    const size_t n = seconds > 0 ? std::min(s.data.size(), static_cast<size_t>(seconds * rate)) : s.data.size();
    // Two biquads of Q 0.5412 and 1.3066 make a fourth-order Butterworth section.
    auto design = [&](double hz, double q, bool highPass) {
        Biquad b;
        // Second-order high- or low-pass from the cutoff's angle w and alpha = sin w / 2q,
        // normalised by a0.
        const double w = 2 * kPi * hz / rate, alpha = std::sin(w) / (2 * q), c = std::cos(w), a0 = 1 + alpha;
        b.b0 = (highPass ? (1 + c) / 2 : (1 - c) / 2) / a0;
        b.b1 = (highPass ? -(1 + c) : 1 - c) / a0;
        b.b2 = b.b0;
        b.a1 = -2 * c / a0;
        b.a2 = (1 - alpha) / a0;
        return b;
    };
    std::vector<Biquad> chain;
    // Each edge gets both Q values, so each edge's filter is fourth order; for these linear
    // filters the chain's order does not change the result.
    for (double q : {0.5411961, 1.3065630}) {
        if (low > 0) chain.push_back(design(low, q, true));
        if (high > 0 && high < rate / 2) chain.push_back(design(high, q, false));
    }
    double total = 0, band = 0;
    for (size_t i = 0; i < n; ++i) {
        double x = s.data[i];
        total += x * x;
        for (Biquad& b : chain) x = b.run(x);
        band += x * x;
    }
    return total > 0 ? band / total : 0;
}

}  // namespace vela
