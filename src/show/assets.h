// Asset loading: everything the show needs is made ready before the graphics
// mode is set, while the console still shows text: the archive, the
// compositing tables, the display mode, the sound kit with the first tune,
// the 3D scene with its textures, and the 34 pictures. Any failure ends the
// program with its one line, before the graphics mode is set.
#pragma once

#include "show/show.h"

namespace vela {

// The pictures in load order. Colour pictures become Bgrx32.
extern const char* const kColourPictureNames[kColourPictureCount];
struct GreyPictureName {
    const char* name;
    bool inverted;  // InvGrey8 (255 minus the grey level), else Grey8
};
extern const GreyPictureName kGreyPictureNames[kGreyPictureCount];
inline constexpr const char* kSceneFile = "vela.3dk";

// The loading sequence. Each archive entry is read through a stream of its
// own, so a fault in one entry never makes the next one look failed.
void load_assets(Show& show, bool sound_setup, ScreenPreference preference);

// Reads the scene from the archive, fills the animation table and chooses
// each animation's camera; a scene that cannot be read, has fewer than the
// six animations the timeline draws, or one of those without a camera ends
// the program with "Scene file".
void load_scene(Show& show);
// The six colour and 28 grey pictures; an entry that is missing or holds
// no picture ends the program with "Open file" and its name.
void load_pictures(Show& show);

// The last unit of kind Camera in the animation's list becomes its camera
// (none when it has none).
void select_camera(Animation& animation);

// Empties the list, then appends colour i = (R, G, B) * (255 - i) >> 8 for i
// from 0 to 255 (entry 0 the colour at 255/256, entry 255 black).
void build_gradient(ARGB& list, u32 red, u32 green, u32 blue);

// Deletes the 3D scene if one was loaded.
void delete_scene(Show& show);

}  // namespace vela
