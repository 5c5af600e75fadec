// The files vela-record writes: a Y4M video, a WAV sound file, and the
// contact sheet's labelled thumbnails. Every byte follows from the pictures
// and samples given (integer arithmetic only), so a run repeats exactly.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/video_card.h"
#include "std/_def.h"

namespace vela {

// YUV4MPEG2: BT.601 studio range, 4:2:0 (chroma averaged over 2 x 2,
// centred) or 4:4:4. The frame rate is rateMilli / 1000; the pixel aspect
// makes the picture 4:3.
class Y4mWriter {
public:
    ~Y4mWriter() { close(); }
    bool open(const std::string& path, u32 width, u32 height, u32 rateMilli, bool full444);
    // False on a write error or a picture of another size.
    bool write(const Picture& picture);
    bool close();
    u64 frames() const { return frames_; }

private:
    std::FILE* file_ = nullptr;
    u32 width_ = 0, height_ = 0;
    bool full444_ = false;
    bool failed_ = false;
    u64 frames_ = 0;
    std::vector<u8> planes_;
    std::vector<i16> fullU_, fullV_;
};

// RIFF WAVE, 16-bit stereo at kSoundRate; the sizes are filled in on close.
class WavWriter {
public:
    ~WavWriter() { close(); }
    bool open(const std::string& path);
    void write(const i16* samples, u32 frames);
    // Silence up to `frames` in all.
    void padTo(u64 frames);
    bool close();
    u64 frames() const { return frames_; }

private:
    std::FILE* file_ = nullptr;
    bool failed_ = false;
    u64 frames_ = 0;
    std::vector<u8> bytes_;
};

// The contact sheet: thumbnails of 160 x 120 with a line of text under each,
// four to a row.
class ContactSheet {
public:
    void add(const Picture& picture, const std::string& label);
    bool empty() const { return count_ == 0; }
    bool save(const std::string& path) const;

private:
    Picture sheet_;
    u32 count_ = 0;
};

// Text in the sheet's 5 x 7 font: digits, '.', ':' and the letters of the
// labels ("pos", "scene", "end"); other characters are left blank. One
// pixel between letters.
void drawText(Picture& picture, u32 x, u32 y, const std::string& text, u32 colour);

}  // namespace vela
