// The timeline: one frame loop per scene, each running until the music
// reaches its end position, the ramps every movement and fade is computed
// with, the work images, and the end part on the second tune.
#pragma once

#include "image/image.h"

namespace vela {

// Work images, created once after the graphics mode is set.
extern MemImage* work_frame;     // like frame_image: faded copies and compositions
extern MemImage* tall_canvas;    // 320 x 512 Bgrx32: the mosaic target
extern MemImage* grey_canvas;    // frame size, Grey8: the grey layer
extern MemImage* grey_blur;      // frame size, Grey8: its blurred copy
extern MemImage* picture_layer;  // re-created by the scenes that use it
extern MemImage* strip;          // a 320 x 20 band

// Scene being played (1 to 8, 9 for the end part, 0 before the first).
extern i32 current_scene;

// A scene of the schedule: its number and the music position it ends at.
struct SceneSlot {
    i32 number;
    i32 end;
};
inline constexpr SceneSlot kSchedule[] = {
    {1, 256}, {2, 744}, {3, 896}, {4, 1280}, {5, 1536}, {6, 1984}, {7, 2560}, {8, 2816},
};

// Ramps between music positions a < b, from the tick counter T read now
// (4 ticks a row); divisions truncate toward zero.
i32 ramp_up(i32 a, i32 b);              // 0 at a .. 255 at b
i32 ramp_down(i32 a, i32 b);            // 255 at a .. 0 at b
i32 ramp_to(i32 a, i32 b, i32 top);     // 0 at a .. top at b
// Frame of animation k: frame count * (T - 4a) / (4 (b - a)), the product in
// 32 bits and the division unsigned; only called while T >= 4a.
u32 anim_frame(i32 a, i32 b, u32 k);
// The same with the tick count given (tests and tools).
i32 ramp_up_at(u32 ticks, i32 a, i32 b);
i32 ramp_down_at(u32 ticks, i32 a, i32 b);
i32 ramp_to_at(u32 ticks, i32 a, i32 b, i32 top);

// Frame counts of the scene's animations, numbered from 1 (filled when the
// scene is loaded; an animation that is missing counts 0 frames).
u32 animation_frames(u32 k);

// The work images and gradients, the first tune, every scene, the end part
// until Esc and its final fade.
void run_timeline();
void destroy_work_images();

// One scene's frame loop: returns the number of frames drawn. Ends when the
// music reaches `end`, or when the music position goes backwards (the tune
// looped or stopped), so a tune that ends early never holds the show in
// one scene for ever. Exposed for tests.
u32 run_scene(const SceneSlot& slot, bool first);

}  // namespace vela
