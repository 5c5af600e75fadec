// Start-up, the ways out of the program, Esc, and the orderly shutdown.
#include "show/driver.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "effects/blend.h"
#include "platform/keyboard.h"
#include "platform/sound_kit.h"
#include "platform/trace.h"
#include "show/assets.h"
#include "show/music.h"
#include "show/timeline.h"

namespace vela {

namespace {
constexpr u32 kEsc = 27;
constexpr u32 kBlack = 0xFF000000u;

void release_display(Show& show) {
    if (show.display) show.display->release();
    traceMode(0, 0, 0);
}
}  // namespace

void end_program(Show& show, int status, const char* line) {
    if (show.display_active) restore_display(show);
    if (line) std::fputs(line, stdout);
    std::fflush(stdout);
    // Stops whatever playback and timer service still run, at any stage.
    soundClose();
    std::exit(status);
}

void report_error(Show& show, const char* message, const char* detail) {
    const std::string line = std::string("ERROR: ") + (message ? message : "Hmm...") + " " + (detail ? detail : "") + "\n";
    end_program(show, 255, line.c_str());
}

void report_sound_error(Show& show) {
    const std::string line = std::string("MIDAS error: ") + soundErrorMessage(soundLastError()) + "\n";
    end_program(show, 255, line.c_str());
}

void set_display_mode(Show& show) {
    // Set first, so that a failure inside the mode change still restores
    // the text display.
    show.display_active = true;
    show.display->setMode(show.mode_index, 0);
    // A mode without a present routine fails here too, before any frame
    // could reach a null call.
    if (show.display->hasFlag(Basic::flagError) || !show.display->presentFunction())
        report_error(show, "Video set mode", nullptr);
    show.frame_image->createLike(*show.display);
    // The rasteriser draws into the new storage.
    show.frame_image->useAsTarget();
    // Nothing has been drawn yet: an abort before the first frame fades black.
    show.frame_image->clear(kBlack);
    show.present_frame = show.display->presentFunction();
    traceMode(show.display->screen.size.x, show.display->screen.size.y, show.display->screen.bitsPerPixel);
}

void restore_display(Show& show) {
    release_display(show);
    show.display_active = false;
}

bool check_escape(Show& show, bool end_part) {
    if (!keyWaiting()) return false;
    if (readKey() != kEsc) return false;
    if (end_part) return true;
    if (show.display_active) {
        // From the frame as it was composed last; it is not redrawn while
        // it fades.
        MemImage work;
        work.createLike(*show.frame_image);
        fade_out(show, work);
    }
    return true;
}

void fade_out(Show& show, MemImage& work) {
    for (i32 k = 63; k >= 0; --k) {
        set_music_volume(static_cast<u32>(k));
        fade_to_colour(*show.frame_image, work, 4 * k, kBlack);
        show.present_frame(*show.display, work);
        traceFrame(show.current_scene, tick_count.load(), show.music_position, k);
    }
}

void present(Show& show, MemImage& image, i32 ticks) {
    show.present_frame(*show.display, image);
    traceFrame(show.current_scene, static_cast<u32>(ticks), show.music_position);
}

void shut_down(Show& show) {
    stop_sound(show);
    restore_display(show);
    delete_scene(show);
}

int run_show(int argc, char** argv, ScreenPreference preference) {
    (void)argv;
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    // Any argument, even an empty one, asks for the sound set-up screen.
    const bool sound_setup = argc > 1;

    Show show;
    // The base library's own fatal errors (out of memory) restore the text
    // display too.
    addDisplayCleanup(&show.display);

    load_assets(show, sound_setup, preference);
    set_display_mode(show);
    if (run_timeline(show) == Ending::Aborted) end_program(show, 1, "User aborted.");
    shut_down(show);
    destroy_work_images(show);
    return 0;
}

}  // namespace vela
