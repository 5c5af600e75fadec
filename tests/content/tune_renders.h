// The show's tunes rendered once per test run. The "TuneRenders" fixture
// (the tune_renders program) compiles each tune of content/music, renders
// it with libxmp and libopenmpt at 48 kHz and writes what every row holds to
// a file named after the tune and the player, keyed by the tune's source
// text; the tune tests read those files instead of rendering again in every
// test process. A test run without the fixture (the test program started by
// hand, VELA_TUNE_RENDERS unset) or with a file that does not match the
// source renders in its own process.
#pragma once

#include <string>

#include "tune_measure.h"

namespace vela {

// FNV-1a of the text: what a render file must match.
u64 tuneSourceKey(const std::string& text);

std::string renderFilePath(const std::string& folder, const std::string& tune, TunePlayer player);

// Writes and reads a render with its key; reading fails (false) on a missing
// or damaged file and on a key that differs.
bool saveTuneRender(const std::string& path, u64 key, const TuneRender& r);
bool loadTuneRender(const std::string& path, u64 key, TuneRender& r);

// Compiles the tune at `path` and renders it; "" on success, else why not.
std::string renderTuneSource(const std::string& path, TunePlayer player, TuneRender& out);

}  // namespace vela
