// vela-tune TUNE.txt|TUNE.xm [options]: measures a tune as a listener hears
// it. Renders it offline with libxmp and libopenmpt (48 kHz, or --rate) and prints, per
// section, its approximate loudness, level, peak, width and the share of its
// power in the bands that matter, in both players, with how far apart the two
// place each row; then its instruments' attacks and brightness and what the
// patterns show (notes left sounding past their section, repeated lines,
// distinct lines of chosen instruments). --channels renders every channel
// alone; --wav writes the renders; --mix measures a recording of the show's
// own mix by the same sections. Exit status 0, 1 when the tune cannot be
// read or played, 2 on wrong usage.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "content/music_text.h"
#include "content/synth.h"
#include "tune_measure.h"

namespace {

using namespace vela;

// Prints to the given stream. --help on stdout exits 0, and misuse on stderr exits 2.
int usage(FILE* to) {
    std::fprintf(to,
                 "usage: vela-tune TUNE.txt|TUNE.xm [options]\n"
                 "  --sections P,P,...  where sections start (order * 64 + row); default: every order\n"
                 "  --names N,N,...     the sections' names\n"
                 "  --channels          every channel alone (libxmp): its share, level, peak, placing, bands\n"
                 "  --orders            loudness of every order in both players\n"
                 "  --bars FROM,TO      loudness of every bar from position FROM to TO (--bar ROWS, default 32)\n"
                 "  --rate HZ           render at this rate (default 48000; the show mixes at 44100)\n"
                 "  --wav DIR           write the libxmp render as DIR/NAME.wav; with --channels\n"
                 "                      also DIR/NAME-chNN.wav, each channel alone\n"
                 "  --mix FILE.wav      measure a recording of the show's mix (vela-record --wav) by sections\n"
                 "  --mix-offset S      where the tune starts in that recording (default 0: vela-record's\n"
                 "                      sound starts with the show's first frame, when the tune starts)\n"
                 "  --lead N            the channel whose most repeated line is counted (from 1)\n"
                 "  --lines NAME,...    instruments whose distinct lines are counted\n");
    return to == stdout ? 0 : 2;
}

// Splits on commas. "a,,b" gives three parts with an empty middle, a trailing comma adds no empty
// part, and empty text gives none.
std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ',')) out.push_back(part);
    return out;
}

// Writes the whole file in one pass, with sizes known up front. `audio` is interleaved stereo, so
// its byte count is size * 2. Success is the stream's state after every write.
bool writeWav(const std::string& path, const std::vector<short>& audio, int rate) {
    std::ofstream f(path, std::ios::binary);
    auto u32le = [&](unsigned v) {
        const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
        f.write(b, 4);
    };
    auto u16le = [&](unsigned v) {
        const char b[2] = {char(v), char(v >> 8)};
        f.write(b, 2);
    };
    // Held as unsigned, so the sizes are 32-bit, as RIFF's fields are.
    const unsigned bytes = static_cast<unsigned>(audio.size() * 2);
    f.write("RIFF", 4);
    u32le(36 + bytes);
    f.write("WAVEfmt ", 8);
    u32le(16);
    u16le(1);
    u16le(2);
    u32le(static_cast<unsigned>(rate));
    u32le(static_cast<unsigned>(rate) * 4);
    u16le(4);
    u16le(16);
    f.write("data", 4);
    u32le(bytes);
    // Each sample goes out low byte first, like the header fields.
    for (short s : audio) u16le(static_cast<unsigned short>(s));
    return static_cast<bool>(f);
}

// 16-bit stereo PCM only (what vela-record writes).
bool readWav(const std::string& path, std::vector<short>& audio, int& rate) {
    // Reads the whole file into memory before parsing it.
    std::ifstream f(path, std::ios::binary);
    std::vector<char> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    auto u32at = [&](size_t i) {
        return unsigned(u8(data[i])) | unsigned(u8(data[i + 1])) << 8 | unsigned(u8(data[i + 2])) << 16 |
               unsigned(u8(data[i + 3])) << 24;
    };
    // Anything under 12 bytes, or not starting "RIFF....WAVE", is refused.
    if (data.size() < 12 || std::memcmp(data.data(), "RIFF", 4) || std::memcmp(data.data() + 8, "WAVE", 4)) return false;
    bool format = false;
    // Walks the chunks. Each has an 8-byte id and size, and odd sizes carry one pad byte, so a
    // size of 17 moves i on by 26.
    for (size_t i = 12; i + 8 <= data.size();) {
        const unsigned size = u32at(i + 4);
        // Needs 24 bytes from the chunk start to read channels at offset 10, the rate at 12 and
        // the bits at 22.
        if (!std::memcmp(data.data() + i, "fmt ", 4) && i + 24 <= data.size()) {
            const unsigned channels = u8(data[i + 10]) | u8(data[i + 11]) << 8;
            const unsigned bits = u8(data[i + 22]) | u8(data[i + 23]) << 8;
            rate = static_cast<int>(u32at(i + 12));
            format = channels == 2 && bits == 16;
        } else if (!std::memcmp(data.data() + i, "data", 4) && format) {
            // A truncated data chunk is cut to the bytes present. n counts 16-bit samples, and a
            // trailing odd byte is dropped.
            const size_t n = std::min<size_t>(size, data.size() - i - 8) / 2;
            audio.resize(n);
            std::memcpy(audio.data(), data.data() + i + 8, n * 2);
            return true;
        }
        i += 8 + size + (size & 1);
    }
    return false;
}

// A span of positions [from, to), each position being order * 64 + row.
struct Section {
    std::string name;
    int from = 0, to = 0;
};

void printSpanHeader() {
    // Column widths match printSpan's, so the values line up under the headings.
    std::printf("  %-14s %7s %7s %7s %6s", "", "LUFS", "RMS", "peak", "corr");
    for (int b = 0; b < kTuneBands; ++b) std::printf(" %7s", bandName(b));
    std::printf("\n");
}

void printSpan(const std::string& label, const SpanMeasure& s) {
    std::printf("  %-14s %7.1f %7.1f %7.1f %6.2f", label.c_str(), s.loudness, s.rmsDb, s.peakDb, s.correlation);
    for (int b = 0; b < kTuneBands; ++b) std::printf(" %6.1f%%", 100 * s.share[b]);
    std::printf("\n");
}

// The same share through a Hann-windowed transform of the first `seconds`:
// the window hides the first milliseconds, so this reads the body of an
// attack rather than its click.
double windowedShareAbove(const XmSample& s, double rate, double seconds, double hz) {
    // The sample count is capped by the sample's length. At 48000 Hz, 0.03 s is 1440 samples.
    const size_t n = std::min(s.data.size(), static_cast<size_t>(seconds * rate));
    double total = 0, high = 0;
    // A direct O(n²) transform over bins 1 to n / 2 - 1. DC is left out, and bin k sits at k *
    // rate / n Hz.
    for (size_t k = 1; k < n / 2; ++k) {
        double re = 0, im = 0;
        for (size_t i = 0; i < n; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2 * M_PI * i / n), a = 2 * M_PI * k * i / n;
            re += w * s.data[i] * std::cos(a);
            im -= w * s.data[i] * std::sin(a);
        }
        total += re * re + im * im;
        // With n = 1440 at 48000 Hz, bins are 33.3 Hz apart, so 1 kHz begins at k = 30.
        if (k * rate / n >= hz) high += re * re + im * im;
    }
    // Zero for silence, or when n < 4 leaves no bins.
    return total > 0 ? high / total : 0;
}

// The instrument a channel plays most often in [from, to), for the tables.
std::string mainInstrument(const XmModule& m, int channel, int from, int to) {
    std::map<int, int> uses;
    // Stops at the last order. Rows past a pattern's own length are ignored, and instrument 0
    // means the cell has none.
    for (int position = from; position < to && position / 64 < static_cast<int>(m.orders.size()); ++position) {
        const XmPattern& p = m.patterns[m.orders[position / 64]];
        const u32 row = static_cast<u32>(position % 64);
        if (row < p.rows && p.cells[row * m.channels + channel].instrument)
            ++uses[p.cells[row * m.channels + channel].instrument];
    }
    int best = 0, count = 0;
    // The map runs in ascending order and the test is strict, so a tie goes to the lower
    // instrument number.
    for (auto [i, n] : uses)
        if (n > count) best = i, count = n;
    // Instrument numbers are 1-based into m.instruments, and 0 gives an empty name.
    return best ? m.instruments[best - 1].name : "";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage(stderr);
    std::string path, wavDir, mixPath;
    std::vector<int> starts;
    std::vector<std::string> names, lineInstruments;
    bool channels = false, orders = false;
    int barFrom = -1, barTo = -1, barRows = 32, lead = 0;
    double mixOffset = 0;
    int rate = 48000;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that takes a value matches only when another argument follows. Otherwise its
        // leading '-' sends it to the usage branch.
        const bool value = i + 1 < argc;
        if (a == "-h" || a == "--help") return usage(stdout);
        if (a == "--sections" && value) {
            // atoi reads non-numbers as 0.
            for (const std::string& s : splitList(argv[++i])) starts.push_back(std::atoi(s.c_str()));
        } else if (a == "--names" && value) {
            names = splitList(argv[++i]);
        } else if (a == "--channels") {
            channels = true;
        } else if (a == "--orders") {
            orders = true;
        } else if (a == "--bars" && value) {
            const std::vector<std::string> range = splitList(argv[++i]);
            if (range.size() != 2) return usage(stderr);
            barFrom = std::atoi(range[0].c_str());
            barTo = std::atoi(range[1].c_str());
        } else if (a == "--bar" && value) {
            // At least 1, so the bar loop always advances.
            barRows = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--wav" && value) {
            wavDir = argv[++i];
        } else if (a == "--mix" && value) {
            mixPath = argv[++i];
        } else if (a == "--rate" && value) {
            rate = std::atoi(argv[++i]);
            if (rate < 8000 || rate > 192000) return usage(stderr);
        } else if (a == "--mix-offset" && value) {
            mixOffset = std::atof(argv[++i]);
        } else if (a == "--lead" && value) {
            lead = std::atoi(argv[++i]);
        } else if (a == "--lines" && value) {
            lineInstruments = splitList(argv[++i]);
        } else if (path.empty() && a[0] != '-') {
            path = a;
        } else {
            return usage(stderr);
        }
    }
    if (path.empty()) return usage(stderr);

    XmModule m;
    std::vector<u8> bytes;
    std::string error;
    // Anything not ending in ".txt" is refused with status 2.
    const bool text = path.size() > 4 && path.compare(path.size() - 4, 4, ".txt") == 0;
    if (!text) {
        std::fprintf(stderr, "vela-tune: give the tune's text (TUNE.txt): the patterns are read from it\n");
        return 2;
    }
    // The text is compiled to a module and serialised to XM bytes, and both players render those
    // same bytes.
    if (!compileMusicFile(path, m, error) || !writeXm(m, bytes, error)) {
        std::fprintf(stderr, "vela-tune: %s\n", error.c_str());
        return 1;
    }
    const std::string name = m.name;
    // Positions assume 64 rows per order.
    const int songEnd = static_cast<int>(m.orders.size()) * 64;
    if (starts.empty())
        for (int o = 0; o < static_cast<int>(m.orders.size()); ++o) starts.push_back(o * 64);
    std::sort(starts.begin(), starts.end());
    std::vector<Section> sections;
    for (size_t i = 0; i < starts.size(); ++i) {
        Section s;
        s.from = starts[i];
        // A section runs to the next start, or to the song's end. Duplicate starts and starts past
        // the end give empty spans, which are dropped, but each still uses up its name. Names pair
        // with the starts in sorted order.
        s.to = i + 1 < starts.size() ? starts[i + 1] : songEnd;
        s.name = i < names.size() ? names[i] : std::to_string(s.from);
        if (s.from < s.to) sections.push_back(s);
    }

    RenderOptions xmpOptions;
    xmpOptions.rate = rate;
    // The libxmp audio is kept only when WAVs will be written. The libopenmpt render never keeps
    // it.
    xmpOptions.keepAudio = !wavDir.empty();
    const TuneRender xmp = renderTune(bytes, xmpOptions);
    RenderOptions mptOptions;
    mptOptions.player = TunePlayer::libopenmpt;
    mptOptions.rate = rate;
    const TuneRender mpt = renderTune(bytes, mptOptions);
    for (const TuneRender* r : {&xmp, &mpt})
        if (!r->error.empty()) {
            std::fprintf(stderr, "vela-tune: %s\n", r->error.c_str());
            return 1;
        }
    const double seconds = xmp.frames / static_cast<double>(rate);
    std::printf("%s: %zu orders, %.1f s before it %s (libxmp, %d Hz)\n", name.c_str(), m.orders.size(), seconds,
                xmp.loopOrder >= 0 ? ("loops to order " + std::to_string(xmp.loopOrder)).c_str() : "ends", rate);
    // The loop's length runs from the first row of the loop order to the end of the render.
    if (xmp.loopOrder > 0 && xmp.played(xmp.loopOrder * 64))
        std::printf("  the loop: %.1f s (orders %d to %zu)\n", seconds - xmp.rows[xmp.loopOrder * 64].start / static_cast<double>(rate),
                    xmp.loopOrder, m.orders.size() - 1);

    for (const TuneRender* r : {&xmp, &mpt}) {
        std::printf("\nsections, %s at %d Hz (LUFS ungated; bands: share of the power)\n", playerName(r->player), rate);
        printSpanHeader();
        for (const Section& s : sections) printSpan(s.name, measureSpan(*r, s.from, s.to));
        printSpan("whole", measureSpan(*r, 0, songEnd));
    }
    // Where the two players start each row.
    double worst = 0;
    // Stays -1 if no row is played by both players.
    int worstAt = -1;
    for (int p = 0; p < songEnd; ++p)
        if (xmp.played(p) && mpt.played(p)) {
            // Sample counts become milliseconds, so 48 samples at 48000 Hz is 1 ms.
            const double ms = std::fabs(xmp.rows[p].start - mpt.rows[p].start) * 1000.0 / rate;
            if (ms > worst) worst = ms, worstAt = p;
        }
    std::printf("\nrows: libxmp and libopenmpt start every row within %.2f ms of each other (widest at %d)\n", worst,
                worstAt);
    std::printf("peaks: libxmp %.2f dBFS, libopenmpt %.2f dBFS\n", toDbfs(xmp.peak), toDbfs(mpt.peak));

    if (orders) {
        std::printf("\norders: LUFS libxmp / libopenmpt\n");
        // Each order is measured as one 64-row span.
        for (int o = 0; o < static_cast<int>(m.orders.size()); ++o)
            std::printf("  %2d %-4d %6.1f %6.1f\n", o, o * 64, measureSpan(xmp, o * 64, o * 64 + 64).loudness,
                        measureSpan(mpt, o * 64, o * 64 + 64).loudness);
    }
    if (barFrom >= 0) {
        std::printf("\nbars of %d rows: LUFS, peak (libxmp)\n", barRows);
        // The last bar is cut at barTo. From 0 to 80 with 32 rows this prints 0-31, 32-63 and
        // 64-79.
        for (int p = barFrom; p < barTo; p += barRows) {
            const SpanMeasure s = measureSpan(xmp, p, std::min(barTo, p + barRows));
            std::printf("  %4d-%-4d %6.1f %6.1f\n", p, std::min(barTo, p + barRows) - 1, s.loudness, s.peakDb);
        }
    }

    std::printf("\ninstruments: attack (share above 1 kHz in the first 30 ms: filtered, and through a Hann window)\n"
                "and the whole sample's 2-5 kHz share\n");
    for (const XmInstrument& ins : m.instruments) {
        // The three figures are the ones the heading above names, all read at kSynthRate.
        const double attack = sampleShare(ins.sample, kSynthRate, 0.03, 1000, 0);
        const double body = windowedShareAbove(ins.sample, kSynthRate, 0.03, 1000);
        const double band = sampleShare(ins.sample, kSynthRate, 0, 2000, 5000);
        const double seconds = ins.sample.data.size() / kSynthRate;
        std::printf("  %-8s volume %2d  %s %5.2f s  attack >1k %5.1f%% (Hann %5.1f%%)  2-5k %5.1f%%\n",
                    ins.name.c_str(), ins.sample.volume, ins.sample.loopType != XmLoop::none ? "looped " : "one-shot",
                    seconds, 100 * attack, 100 * body, 100 * band);
    }

    std::printf("\npatterns\n");
    // Checked against the sorted starts, not the filtered sections.
    const std::vector<SoundingNote> sounding = notesLeftSounding(m, starts);
    if (sounding.empty()) std::printf("  no note sounds on past its section\n");
    for (const SoundingNote& s : sounding)
        std::printf("  channel %d: %s note %d struck at %d still sounds at %d, where the channel has nothing to play\n",
                    s.channel + 1, s.instrument.c_str(), s.note, s.position, s.boundary);
    if (lead > 0) {
        // --lead counts from 1, and the call takes a 0-based channel.
        const RepeatedLine line = mostRepeatedLine(m, lead - 1);
        std::printf("  channel %d: its most repeated line is played %d times (first at order %d)\n", lead, line.times,
                    line.firstOrder);
    }
    if (!lineInstruments.empty())
        std::printf("  distinct lines of %zu instruments: %d\n", lineInstruments.size(), distinctLines(m, lineInstruments));

    std::vector<TuneRender> solo;
    if (channels) {
        // One full render per channel, with every other channel muted.
        for (u32 c = 0; c < m.channels; ++c) {
            RenderOptions o;
            o.rate = rate;
            o.keepAudio = !wavDir.empty();
            for (u32 other = 0; other < m.channels; ++other)
                if (other != c) o.muted.push_back(static_cast<int>(other));
            solo.push_back(renderTune(bytes, o));
        }
        std::printf("\nchannels alone (libxmp, %d Hz): share of the section's power, LUFS, RMS, peak, placing (R-L dB),\n"
                    "their own 200-500 / 2-5k / >5k shares, and their part of the mix's 200-500 and >5k\n",
                    rate);
        for (const Section& s : sections) {
            std::printf("  %s\n", s.name.c_str());
            std::vector<SpanMeasure> spans;
            // Totals over all solos. The band totals weight each solo's band share by its power,
            // giving absolute band power.
            double power = 0, low = 0, high = 0;
            for (const TuneRender& r : solo) {
                spans.push_back(measureSpan(r, s.from, s.to));
                power += spans.back().power;
                low += spans.back().power * spans.back().share[hz200to500];
                high += spans.back().power * spans.back().share[above5k];
            }
            for (u32 c = 0; c < m.channels; ++c) {
                const SpanMeasure& x = spans[c];
                // Channels silent in this section are skipped.
                if (x.power <= 0) continue;
                double l = 0, r = 0;
                // Placing sums the per-row left and right values and prints 10 log10(r / l), so r
                // = 2l gives +3.0 dB, leaning right. It is 0 when either side is zero.
                for (int p = s.from; p < s.to && p < static_cast<int>(solo[c].rows.size()); ++p)
                    l += solo[c].rows[p].left, r += solo[c].rows[p].right;
                // Percentages are relative to the sum of the solos, not to the full mix.
                std::printf("    %2u %-8s %5.1f%% %6.1f %6.1f %6.1f %+5.1f  %5.1f%% %5.1f%% %5.1f%%  %5.1f%% %5.1f%%\n", c + 1,
                            mainInstrument(m, static_cast<int>(c), s.from, s.to).c_str(), 100 * x.power / power,
                            x.loudness, x.rmsDb, x.peakDb, l > 0 && r > 0 ? 10 * std::log10(r / l) : 0.0,
                            100 * x.share[hz200to500], 100 * x.share[khz2to5], 100 * x.share[above5k],
                            low > 0 ? 100 * x.power * x.share[hz200to500] / low : 0.0,
                            high > 0 ? 100 * x.power * x.share[above5k] / high : 0.0);
            }
        }
    }

    if (!wavDir.empty()) {
        std::error_code made;
        // Failures land in `made`. An existing directory is not an error.
        std::filesystem::create_directories(wavDir, made);
        bool ok = !made && writeWav(wavDir + "/" + name + ".wav", xmp.audio, rate);
        for (size_t c = 0; c < solo.size(); ++c) {
            char file[32];
            // Channel 3 gives "-ch03.wav".
            std::snprintf(file, sizeof file, "-ch%02zu.wav", c + 1);
            // `&& ok` comes last, so every solo file is still attempted after a failure.
            ok = writeWav(wavDir + "/" + name + file, solo[c].audio, rate) && ok;
        }
        if (!ok) {
            std::fprintf(stderr, "vela-tune: cannot write into %s\n", wavDir.c_str());
            return 1;
        }
    }

    if (!mixPath.empty()) {
        std::vector<short> audio;
        // This is the recording's own rate, read from the file, and it shadows the render rate
        // inside this block.
        int rate = 0;
        if (!readWav(mixPath, audio, rate)) {
            std::fprintf(stderr, "vela-tune: %s is not a 16-bit stereo WAV file\n", mixPath.c_str());
            return 1;
        }
        // The rows of the recording are the rows of a render at its rate, moved by the offset.
        RenderOptions o;
        o.rate = rate;
        // A render at the recording's rate supplies where each row starts in samples.
        const TuneRender reference = renderTune(bytes, o);
        std::vector<long> rowStart(reference.rows.size(), -1);
        for (size_t p = 0; p < reference.rows.size(); ++p)
            if (reference.rows[p].start >= 0) rowStart[p] = reference.rows[p].start + std::lround(mixOffset * rate);
        const TuneRender mix = measureAudio(audio, rate, rowStart);
        std::printf("\nthe show's mix (%s, %d Hz, the tune starting %.2f s into it)\n", mixPath.c_str(), rate, mixOffset);
        printSpanHeader();
        for (const Section& s : sections) printSpan(s.name, measureSpan(mix, s.from, s.to));
        printSpan("whole", measureSpan(mix, 0, songEnd));
    }
    return 0;
}
