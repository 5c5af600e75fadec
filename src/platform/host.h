// The host: what shows the virtual card's picture on this machine. Chosen
// once when the virtual PC is made (VELA_HOST: "window" or "headless";
// window is the default where a real display exists), and every host
// implements the whole interface.
//
// Shared settings, read here and nowhere else:
//   VELA_CAPTURE=DIR         keep shown pictures as DIR/frame_NNNNNN.png
//   VELA_CAPTURE_FRAMES=LIST which ones: numbers and ranges ("1,30,100-120")
//                            and "/N" for every Nth; default "/60". Pictures
//                            are counted from 1 at the first retrace in a
//                            graphics mode.
//   VELA_FILTER=lines        blend the line pairs of the two-line 8-bit modes
//                            the way a CRT's glow did (window host); "none"
//                            or unset shows the lines as they are
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/video_card.h"

namespace vela {

class Host {
public:
    virtual ~Host() = default;

    // Start-up and shutdown: the card switched between text and graphics
    // (or between graphics modes); the window host opens or closes its
    // window here.
    virtual void modeChanged(VideoCard& card) = 0;
    // Per frame: a vertical retrace starts. Shows the card's finished
    // picture and returns at the next refresh of the mode, in real time.
    virtual void retrace(VideoCard& card) = 0;
    // Any time: handle pending window events (keys, resizing, closing).
    virtual void pumpEvents() {}
    virtual const char* name() const = 0;
};

// Which pictures to keep and where.
class CaptureSettings {
public:
    // From VELA_CAPTURE and VELA_CAPTURE_FRAMES; off when VELA_CAPTURE is unset.
    static CaptureSettings fromEnvironment();
    // The list syntax of VELA_CAPTURE_FRAMES; false on a malformed list.
    bool parse(const std::string& list);
    bool wanted(u64 picture) const;
    bool enabled() const { return !directory.empty(); }

    std::string directory;
    std::vector<std::pair<u64, u64>> ranges;
    u64 every = 0;
};

// What both hosts share: real-time pacing at the mode's refresh rate, the
// picture count and the capture.
class HostBase : public Host {
public:
    explicit HostBase(bool paced);
    void modeChanged(VideoCard& card) override;
    void retrace(VideoCard& card) override;

    CaptureSettings capture;
    u64 picturesShown() const { return pictures_; }

protected:
    // Whether show() looks at the picture (building it costs a pass over
    // display memory, which the headless host skips unless it captures).
    virtual bool wantsPictures() const = 0;
    // Shows a picture (the window host draws it; headless does nothing).
    virtual void show(const Picture& picture, VideoCard& card) = 0;
    // Sleeps until the next refresh of the mode (not on a simulated clock).
    void pace(double hz);

private:
    bool paced_;
    u64 pictures_ = 0;
    bool captureFailed_ = false;
    std::chrono::steady_clock::time_point next_{};
    bool clockStarted_ = false;
};

// The two-line filter: each pair of rows becomes the saturated sum of both
// (the two-line palette is made for the sum: a grey frame pixel gives a grey).
void blendLinePairs(Picture& picture);

// PNG of a picture (8-bit RGB); false if the file cannot be written.
bool writePicturePng(const std::string& path, const Picture& picture);

// The host of VELA_HOST; an unknown value or a window without a display ends
// the program with a message.
std::unique_ptr<Host> createHostFromEnvironment();
// Whether SDL can open a window on a real display (not its offscreen or
// dummy drivers); `why` says what was found.
bool realDisplayAvailable(std::string& why);

std::unique_ptr<Host> makeHeadlessHost(bool paced);
// nullptr and `error` set when no window can be opened.
std::unique_ptr<Host> makeWindowHost(std::string& error);

}  // namespace vela
