// The timeline: the fixed schedule of scenes, each a frame loop that runs
// until the music reaches its end position, then the end part on the second
// tune until Esc. Also what every scene is built from: the ramps (values
// computed from the tick count between two music positions), the 3D step,
// and the work images.
//
// A frame reads the clock once: the loop checks Esc, reads the music
// position, reads the tick count T, calls the scene's composition with T,
// and presents the image it returns. A composition depends only on T and
// the show's state, so tests and tools can drive it at any tick with no
// clock running.
#pragma once

#include <climits>

#include "show/show.h"

namespace vela {

// How the frame loops ended: normally, or by Esc during the show (after its
// fade; the caller ends the program).
enum class Ending { Finished, Aborted };

// Ramps between music positions a < b for the tick count T (4 ticks a row;
// T is the counter read as a signed word). The arithmetic is exact for any
// T: no intermediate value overflows.
i32 ramp_up(i32 T, i32 a, i32 b);            // 0 at a .. 255 at b, limited to 0 .. 255
i32 ramp_down(i32 T, i32 a, i32 b);          // 255 at a .. 0 at b
i32 ramp_to(i32 T, i32 a, i32 b, i32 top);   // 0 at a .. top at b
// Frames of animation k (0 when the scene has no such animation).
u32 animation_frames(const Show& show, u32 k);
// frames(k) * (T - 4a) / (4 (b - a)), the product in 32 bits and the
// division unsigned; meant for T >= 4a. Past b it lies beyond the last
// frame, which the render holds.
u32 anim_frame(const Show& show, i32 T, i32 a, i32 b, u32 k);

// The 3D step "animation k at f": start the frame (trail, depth, clear
// colour), render the animation, finish it (the fog pass when fog is on).
void render_animation(Show& show, u32 k, u32 f);
// Its three parts, for scene 1, which lays the statue between them.
void frame_begin(Show& show);
void frame_render(Show& show, u32 k, u32 f);
void frame_finish(Show& show);
// Scene 4's white fog with its trail (white also becomes the clear colour),
// and its end (fog off, trail freed; the clear colour stays).
void frame_set_fog(Show& show);
void frame_clear_fog(Show& show);

// The work images (like frame_image, which must have its size) and the
// four gradients.
void create_work_images(Show& show);
void build_gradients(Show& show);
void destroy_work_images(Show& show);

// A scene of the schedule. start runs once when the scene begins (after
// the tick count is set), compose once per frame, finish when it ends.
struct Scene {
    i32 number;
    i32 end;  // music position at which it ends
    void (*start)(Show& show);
    MemImage& (*compose)(Show& show, i32 T);
    void (*finish)(Show& show);
};
extern const Scene kSchedule[8];
extern const Scene kEndPart;

// The tick count as the frame formulas read it: once per frame.
i32 read_ticks();

// One scene's frame loop. Ends when the music reaches the scene's end, or
// when the position goes backwards (the tune looped or stopped), so a tune
// that ends early never holds the show in one scene for ever. `frames`,
// when given, receives the number of frames drawn.
Ending run_scene(Show& show, const Scene& scene, bool first, u32* frames = nullptr);
// The second tune from its start, frames until Esc, then the 64-step fade.
void run_end_part(Show& show);
// The work images and gradients, the first tune, every scene, the end part.
Ending run_timeline(Show& show);

}  // namespace vela
