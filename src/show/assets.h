// Asset loading: everything the show needs is made ready before the graphics
// mode is set, while the console still shows text. All of it lives until
// the program ends.
#pragma once

#include "display/monitor.h"
#include "image/image.h"

namespace vela {

// The four gradients of the timeline's mask layers.
extern ARGB gradient_glow;   // (255, 255, 150): the credits glow
extern ARGB gradient_black;  // (0, 0, 0): the mesh shadows
extern ARGB gradient_warm;   // (255, 245, 190): the greetings
extern ARGB gradient_white;  // (255, 255, 255): the end part's text

// The loading sequence: tick reset, the archive, the compositing tables, the
// display mode choice, the sound kit with the first tune. Any failure ends
// the program with its message.
void load_assets(bool sound_setup, ScreenPreference preference);

// Empties the list, then appends colour i = (R, G, B) * (255 - i) >> 8 for i
// from 0 to 255 (entry 0 the colour at 255/256, entry 255 black).
void build_gradient(ARGB& list, u32 red, u32 green, u32 blue);

// Deletes the 3D scene if one was loaded.
void delete_scene();

}  // namespace vela
