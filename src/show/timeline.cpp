/*
 * Holds the show's timing arithmetic and its frame loops. The ramps and anim_frame turn the tick
 * count T into levels and frame numbers between two music positions, at four ticks to a position.
 * run_timeline builds the work images and gradients, starts the first tune and zeroes the tick
 * count, then runs each entry of kSchedule in order through run_scene. run_scene sets the tick
 * count from the music at every scene start but the first, and an Esc there ends the whole show.
 * After the last scene the end part plays on the second tune until Esc.
 */
#include "show/timeline.h"

#include "effects/blend.h"
#include "platform/trace.h"
#include "show/assets.h"
#include "show/driver.h"
#include "show/music.h"
#include "show/scenes.h"

namespace vela {

namespace {

constexpr u32 kBlack = 0xFF000000u;

// top * (T - 4a) / (4 (b - a)) limited to 0 .. top, in 64 bits so that no
// tick count overflows it; the division truncates toward zero.
i32 rampValue(i32 T, i32 a, i32 b, i32 top) {
    // Positions are four ticks apart, so both ends are scaled to ticks; for ramp_up(T, 256, 288)
    // span is 128 and elapsed is T - 1024, so T = 1088 gives 255 * 64 / 128 = 127.
    const i64 span = 4 * (i64{b} - a);
    const i64 elapsed = i64{T} - 4 * i64{a};
    // An empty or reversed range becomes a step: top once T reaches 4a, 0 before it.
    if (span <= 0) return elapsed >= 0 ? top : 0;
    const i64 value = i64{top} * elapsed / span;
    // Before a the value is negative and past b it exceeds top; both are clamped.
    if (value < 0) return 0;
    if (value > top) return top;
    return static_cast<i32>(value);
}

std::unique_ptr<MemImage> makeImage(i32 width, i32 height, u32 format) {
    auto image = std::make_unique<MemImage>();
    image->create(Point{width, height}, format, 0, nullptr, -1);
    return image;
}

}  // namespace

i32 ramp_up(i32 T, i32 a, i32 b) { return rampValue(T, a, b, 255); }
// The mirror of ramp_up over the same range: 255 at a, falling to 0 at b.
i32 ramp_down(i32 T, i32 a, i32 b) { return 255 - rampValue(T, a, b, 255); }
i32 ramp_to(i32 T, i32 a, i32 b, i32 top) { return rampValue(T, a, b, top); }

u32 animation_frames(const Show& show, u32 k) {
    const Animation* animation = show.animation(k);
    return animation ? animation->frameCount : 0;
}

u32 anim_frame(const Show& show, i32 T, i32 a, i32 b, u32 k) {
    // Unsigned 32-bit as defined: the product may wrap, never overflow.
    const u32 product = animation_frames(show, k) * (static_cast<u32>(T) - 4 * static_cast<u32>(a));
    const u32 span = 4 * static_cast<u32>(b - a);
    // When a equals b the span is zero and frame 0 is returned rather than dividing.
    return span ? product / span : 0;
}

void frame_begin(Show& show) { show.frame_image->beginFrame(); }

void frame_render(Show& show, u32 k, u32 f) {
    if (Animation* animation = show.animation(k)) animation->render(f);
}

void frame_finish(Show& show) { show.frame_image->finishFrame(); }

// The frame must be begun before the render and finished after it.
void render_animation(Show& show, u32 k, u32 f) {
    frame_begin(show);
    frame_render(show, k, f);
    frame_finish(show);
}

void frame_set_fog(Show& show) { show.frame_image->setFog(kClearWhite, 10000000, 7, true); }

void frame_clear_fog(Show& show) { show.frame_image->clearFog(); }

// frame_image must already exist with its final size, since work_frame copies it and the grey
// layers take its size.
void create_work_images(Show& show) {
    const Point size = show.frame_image->info.size;
    show.work_frame = std::make_unique<MemImage>();
    show.work_frame->createLike(*show.frame_image);
    show.work_frame->clear(kBlack);
    // Scene 3 leaves what its mosaic's whole blocks do not cover as the
    // canvas held it: white, like the ground the logo comes out of.
    show.tall_canvas = makeImage(320, 512, Bgrx32);
    show.tall_canvas->clear(0xFFFFFFFFu);
    show.grey_canvas = makeImage(size.x, size.y, Grey8);
    show.grey_blur = makeImage(size.x, size.y, Grey8);
    show.grey_canvas->clear(0);
    show.grey_blur->clear(0);
    // Left empty here: scenes 3 and 5 create picture_layer like tall_canvas, scene 5 creates strip
    // as a 320 by 20 band, and scene 6 re-creates picture_layer as a Grey8 band.
    show.picture_layer = std::make_unique<MemImage>();
    show.strip = std::make_unique<MemImage>();
}

void build_gradients(Show& show) {
    build_gradient(show.gradient_glow, 255, 255, 150);
    build_gradient(show.gradient_black, 0, 0, 0);
    build_gradient(show.gradient_warm, 255, 245, 190);
    build_gradient(show.gradient_white, 255, 255, 255);
}

void destroy_work_images(Show& show) {
    // Frees each work image and empties the four gradients; the pointers stay null afterward.
    for (std::unique_ptr<MemImage>* image : {&show.work_frame, &show.tall_canvas, &show.grey_canvas, &show.grey_blur,
                                             &show.picture_layer, &show.strip})
        image->reset();
    show.gradient_glow.clear();
    show.gradient_black.clear();
    show.gradient_warm.clear();
    show.gradient_white.clear();
}

i32 read_ticks() { return static_cast<i32>(tick_count.load()); }

// Each end is the music position at which that scene's loop stops and the next begins;
// compositions work in ticks, so scene 1's end of 256 is T = 1024. Scene 8 has no start, and only
// scenes 4 and 7 have a finish.
const Scene kSchedule[8] = {
    {1, 256, start_scene1, compose_scene1, nullptr},
    {2, 744, start_scene2, compose_scene2, nullptr},
    {3, 896, start_scene3, compose_scene3, nullptr},
    {4, 1280, start_scene4, compose_scene4, finish_scene4},
    {5, 1536, start_scene5, compose_scene5, nullptr},
    {6, 1984, start_scene6, compose_scene6, nullptr},
    {7, 2560, start_scene7, compose_scene7, finish_scene7},
    {8, 2816, nullptr, compose_scene8, nullptr},
};

// Its end is never consulted, because run_end_part loops until Esc.
const Scene kEndPart = {kTraceEndPart, INT_MAX, start_end_part, compose_end_part, nullptr};

Ending run_scene(Show& show, const Scene& scene, bool first, u32* frames) {
    show.current_scene = scene.number;
    // Every scene but the first sets T from the music, four ticks per position, so scene 3, for
    // example, starts at T = 4 * 744 = 2976.
    if (!first) tick_count = 4u * static_cast<u32>(show.music_position);
    if (scene.start) scene.start(show);
    u32 drawn = 0;
    Ending ending = Ending::Finished;
    i32 last = show.music_position;
    // The test uses the position from the previous frame, so a scene whose end the music has
    // already passed draws no frame.
    while (show.music_position < scene.end) {
        if (check_escape(show, false)) {
            ending = Ending::Aborted;
            break;
        }
        read_music_position(show);
        const i32 T = read_ticks();
        present(show, scene.compose(show, T), T);
        ++drawn;
        // A frame is always completed; a position that went back means the
        // tune looped or stopped before the schedule's end.
        if (show.music_position < last) break;
        last = show.music_position;
    }
    if (frames) *frames = drawn;
    // An aborted scene skips its finish; after an Esc in scene 4, for example, frame_clear_fog is
    // not called.
    if (ending == Ending::Finished && scene.finish) scene.finish(show);
    return ending;
}

void run_end_part(Show& show) {
    show.current_scene = kEndPart.number;
    start_tune(show, true);
    // Zeroed after the tune restarts and before start_end_part, so the end part's T counts from
    // its own start, which its fade-in relies on.
    tick_count = 0;
    kEndPart.start(show);
    while (!check_escape(show, true)) {
        // Timed by ticks only; the position is read but not used.
        read_music_position(show);
        const i32 T = read_ticks();
        present(show, kEndPart.compose(show, T), T);
    }
    fade_out(show, *show.work_frame);
}

Ending run_timeline(Show& show) {
    create_work_images(show);
    build_gradients(show);
    start_tune(show, false);
    tick_count = 0;
    bool first = true;
    for (const Scene& scene : kSchedule) {
        // An abort stops the schedule at once, and the end part does not play.
        if (run_scene(show, scene, first) == Ending::Aborted) return Ending::Aborted;
        first = false;
    }
    run_end_part(show);
    return Ending::Finished;
}

}  // namespace vela
