// The scenes of the schedule and the end part: what each does when it
// starts, what it composes per frame from the tick count T and its own
// state, and what it undoes when it ends. A composition draws into the
// show's images and returns the image to present.
#pragma once

#include "show/show.h"

namespace vela {

// Scene 1 (positions 0 to 256): the statue out of black, animation 1 over
// it from tick 384, the title fading in to half strength from tick 768.
void start_scene1(Show& show);
MemImage& compose_scene1(Show& show, i32 T);
// Scene 2 (256 to 744): animation 2 under three glowing, jittering credits;
// out of white at the start, into white at the end.
void start_scene2(Show& show);
MemImage& compose_scene2(Show& show, i32 T);
// Scene 3 (744 to 896): the logo mosaicked in from white and out again.
void start_scene3(Show& show);
MemImage& compose_scene3(Show& show, i32 T);
// Scene 4 (896 to 1280): animation 3 in white fog with its trail, darkened
// by three flickering mesh drawings; the fog ends with the scene.
void start_scene4(Show& show);
MemImage& compose_scene4(Show& show, i32 T);
void finish_scene4(Show& show);
// Scene 5 (1280 to 1536): the framed picture between two fading bands.
void start_scene5(Show& show);
MemImage& compose_scene5(Show& show, i32 T);
// Scene 6 (1536 to 1984): the greetings slide in over animation 5 and
// break into blocks on their way out; the far sky blends in at the end.
void start_scene6(Show& show);
MemImage& compose_scene6(Show& show, i32 T);
// Scene 7 (1984 to 2560): animation 4, the far sky fading away, the relief
// sliding in from the right at the end.
void start_scene7(Show& show);
MemImage& compose_scene7(Show& show, i32 T);
void finish_scene7(Show& show);
// Scene 8 (2560 to 2816): the relief fades to black.
MemImage& compose_scene8(Show& show, i32 T);
// The end part: animation 6 looping under two scrolling text layers, out of
// black over the first 365 ticks.
void start_end_part(Show& show);
MemImage& compose_end_part(Show& show, i32 T);

// The block size and level of scene 3's mosaic at T (shared with tests).
struct MosaicStep {
    i32 level;
    i32 block;
};
MosaicStep scene3_mosaic(i32 T);
// A credit's or mesh drawing's strength in its window [start, end): 255
// (invisible) at the start, 0 over its middle third, 255 again at the end.
i32 window_strength(i32 T, i32 start, i32 end);
// Greeting k's slide w at T: -320 until its window opens (position 1600 +
// 10k), 320 after its 128 positions. Drawn whole while w <= 0, in blocks
// of 2 (w up to 100) or 3 while w < 255, not at all from 255.
i32 greeting_slide(i32 T, u32 k);

}  // namespace vela
