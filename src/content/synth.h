// Instrument synthesis for the show's tunes. Every instrument is made from a
// kind (kick, snare, clap, hat, crash, noise, bass, pad, lead, pluck, bell)
// and named parameters; the result is one 16-bit sample, tuned so that the
// note C-4 sounds at the pitch the instrument was built for (drums play at
// their own rate on C-4). Same kind and parameters always give the same
// frames. Samples are normalised to `gain` of full scale, so they never clip.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "content/xm_writer.h"

namespace vela {

// Frames per second of every synthesised sample: 128 frames per cycle of C-4,
// so every C of the pitched instruments has a whole number of frames per cycle
// and their loops close without a click.
inline constexpr double kSynthRate = 261.6255653005986 * 128.0;

struct SynthParam {
    std::string name;
    double value = 0;
};

// The parameters a kind accepts, with their defaults; empty when the kind is unknown.
std::vector<SynthParam> synthDefaults(const std::string& kind);

// The kinds synthesize() knows, for messages and documentation.
std::vector<std::string> synthKinds();

// Builds the sample of one instrument. Unknown kinds or parameters, and values
// outside their ranges, fail with a message.
bool synthesize(const std::string& kind, const std::map<std::string, double>& params, XmSample& out,
                std::string& error);

// Relative note and finetune that make a sample recorded at `rate` frames per
// second with its pitch at MIDI note `midi` sound right on the XM note
// midi - 11 (C-4 = MIDI 60) under the linear frequency table.
void xmTuning(double rate, double midi, i8& relativeNote, i8& finetune);

}  // namespace vela
