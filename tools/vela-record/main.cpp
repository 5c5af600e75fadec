// vela-record: plays the show on the simulated clock and writes what the
// screen shows, frame by frame (PNG files or one Y4M video), and the music
// (WAV), the same bytes on every run; --mp4 hands both to ffmpeg; --sheet
// makes a contact sheet of the show.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "media.h"
#include "platform/host.h"
#include "platform/trace.h"
#include "show_on_clock.h"

// The process environment handed on to ffmpeg by posix_spawn.
extern char** environ;

namespace {

using namespace vela;
namespace fs = std::filesystem;
using WallClock = std::chrono::steady_clock;

// Printed to stdout for --help.
void usage(std::FILE* out) {
    std::fputs(
        "usage: vela-record [options] OUTPUT...   (in the folder that holds vela.pak)\n"
        "\n"
        "Plays the show on the simulated clock, as fast as the machine allows, and\n"
        "writes what the screen shows. The same options give the same bytes on every run.\n"
        "\n"
        "outputs (at least one):\n"
        "  --png DIR           every frame as DIR/frame_NNNNNN.png (from 1)\n"
        "  --y4m FILE          every frame in one YUV4MPEG2 video (4:2:0)\n"
        "  --wav FILE          the sound: 16-bit stereo, 44100 Hz\n"
        "  --mp4 FILE          video and sound through ffmpeg (960 x 720, H.264, AAC)\n"
        "  --sheet FILE.png    a contact sheet: a frame every --sheet-every seconds,\n"
        "                      labelled with its time, music position and scene\n"
        "  --pick LIST         with --png: only the frames at these music positions and\n"
        "                      end-part times, e.g. \"128,500,end:8\", as DIR/pos_0128.png\n"
        "                      and DIR/end_8.png\n"
        "\n"
        "options:\n"
        "  --sheet-every N     seconds between the sheet's frames (default 10)\n"
        "  --from ORDER        start the first tune at this order\n"
        "  --end-seconds N     how long the end part runs before Esc (default 10)\n"
        "  --fps N             frames (retraces) a second (default: the mode's refresh\n"
        "                      rate, 70 for the 320 x 240 modes)\n"
        "  --adapter NAME      card profile (default vbe2)\n"
        "  --tc                the true-colour screen preference of vela_tc\n"
        "  --quiet             no progress line\n"
        "  -h, --help          this text\n",
        out);
}

// One frame asked for with --pick: either a music position before the end part or a time into the
// end part.
struct Pick {
    bool endPart = false;
    // Due at the first frame at or past this position; positions are not checked once the end part
    // has begun.
    i32 position = 0;     // the first frame at or past it
    double seconds = 0;   // into the end part
    std::string name;     // file name
    // Set once its PNG is written; a pick still not done after the run makes the tool fail.
    bool done = false;
};

// Accepts a number only if the whole text is one; empty text, trailing characters, inf and nan
// fail.
bool parseNumber(const std::string& text, double& value) {
    char* rest = nullptr;
    value = std::strtod(text.c_str(), &rest);
    return !text.empty() && !*rest && std::isfinite(value);
}

bool parsePicks(const std::string& list, std::vector<Pick>& picks) {
    size_t at = 0;
    // Using <= also parses the item after a trailing comma, so "128," gives an empty item and
    // fails, and so does an empty list.
    while (at <= list.size()) {
        size_t end = list.find(',', at);
        if (end == std::string::npos) end = list.size();
        const std::string item = list.substr(at, end - at);
        at = end + 1;
        Pick p;
        double value = 0;
        // The end-part file name keeps the text as typed, e.g. "end:8" gives end_8.png and
        // "end:8.0" gives end_8.0.png.
        if (item.rfind("end:", 0) == 0) {
            if (!parseNumber(item.substr(4), value) || value < 0) return false;
            p.endPart = true;
            p.seconds = value;
            p.name = "end_" + item.substr(4) + ".png";
        } else {
            // Positions are whole numbers from 0 to 99999, e.g. 128 gives pos_0128.png.
            if (!parseNumber(item, value) || value < 0 || value > 99999 || value != std::floor(value)) return false;
            p.position = static_cast<i32>(value);
            char name[32];
            std::snprintf(name, sizeof name, "pos_%04d.png", p.position);
            p.name = name;
        }
        picks.push_back(p);
    }
    return !picks.empty();
}

std::string findProgram(const char* name) {
    const char* path = std::getenv("PATH");
    // Without PATH a fixed list of usual folders is searched.
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t at = 0;
    while (at <= dirs.size()) {
        size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        // An empty PATH entry stands for the current folder, e.g. "::" tries ./ffmpeg.
        const std::string candidate = (end > at ? dirs.substr(at, end - at) : ".") + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        at = end + 1;
    }
    return "";
}

// args[0] must be a full path, because posix_spawn does not search PATH; findProgram supplies one.
int runProgram(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Failure to start or to wait gives 127, as shells report a program that cannot be run.
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return 127;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return 127;
    // Death by a signal gives 128 plus the signal number, as shells report it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// E.g. 75.3 s gives "1:15.3" and 65 s gives "1:05.0"; the seconds are padded to four characters.
std::string clockText(double seconds) {
    char text[32];
    const int minutes = static_cast<int>(seconds / 60);
    std::snprintf(text, sizeof text, "%d:%04.1f", minutes, seconds - 60.0 * minutes);
    return text;
}

// Everything being written; finished once, also when the show ends the
// program itself (Esc on the terminal, a fatal error).
struct Recording {
    // An empty path means that output was not asked for.
    std::string pngDir, y4mPath, wavPath, sheetPath;
    std::vector<Pick> picks;
    // For --mp4 these write to the scratch folder when no own path was given.
    Y4mWriter y4m;
    WavWriter wav;
    ContactSheet sheet;
    // Set only for the scratch video meant for ffmpeg.
    bool y4m444 = false;
    double sheetEvery = 10;
    // Taken from the clock at the first picture; 0 means no picture was recorded, and padding is
    // then skipped.
    u32 rateMilli = 0;  // of the pictures, known at the first one
    // Counts retraces recorded since the show's first frame; the PNG frame numbers come from it.
    u64 pictures = 0;
    // Index of the next sheet slot, so the next sheet frame is due at nextSheet * sheetEvery
    // seconds of video.
    u32 nextSheet = 0;
    bool failed = false;
    bool finished = false;

    // Only the first failure is printed; the run goes on, and finish reports failure.
    void fail(const std::string& what) {
        if (!failed) std::fprintf(stderr, "\nvela-record: %s\n", what.c_str());
        failed = true;
    }

    // Safe to call twice: main calls it, and so does the atexit handler when the program ends some
    // other way; the second call only returns the result.
    bool finish() {
        if (finished) return !failed;
        finished = true;
        if (!wavPath.empty()) {
            // The last picture stays on the screen for a whole period too.
            if (rateMilli) wav.padTo(pictures * u64{kSoundRate} * 1000 / rateMilli);
            if (!wav.close()) fail("cannot write " + wavPath);
        }
        if (!y4mPath.empty() && !y4m.close()) fail("cannot write " + y4mPath);
        if (!sheetPath.empty() && !sheet.save(sheetPath)) fail("cannot write " + sheetPath);
        return !failed;
    }
};

// Global so that finishAtExit can reach it.
Recording recording;
void finishAtExit() { recording.finish(); }

}  // namespace

int main(int argc, char** argv) {
    ClockRunOptions options;
    std::string mp4Path, pickList;
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        double number = 0;
        if (a == "-h" || a == "--help") {
            usage(stdout);
            return 0;
        } else if (a == "--quiet") {
            quiet = true;
        } else if (a == "--tc") {
            options.trueColour = true;
        } else if (a == "--png" && hasValue) {
            recording.pngDir = argv[++i];
        } else if (a == "--y4m" && hasValue) {
            recording.y4mPath = argv[++i];
        } else if (a == "--wav" && hasValue) {
            recording.wavPath = argv[++i];
        } else if (a == "--mp4" && hasValue) {
            mp4Path = argv[++i];
        } else if (a == "--sheet" && hasValue) {
            recording.sheetPath = argv[++i];
        } else if (a == "--pick" && hasValue) {
            pickList = argv[++i];
        } else if (a == "--adapter" && hasValue) {
            options.adapter = argv[++i];
        } else if (a == "--sheet-every" && hasValue && parseNumber(argv[++i], number) && number >= 0.1) {
            recording.sheetEvery = number;
        } else if (a == "--from" && hasValue && parseNumber(argv[++i], number) && number >= 0 &&
                   number == std::floor(number)) {
            // Only whole, non-negative orders are accepted; clamping at 1000 leaves anything above
            // 255 for checkClockRunOptions to report.
            options.fromOrder = static_cast<u32>(std::min(number, 1000.0));
        } else if (a == "--end-seconds" && hasValue && parseNumber(argv[++i], number)) {
            options.endSeconds = number;
        } else if (a == "--fps" && hasValue && parseNumber(argv[++i], number) && number > 0) {
            // Hertz to millihertz, e.g. 59.94 gives 59940; anything above 1000 Hz then fails the
            // check.
            options.retraceRate = static_cast<u32>(std::lround(std::min(number, 1e6) * 1000.0));
        } else {
            std::fprintf(stderr, "vela-record: cannot use \"%s\" here (see vela-record --help)\n", a.c_str());
            return 2;
        }
    }
    std::string problem = checkClockRunOptions(options);
    if (problem.empty() && recording.pngDir.empty() && recording.y4mPath.empty() && recording.wavPath.empty() &&
        mp4Path.empty() && recording.sheetPath.empty())
        problem = "nothing to write: give --png, --y4m, --wav, --mp4 or --sheet";
    // A pick list needs a PNG folder; parsePicks runs only when one was given.
    if (problem.empty() && !pickList.empty() && (recording.pngDir.empty() || !parsePicks(pickList, recording.picks)))
        problem = recording.pngDir.empty() ? "--pick needs --png DIR"
                                           : "--pick: music positions and end:SECONDS, separated by commas";
    std::string ffmpeg, scratch;
    if (problem.empty() && !mp4Path.empty()) {
        // Searched before any work, so a missing ffmpeg stops the tool before the show runs.
        ffmpeg = findProgram("ffmpeg");
        if (ffmpeg.empty())
            problem = "--mp4 needs ffmpeg, which is not installed (on Debian: apt-get install ffmpeg); "
                      "--y4m and --wav write the same video and sound without it";
    }
    if (!problem.empty()) {
        std::fprintf(stderr, "vela-record: %s\n", problem.c_str());
        return 2;
    }
    if (!mp4Path.empty()) {
        // The video and sound for ffmpeg go to a scratch folder unless asked for.
        std::string pattern = (fs::temp_directory_path() / "vela-record-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in the string itself, so pattern then holds the folder's
        // real name.
        if (!mkdtemp(pattern.data())) {
            std::fprintf(stderr, "vela-record: cannot make a scratch folder in %s\n",
                         fs::temp_directory_path().c_str());
            return 1;
        }
        scratch = pattern;
        // A --y4m or --wav path given by the user is reused as ffmpeg's input and is kept
        // afterwards.
        if (recording.y4mPath.empty()) {
            recording.y4mPath = scratch + "/video.y4m";
            recording.y4m444 = true;  // ffmpeg scales it up before it thins the colour
        }
        if (recording.wavPath.empty()) recording.wavPath = scratch + "/sound.wav";
    }
    if (!recording.pngDir.empty()) {
        std::error_code error;
        fs::create_directories(recording.pngDir, error);
        if (error) {
            std::fprintf(stderr, "vela-record: cannot make %s: %s\n", recording.pngDir.c_str(), error.message().c_str());
            return 1;
        }
    }
    // The WAV file is opened before the show, because the sound sink writes into it from the first
    // picture on.
    if (!recording.wavPath.empty() && !recording.wav.open(recording.wavPath)) {
        std::fprintf(stderr, "vela-record: cannot write %s\n", recording.wavPath.c_str());
        return 1;
    }
    // Registered only after the outputs are set up, so an exit from inside the show still closes
    // and saves them.
    std::atexit(finishAtExit);

    // No progress line when stderr is not a terminal, so redirected logs hold no carriage-return
    // lines.
    const bool progress = !quiet && isatty(STDERR_FILENO);
    const double expected = expectedShowSeconds(options);
    // E.g. 310.94 s at the default 70 Hz gives about 21766 frames; an estimate of 0 leaves the
    // line without its "of about" part.
    const u64 expectedFrames =
        static_cast<u64>(std::llround(expected * (options.retraceRate ? options.retraceRate / 1000.0 : 70.0)));
    const auto wallStart = WallClock::now();
    auto lastProgress = wallStart;
    auto showProgress = [&](bool last) {
        const auto now = WallClock::now();
        // Redrawn at most every 250 ms; the last call always draws.
        if (!progress || (!last && now - lastProgress < std::chrono::milliseconds(250))) return;
        lastProgress = now;
        const double wall = std::chrono::duration<double>(now - wallStart).count();
        const unsigned long long done = recording.pictures;
        if (expectedFrames && !last)
            std::fprintf(stderr, "\rvela-record: frame %llu of about %llu, %.0f frames a second   ", done,
                         static_cast<unsigned long long>(expectedFrames), wall > 0 ? done / wall : 0.0);
        else
            std::fprintf(stderr, "\rvela-record: frame %llu, %.0f frames a second   ", done,
                         wall > 0 ? done / wall : 0.0);
        std::fflush(stderr);
    };

    // With picks, PNGs come from the frame hook instead, so retraces need no picture unless a Y4M
    // video is written.
    const bool wantPictures = (!recording.pngDir.empty() && recording.picks.empty()) || !recording.y4mPath.empty();
    SimulatedClock clock(options.retraceRate);
    // The sink captures nothing and reaches the global recording directly.
    clock.setSoundSink([](const i16* samples, u32 frames) {
        // Sound before the first picture is not part of the video.
        if (recording.pictures > 0) recording.wav.write(samples, frames);
    });
    ClockRunHooks hooks;
    // The video starts with the show's first frame on the screen: the
    // retraces of the mode change and of the first frame's own wait show
    // nothing yet (and, on VGA cards, pictures of a mode still being set).
    bool started = false;
    double firstFrame = 0;  // clock seconds
    hooks.retrace = [&](VideoCard& card, const SimulatedClock& c) {
        Recording& r = recording;
        // Retraces before the show's first frame are dropped, so the video starts with that frame.
        if (!started) return;
        // The count goes up before the pictures are written, so the first picture is number 1.
        if (r.pictures++ == 0) {
            // The clock's retrace rate for the card's refresh rate, which the WAV padding and the
            // summary use.
            r.rateMilli = c.retraceRate(card.refreshRate());
        }
        if (wantPictures) {
            const Picture picture = card.picture();
            if (!r.y4mPath.empty()) {
                // The video is opened at its first picture, since the picture's size is only known
                // then.
                if (r.pictures == 1 && !r.y4m.open(r.y4mPath, picture.width, picture.height, r.rateMilli, r.y4m444))
                    r.fail("cannot write " + r.y4mPath);
                if (!r.y4m.write(picture)) r.fail("cannot write " + r.y4mPath);
            }
            if (!r.pngDir.empty() && r.picks.empty()) {
                char name[32];
                std::snprintf(name, sizeof name, "/frame_%06llu.png", static_cast<unsigned long long>(r.pictures));
                if (!writePicturePng(r.pngDir + name, picture)) r.fail("cannot write " + r.pngDir + name);
            }
        }
        showProgress(false);
    };
    bool inEndPart = false;
    double endStart = 0;
    hooks.frame = [&](VideoCard& card, const ShownFrame& f) {
        Recording& r = recording;
        // The first frame starts the recording: retraces from here on are recorded, and video time
        // is counted from this frame.
        if (!started) {
            started = true;
            firstFrame = f.seconds;
        }
        // Fade frames after Esc give no sheet frames and no picks, but their retraces are still
        // recorded.
        if (f.volume >= 0) return;  // the fade after Esc
        if (f.scene == kTraceEndPart && !inEndPart) {
            inEndPart = true;
            endStart = f.seconds;
        }
        // Its time in the video, which starts with the first frame.
        const double at = f.seconds - firstFrame;
        // The 1e-9 margin keeps a frame that lands on the slot time by floating-point rounding
        // from missing it, e.g. 9.9999999999 against a 10 s slot.
        if (!r.sheetPath.empty() && at + 1e-9 >= r.nextSheet * r.sheetEvery) {
            while (at + 1e-9 >= r.nextSheet * r.sheetEvery) ++r.nextSheet;
            r.sheet.add(card.picture(),
                        clockText(at) + " pos " + std::to_string(f.position) + (f.scene == kTraceEndPart ? " end" : " scene " + sceneName(f.scene)));
        }
        for (Pick& p : r.picks) {
            if (p.done) continue;
            // End-part picks count from the end part's first frame; position picks fire only
            // before the end part.
            const bool due = p.endPart ? inEndPart && f.seconds - endStart + 1e-9 >= p.seconds
                                       : !inEndPart && f.position >= p.position;
            if (!due) continue;
            p.done = true;
            if (!writePicturePng(r.pngDir + "/" + p.name, card.picture())) r.fail("cannot write " + r.pngDir + "/" + p.name);
        }
    };

    // The show's console lines are not the recorder's output.
    std::fflush(stdout);
    // stdout is flushed first so that nothing buffered lands on the wrong descriptor; during the
    // run the show's lines go to stderr.
    const int console = dup(STDOUT_FILENO);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    const int status = runShowOnClock(options, clock, hooks);
    std::fflush(stdout);
    dup2(console, STDOUT_FILENO);
    close(console);

    // The final count is drawn even if the last redraw was under 250 ms ago.
    showProgress(true);
    if (progress) std::fputc('\n', stderr);
    // finish runs even when the show failed, so the files written so far are closed.
    bool ok = recording.finish() && status == 0;
    if (status != 0) std::fprintf(stderr, "vela-record: the show ended with exit code %d\n", status);
    for (const Pick& p : recording.picks)
        if (!p.done) {
            std::fprintf(stderr, "vela-record: the show never reached %s\n", p.name.c_str());
            ok = false;
        }
    const double wall = std::chrono::duration<double>(WallClock::now() - wallStart).count();
    // The seconds of show are derived from the recorded pictures, e.g. 700 pictures at 70000
    // millihertz give 10.0 s.
    std::fprintf(stderr, "vela-record: %llu frames, %.1f s of show, in %.1f s (%.0f frames a second)\n",
                 static_cast<unsigned long long>(recording.pictures),
                 recording.rateMilli ? recording.pictures * 1000.0 / recording.rateMilli : 0.0, wall,
                 wall > 0 ? recording.pictures / wall : 0.0);
    // ffmpeg runs only when everything before it succeeded; nearest-neighbour scaling to 960 x 720
    // and -shortest trim the longer of the two inputs.
    if (ok && !mp4Path.empty()) {
        const int encoded = runProgram({ffmpeg, "-y", "-v", "error", "-i", recording.y4mPath, "-i", recording.wavPath,
                                        "-vf", "scale=960:720:flags=neighbor", "-c:v", "libx264", "-pix_fmt",
                                        "yuv420p", "-crf", "18", "-c:a", "aac", "-b:a", "192k", "-shortest", mp4Path});
        if (encoded != 0) {
            std::fprintf(stderr, "vela-record: ffmpeg could not make %s (exit code %d)\n", mp4Path.c_str(), encoded);
            ok = false;
        }
    }
    // The scratch folder is removed even after a failed encode, and errors in removing it are
    // ignored.
    if (!scratch.empty()) {
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    }
    return ok ? 0 : 1;
}
