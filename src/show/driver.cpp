// Start-up, the fatal error line, Esc, and the orderly shutdown.
#include "show/driver.h"

#include <cstdio>
#include <cstdlib>

#include "effects/blend.h"
#include "platform/keyboard.h"
#include "platform/sound_kit.h"
#include "platform/trace.h"
#include "show/assets.h"
#include "show/music.h"
#include "show/timeline.h"

namespace vela {

Monitor* display = nullptr;
u32 mode_index = 0;
bool display_active = false;
MemImage* frame_image = nullptr;
PresentFunction present_frame = nullptr;
void (*restore_display_hook)() = nullptr;

namespace {
constexpr u32 kEsc = 27;
constexpr u32 kBlack = 0xFF000000u;

// What the error paths do while graphics are on: back to text mode. The
// flag itself stays as it is.
void release_display() {
    if (display) display->release();
    traceMode(0, 0, 0);
}
}  // namespace

void set_display_mode() {
    display_active = true;
    display->setMode(mode_index, 0);
    // A mode without a present routine fails here too, before any frame
    // could reach a null call.
    if (display->hasFlag(Basic::flagError) || !display->presentFunction()) report_error("Video set mode", nullptr);
    frame_image->createLike(*display);
    // The frame starts black: nothing has been drawn into it yet.
    frame_image->clear(kBlack);
    present_frame = display->presentFunction();
    traceMode(display->screen.size.x, display->screen.size.y, display->screen.bitsPerPixel);
}

void restore_display() {
    release_display();
    display_active = false;
}

void report_error(const char* message, const char* detail) {
    if (display_active && restore_display_hook) restore_display_hook();
    std::printf("ERROR: %s %s\n", message ? message : "Hmm...", detail ? detail : "");
    std::fflush(stdout);
    soundClose();
    std::exit(255);
}

bool check_escape(bool end_part) {
    if (!keyWaiting()) return false;
    if (readKey() != kEsc) return false;
    if (end_part) return true;
    if (display_active) {
        // The fade starts from the frame as it was composed last; it is not
        // redrawn during the 64 steps.
        MemImage work;
        work.createLike(*frame_image);
        fade_out(work);
        restore_display();
    }
    std::fputs("User aborted.", stdout);
    std::fflush(stdout);
    soundClose();
    std::exit(1);
}

void fade_out(MemImage& work) {
    for (i32 k = 63; k >= 0; --k) {
        set_music_volume(static_cast<u32>(k));
        fade_to_colour(*frame_image, work, 4 * k, kBlack);
        present_frame(*display, work);
        traceFrame(current_scene, tick_count.load(), music_position, k);
    }
}

void shut_down() {
    stop_sound();
    restore_display();
    delete_scene();
}

int run_show(int argc, char** argv, ScreenPreference preference) {
    (void)argv;
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const bool sound_setup = argc > 1;

    // A fatal error while graphics are on prints on a text screen.
    addDisplayCleanup(&display);
    restore_display_hook = release_display;

    load_assets(sound_setup, preference);
    set_display_mode();
    run_timeline();
    shut_down();
    destroy_work_images();
    return 0;
}

}  // namespace vela
