// Measuring the show's tunes as a listener hears them: a module rendered
// offline by libxmp or libopenmpt (whole, or with channels muted), and what
// each row of it holds (its time, its power in the frequency bands that
// matter, its approximate loudness, its peak), summed over any span of rows.
// Also the checks read from the patterns themselves: a note left sounding
// past its section, a line repeated note for note, the distinct lines of a
// set of instruments. Nothing here writes or prints; vela-tune and the tune
// tests use it.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "content/xm_writer.h"

namespace vela {

enum class TunePlayer { libxmp, libopenmpt };

const char* playerName(TunePlayer player);

// Frequency bands whose share of the power is reported (from FFT blocks).
enum TuneBand : int { below40, hz200to500, above1k, above2k, khz2to5, above4k, above5k, kTuneBands };
const char* bandName(int band);

// What one row of a render holds. Positions are order * 64 + row.
struct RowMeasure {
    long start = -1;  // first frame
    long frames = 0;
    double left = 0, right = 0, cross = 0;  // sums of squares and of left * right
    double weighted = 0;                     // K-weighted sum of squares of both sides
    double total = 0;                        // spectral power of the blocks credited to the row
    std::array<double, kTuneBands> band{};
    int peak = 0;  // largest sample, either side
};

struct TuneRender {
    std::string error;  // "" when the module played
    TunePlayer player = TunePlayer::libxmp;
    int rate = 48000;
    std::vector<RowMeasure> rows;  // by position, first pass up to the loop or the end
    int loopOrder = -1;            // the order the song went back to, -1 when it ended
    int maxOrder = -1;
    long frames = 0;
    int peak = 0;
    std::vector<short> audio;  // interleaved stereo, when asked for

    bool played(int position) const {
        return position >= 0 && position < static_cast<int>(rows.size()) && rows[position].start >= 0;
    }
};

struct RenderOptions {
    TunePlayer player = TunePlayer::libxmp;
    int rate = 48000;
    std::vector<int> muted;  // channels from 0
    int fromOrder = 0;
    int untilPosition = -1;  // stop when this position starts; -1: the loop or the end
    bool keepAudio = false;
    double maxSeconds = 600;  // a song that never loops stops here
};

TuneRender renderTune(const std::vector<u8>& xm, const RenderOptions& options);

// Frames of interleaved stereo measured row by row, for recordings made
// elsewhere (the show's own mix): `rowStart` gives the first frame of each
// position (-1 for positions never played).
TuneRender measureAudio(const std::vector<short>& audio, int rate, const std::vector<long>& rowStart);

// The sums of rows [from, to).
struct SpanMeasure {
    long frames = 0;
    double loudness = -100;  // LUFS, ungated (K-weighted mean square of both sides)
    double rmsDb = -100;     // dBFS of the RMS of both sides
    double peakDb = -100;    // dBFS
    double correlation = 1;  // of left and right
    double share[kTuneBands] = {};  // of the spectral power, 0..1
    double power = 0;               // mean square of both sides (full scale 1)
};

SpanMeasure measureSpan(const TuneRender& r, int from, int to);

double toDbfs(double sample);  // 32768 = 0 dB

// ------------------------------------------------------------ from the patterns

struct SoundingNote {
    int channel = 0;  // from 0
    int position = 0; // where it was struck
    int boundary = 0; // the section start it sounds past
    int note = 0;
    std::string instrument;
};

// Notes still sounding at a section start on a channel that has nothing to
// play in the section that begins there: a looped sample never keyed off,
// or a one-shot longer than a bar beyond the start. `starts` are the
// positions where sections begin, rising; the song's end closes the last.
std::vector<SoundingNote> notesLeftSounding(const XmModule& m, const std::vector<int>& starts);

// How often the most repeated line of a channel (a pattern's notes, as
// intervals from its first note, and their rows) is played in the order list.
struct RepeatedLine {
    int times = 0;
    int firstOrder = -1;
};
RepeatedLine mostRepeatedLine(const XmModule& m, int channel);

// Distinct lines of the named instruments: per pattern in the order list and
// per channel, the rows and instruments of their notes (loudness aside).
int distinctLines(const XmModule& m, const std::vector<std::string>& instruments);

// Energy share of a sample's first `seconds` (all of it for 0) that lies
// between `low` and `high` Hz (0: no limit), played at `rate` frames a
// second; measured through fourth-order Butterworth filters, which do not
// smear a cut-off attack across the spectrum as a short transform would.
double sampleShare(const XmSample& s, double rate, double seconds, double low, double high);

}  // namespace vela
