// Scenes 1 to 4: the statue, the credits glow, the mosaic logo, the fog.
#include <algorithm>

#include "effects/blend.h"
#include "show/scenes.h"
#include "show/timeline.h"
#include "std/random.h"

namespace vela {

namespace {

constexpr u32 kBlack = 0xFF000000u;
constexpr u32 kWhite = 0xFFFFFFFFu;
// Clears an 8-bit layer to 255 in every byte.
constexpr u32 kGreyFull = 0xFF000000u;

// A grey picture shown over a window of ticks [start, end).
struct Window {
    u32 picture;
    i32 x, y;  // offset
    i32 start, end;
};

constexpr Window kCredits[] = {
    {0, 10, 150, 1280, 1792},
    {2, 7, 15, 1536, 2048},
    {4, 205, 145, 1792, 2304},
};

constexpr Window kMeshDrawings[] = {
    {23, 0, 0, 3712, 3968},
    {24, 0, 0, 4096, 4480},
    {25, 0, 0, 4608, 4992},
};

bool inWindow(const Window& w, i32 T) { return w.start <= T && T < w.end; }

}  // namespace

i32 window_strength(i32 T, i32 start, i32 end) {
    const i64 third = (i64{end} - start) / 3;
    if (third <= 0) return 0;
    i64 m = 0;
    if (T < start + third) m = 255 - (i64{T} - start) * 255 / third;
    if (T > end - third) m = (i64{T} - end + third) * 255 / third;
    return static_cast<i32>(std::clamp<i64>(m, 0, 255));
}

MosaicStep scene3_mosaic(i32 T) {
    i32 level;
    i32 g;
    if (T >= 3328) {
        level = ramp_down(T, 872, 896);
        g = 30 - ramp_to(T, 856, 896, 20);
    } else {
        level = ramp_up(T, 744, 768);
        g = ramp_to(T, 744, 784, 20) + 10;
    }
    // g runs between 10 and 30, so the block runs between 61 and 0.
    return {level, 915 / g - 30};
}

// Scene 1 ------------------------------------------------------------------

void start_scene1(Show& show) {
    show.colour(0).info.origin = Point{0, 200};
    show.text_start = 0;
}

MemImage& compose_scene1(Show& show, i32 T) {
    MemImage& frame = *show.frame_image;
    frame_begin(show);
    // The statue comes out of black over the first 256 ticks.
    if (T >= 256)
        copy_direct(show.colour(1), frame);
    else
        fade_to_colour(show.colour(1), frame, std::max(T, 0), kBlack);
    if (T > 384) frame_render(show, 1, anim_frame(show, T, 96, 256, 1));
    if (T >= 768) {
        if (show.text_start == 0) show.text_start = T;
        // The title fades in to half strength at the bottom.
        const i64 level = std::clamp<i64>(i64{T} - show.text_start, 0, 128);
        blend_onto(show.colour(0), frame, static_cast<i32>(level));
    }
    frame_finish(show);
    return frame;
}

// Scene 2 ------------------------------------------------------------------

void start_scene2(Show&) {}

MemImage& compose_scene2(Show& show, i32 T) {
    MemImage& frame = *show.frame_image;
    render_animation(show, 2, anim_frame(show, T, 256, 744, 2));
    show.grey_canvas->clear(kGreyFull);
    for (const Window& credit : kCredits) {
        if (!inWindow(credit, T)) continue;
        const i32 m = window_strength(T, credit.start, credit.end);
        MemImage& picture = show.grey(credit.picture);
        const i32 dx = static_cast<i32>(random(10));
        const i32 dy = static_cast<i32>(random(10));
        picture.info.origin = Point{credit.x + dx, credit.y + dy};
        grey_sub_above(picture, *show.grey_canvas, m);
        const i32 mx = static_cast<i32>(random(11)) - 5;
        const i32 my = static_cast<i32>(random(11)) - 5;
        picture.info.origin = Point{picture.info.origin.x + mx, picture.info.origin.y + my};
        grey_add(picture, *show.grey_canvas);
    }
    blur_grey(*show.grey_canvas, *show.grey_blur);
    // Where the canvas is dark, the frame lights up in pale yellow.
    mask_add(*show.grey_blur, frame, show.gradient_glow);
    if (T <= 2896) {
        // Out of white at the start.
        const i32 level = ramp_up(T, 256, 288);
        if (level >= 255) return frame;
        fade_to_colour(frame, *show.work_frame, level, kWhite);
        return *show.work_frame;
    }
    fade_to_colour(frame, *show.work_frame, ramp_down(T, 724, 744), kWhite);
    return *show.work_frame;
}

// Scene 3 ------------------------------------------------------------------

void start_scene3(Show& show) {
    show.picture_layer->createLike(*show.tall_canvas);
    MemImage& logo = show.colour(3);
    logo.info.origin = Point{0, 0};
    show.picture_layer->clear(kWhite);
    copy_direct(logo, *show.picture_layer);
}

MemImage& compose_scene3(Show& show, i32 T) {
    const MosaicStep step = scene3_mosaic(T);
    if (step.level == 255)
        mosaic(*show.picture_layer, *show.tall_canvas, step.block);
    else
        mosaic_fade(*show.picture_layer, *show.tall_canvas, step.block, step.level, kWhite);
    // The top rows of the tall canvas fill the frame.
    copy_clipped(*show.tall_canvas, *show.work_frame);
    return *show.work_frame;
}

// Scene 4 ------------------------------------------------------------------

void start_scene4(Show& show) {
    show.picture_layer->release();
    frame_set_fog(show);
    // The last 50 frames of animation 3 are never shown; an animation of 50
    // frames or fewer keeps its first frame rather than wrapping the count.
    if (Animation* animation = show.animation(3))
        animation->frameCount = animation->frameCount > 50 ? animation->frameCount - 50 : std::min(animation->frameCount, 1u);
}

MemImage& compose_scene4(Show& show, i32 T) {
    MemImage& frame = *show.frame_image;
    render_animation(show, 3, anim_frame(show, T, 896, 1280, 3));
    show.grey_canvas->clear(kGreyFull);
    for (const Window& drawing : kMeshDrawings) {
        if (!inWindow(drawing, T)) continue;
        // Flicker.
        const i32 t = std::min(window_strength(T, drawing.start, drawing.end) + static_cast<i32>(random(32)), 255);
        MemImage& picture = show.grey(drawing.picture);
        const i32 x = static_cast<i32>(random(10));
        const i32 y = static_cast<i32>(random(10));
        picture.info.origin = Point{x, y};
        grey_sub_above(picture, *show.grey_canvas, t);
    }
    // Blocks of 0 to 3 pixels; 0 and 1 copy unchanged.
    mosaic_grey(*show.grey_canvas, *show.grey_blur, static_cast<i32>(random(4)), 0);
    // The drawings darken the fogged scene.
    mask_shade(*show.grey_blur, frame, show.gradient_black);
    return frame;
}

void finish_scene4(Show& show) { frame_clear_fog(show); }

}  // namespace vela
