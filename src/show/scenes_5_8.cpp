// Scenes 5 to 8 and the end part: the framed picture, the greetings, the
// climax with two pictures, the last fade, and the closing scroll.
#include <algorithm>

#include "effects/blend.h"
#include "show/scenes.h"
#include "show/timeline.h"

namespace vela {

namespace {

constexpr u32 kBlack = 0xFF000000u;
constexpr u32 kWhite = 0xFFFFFFFFu;
constexpr u32 kGreyFull = 0xFF000000u;
// Scene 5's ground under the framed picture (red 188, green 92, blue 48).
constexpr u32 kBrownGround = 0xBC5C30u;

constexpr u32 kFirstGreeting = 5;
constexpr u32 kGreetings = 18;
constexpr u32 kEndText = 26;
constexpr u32 kEndStars = 27;

// A band is drawn only while its level lies strictly between 0 and 255, so
// it stays white before its ramp and keeps its last state after it.
void drawBand(Show& show, i32 y, i32 level) {
    show.strip->info.origin = Point{0, y};
    if (0 < level && level < 255) fade_to_colour(*show.strip, *show.work_frame, level, kBlack);
}

}  // namespace

i32 greeting_slide(i32 T, u32 k) {
    const i32 a = 1600 + 10 * static_cast<i32>(k);
    return ramp_to(T, a, a + 128, 640) - 320;
}

// Scene 5 ------------------------------------------------------------------

void start_scene5(Show& show) {
    show.strip->create(Point{320, 20}, Bgrx32, 0, nullptr, -1);
    show.strip->clear(kWhite);
    show.picture_layer->createLike(*show.tall_canvas);
    show.picture_layer->clear(kBrownGround);
    copy_direct(show.colour(4), *show.picture_layer);
    show.work_frame->clear(kWhite);
    show.tall_canvas->clear(kWhite);
    show.tall_canvas->info.origin = Point{0, 20};
    show.picture_layer->info.origin = Point{0, 0};
}

MemImage& compose_scene5(Show& show, i32 T) {
    MemImage& work = *show.work_frame;
    drawBand(show, 0, ramp_down(T, 1280, 1344));    // the top band, rows 0 to 19
    drawBand(show, 220, ramp_down(T, 1344, 1408));  // then the bottom one
    // The window between the bands: nothing below row 219 is written.
    const i32 height = work.info.size.y;
    work.info.size.y = std::min(height, 220);
    if (5632 <= T && T < 6144) {
        // The picture on its ground comes out of white and sharpens from
        // 61-pixel blocks.
        const i32 level = ramp_up(T, 1408, 1440);
        const i32 g = ramp_to(T, 1408, 1456, 20) + 10;
        const i32 n = 915 / g - 30;
        if (level == 255)
            mosaic(*show.picture_layer, *show.tall_canvas, n);
        else
            mosaic_fade(*show.picture_layer, *show.tall_canvas, n, level, kWhite);
    }
    fade_to_colour(*show.tall_canvas, work, ramp_down(T, 1504, 1536), kBlack);
    work.info.size.y = height;
    return work;
}

// Scene 6 ------------------------------------------------------------------

void start_scene6(Show& show) {
    show.picture_layer->release();
    show.strip->release();
    show.picture_layer->create(Point{320, 20}, Grey8, 0, nullptr, -1);
    show.frame_image->clearColour = kClearBlack;
    for (u32 k = 0; k < kGreetings; ++k)
        show.grey(kFirstGreeting + k).info.origin =
            Point{k % 2 == 0 ? -320 : 320, static_cast<i32>(k % 8) * 25 + 20};
}

MemImage& compose_scene6(Show& show, i32 T) {
    MemImage& frame = *show.frame_image;
    render_animation(show, 5, anim_frame(show, T, 1536, 1965, 5));
    for (u32 k = 0; k < kGreetings; ++k) {
        MemImage& greeting = show.grey(kFirstGreeting + k);
        const i32 w = greeting_slide(T, k);
        greeting.info.origin.x = k % 2 == 0 ? w : -w;
        if (w <= 0) {
            // Sliding in: even greetings from the left, odd ones from the right.
            mask_add(greeting, frame, show.gradient_warm);
        } else if (w < 255) {
            // Sliding on out, breaking into blocks and fading as the bias grows.
            show.picture_layer->clear(kGreyFull);
            mosaic_grey(greeting, *show.picture_layer, w <= 100 ? 2 : 3, w);
            show.picture_layer->info.origin = greeting.info.origin;
            mask_add(*show.picture_layer, frame, show.gradient_warm);
        }
    }
    const i32 level = ramp_up(T, 1536, 1600);
    if (level < 255) {
        // Out of black.
        fade_to_colour(frame, *show.work_frame, level, kBlack);
        return *show.work_frame;
    }
    const i32 l = ramp_up(T, 1940, 1960);
    if (l > 0) blend_onto(show.colour(2), frame, l);
    return frame;
}

// Scene 7 ------------------------------------------------------------------

void start_scene7(Show& show) { show.picture_layer->release(); }

MemImage& compose_scene7(Show& show, i32 T) {
    MemImage& frame = *show.frame_image;
    render_animation(show, 4, anim_frame(show, T, 1984, 2560, 4));
    // The relief slides in from the right, growing stronger as it comes.
    MemImage& relief = show.colour(5);
    const i32 x = 320 - ramp_to(T, 2536, 2558, 320);
    relief.info.origin = Point{x, 0};
    if (x < 320) blend_onto(relief, frame, 255 - x * 255 / 320);
    // The far sky from the end of scene 6 fades away.
    const i32 l = 255 - ramp_up(T, 1984, 2016);
    if (l > 0) blend_onto(show.colour(2), frame, l);
    return frame;
}

void finish_scene7(Show& show) { show.colour(5).info.origin = Point{0, 0}; }

// Scene 8 ------------------------------------------------------------------

MemImage& compose_scene8(Show& show, i32 T) {
    fade_to_colour(show.colour(5), *show.work_frame, ramp_down(T, 2752, 2816), kBlack);
    return *show.work_frame;
}

// The end part -------------------------------------------------------------

void start_end_part(Show& show) {
    show.frame_image->clearColour = kClearBlack;
    show.grey(kEndText).info.origin.x = 0;
    show.grey(kEndStars).info.origin.x = -160;
}

MemImage& compose_end_part(Show& show, i32 T) {
    MemImage& frame = *show.frame_image;
    // One frame per two ticks, looping; an animation of no frames shows
    // frame 0. 64-bit, so no tick count overflows.
    const i64 f = i64{T} * 50 / 100;
    const u32 frames = animation_frames(show, 6);
    render_animation(show, 6, frames ? static_cast<u32>(f) % frames : 0);
    // The first text scrolls down from -1100 to 399 and starts over; the
    // second moves twice as fast.
    const i64 y = (f * 64 / 100) % 1500 - 1100;
    show.grey(kEndText).info.origin.y = static_cast<i32>(y);
    show.grey(kEndStars).info.origin.y = static_cast<i32>(2 * y - 120);
    show.grey_canvas->clear(kGreyFull);
    grey_sub(show.grey(kEndText), *show.grey_canvas);
    grey_sub(show.grey(kEndStars), *show.grey_canvas);
    // Where the text is, the frame turns white.
    mask_shade(*show.grey_canvas, frame, show.gradient_white);
    const i64 l = i64{T} * 70 / 100;
    if (l < 255) {
        fade_to_colour(frame, *show.work_frame, static_cast<i32>(std::max<i64>(l, 0)), kBlack);
        return *show.work_frame;
    }
    return frame;
}

}  // namespace vela
