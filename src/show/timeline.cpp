#include "show/timeline.h"

#include "effects/blend.h"
#include "platform/trace.h"
#include "show/assets.h"
#include "show/driver.h"
#include "show/music.h"

namespace vela {

MemImage* work_frame = nullptr;
MemImage* tall_canvas = nullptr;
MemImage* grey_canvas = nullptr;
MemImage* grey_blur = nullptr;
MemImage* picture_layer = nullptr;
MemImage* strip = nullptr;
i32 current_scene = 0;

namespace {

constexpr u32 kBlack = 0xFF000000u;

i32 clampLevel(i64 value, i32 top) {
    if (value < 0) return 0;
    if (value > top) return top;
    return static_cast<i32>(value);
}

// 32-bit signed arithmetic, as the ramps are defined; the tick count is
// read as a signed word.
i32 rampValue(u32 ticks, i32 a, i32 b, i32 top) {
    const i32 t = static_cast<i32>(ticks);
    const i32 span = 4 * (b - a);
    if (span == 0) return t >= 4 * a ? top : 0;
    const i64 value = static_cast<i64>(top) * (static_cast<i64>(t) - 4 * static_cast<i64>(a)) / span;
    return clampLevel(value, top);
}

void present(MemImage& image) {
    present_frame(*display, image);
    traceFrame(current_scene, tick_count.load(), music_position);
}

MemImage* makeImage(i32 width, i32 height, u32 format) {
    auto* image = new MemImage;
    image->create(Point{width, height}, format, 0, nullptr, -1);
    image->clear(format == Bgrx32 ? kBlack : 0);
    return image;
}

void create_work_images() {
    work_frame = new MemImage;
    work_frame->createLike(*frame_image);
    work_frame->clear(kBlack);
    tall_canvas = makeImage(320, 512, Bgrx32);
    grey_canvas = makeImage(frame_image->info.size.x, frame_image->info.size.y, Grey8);
    grey_blur = makeImage(frame_image->info.size.x, frame_image->info.size.y, Grey8);
    picture_layer = new MemImage;
    strip = new MemImage;
}

// The end part: the second tune, timed by ticks only, until Esc; then the
// 64-step fade.
void run_end_part() {
    current_scene = kTraceEndPart;
    start_tune(true);
    tick_count = 0;
    while (!check_escape(true)) {
        read_music_position();
        const i32 level = static_cast<i32>(tick_count.load()) * 70 / 100;
        if (level < 255) {
            fade_to_colour(*frame_image, *work_frame, level, kBlack);
            present(*work_frame);
        } else {
            present(*frame_image);
        }
    }
    fade_out(*work_frame);
}

}  // namespace

i32 ramp_up_at(u32 ticks, i32 a, i32 b) { return rampValue(ticks, a, b, 255); }
i32 ramp_down_at(u32 ticks, i32 a, i32 b) { return 255 - rampValue(ticks, a, b, 255); }
i32 ramp_to_at(u32 ticks, i32 a, i32 b, i32 top) { return rampValue(ticks, a, b, top); }

i32 ramp_up(i32 a, i32 b) { return ramp_up_at(tick_count.load(), a, b); }
i32 ramp_down(i32 a, i32 b) { return ramp_down_at(tick_count.load(), a, b); }
i32 ramp_to(i32 a, i32 b, i32 top) { return ramp_to_at(tick_count.load(), a, b, top); }

u32 animation_frames(u32) { return 0; }

u32 anim_frame(i32 a, i32 b, u32 k) {
    const u32 t = tick_count.load();
    const u32 product = animation_frames(k) * (t - 4 * static_cast<u32>(a));
    const u32 span = 4 * static_cast<u32>(b - a);
    return span ? product / span : 0;
}

u32 run_scene(const SceneSlot& slot, bool first) {
    current_scene = slot.number;
    if (!first) tick_count = static_cast<u32>(4 * music_position);
    u32 frames = 0;
    i32 last = music_position;
    while (music_position < slot.end) {
        check_escape(false);
        read_music_position();
        // The scene's composition comes here; until then the frame is
        // presented as it stands.
        present(*frame_image);
        ++frames;
        // A frame is always completed; a position that went back means the
        // tune looped or stopped before the schedule's end.
        if (music_position < last) break;
        last = music_position;
    }
    return frames;
}

void run_timeline() {
    create_work_images();
    build_gradient(gradient_glow, 255, 255, 150);
    build_gradient(gradient_black, 0, 0, 0);
    build_gradient(gradient_warm, 255, 245, 190);
    build_gradient(gradient_white, 255, 255, 255);
    start_tune(false);
    tick_count = 0;
    bool first = true;
    for (const SceneSlot& slot : kSchedule) {
        run_scene(slot, first);
        first = false;
    }
    run_end_part();
}

void destroy_work_images() {
    for (MemImage** image : {&work_frame, &tall_canvas, &grey_canvas, &grey_blur, &picture_layer, &strip}) {
        delete *image;
        *image = nullptr;
    }
    gradient_glow.clear();
    gradient_black.clear();
    gradient_warm.clear();
    gradient_white.clear();
}

}  // namespace vela
