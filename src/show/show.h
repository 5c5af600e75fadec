// The show's state: one object that start-up builds and every part of the
// driver receives. It owns every long-lived object of the run: the display,
// the off-screen frame, the scene and its animation table, the pictures, the
// work images and gradients, and what the scenes keep between frames.
//
// The only program-wide value is tick_count: the sound kit's timer service
// advances it from its own thread through a callback that takes no
// argument, so it cannot live in an object that is passed down.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include "display/monitor.h"
#include "engine3d/poly_image.h"
#include "engine3d/system.h"
#include "image/image.h"
#include "platform/sound_kit.h"

namespace vela {

// One more on every timer callback (55 a second); the frame loop reads it
// once per frame and overwrites it at scene starts. Read and written whole.
extern std::atomic<u32> tick_count;

inline constexpr u32 kColourPictureCount = 6;
inline constexpr u32 kGreyPictureCount = 28;
// The timeline draws animations 1 to 6 of the scene.
inline constexpr u32 kAnimationsUsed = 6;

// Colours frame_image's frames start from (clearColour, 0x00RRGGBB).
inline constexpr u32 kClearBlack = 0x000000;
inline constexpr u32 kClearWhite = 0xFFFFFF;

struct Show {
    Show() = default;
    Show(const Show&) = delete;
    Show& operator=(const Show&) = delete;
    ~Show() { delete display; }

    // Display (set up by the mode choice, then set_display_mode). A plain
    // pointer: the base library's fatal error path releases it through
    // its address (addDisplayCleanup).
    Monitor* display = nullptr;
    u32 mode_index = 0;
    // True from just before the graphics mode is set until text mode is
    // back; the only thing the ways out of the program consult.
    bool display_active = false;
    // The off-screen frame: render target and main composing surface.
    std::unique_ptr<PolyImage> frame_image;
    PresentFunction present_frame = nullptr;

    // Music.
    SoundModule* module = nullptr;
    SoundPlayStatus play_status{};
    // play_status.position * 64 + play_status.row; 0 before the first read.
    i32 music_position = 0;

    // The 3D scene and its animations, numbered from 1 (animation_table[0]
    // stays empty).
    std::unique_ptr<System> scene_system;
    std::vector<Animation*> animation_table;

    // Pictures (Bgrx32; Grey8 or InvGrey8), never changed but for origins.
    std::array<std::unique_ptr<MemImage>, kColourPictureCount> colour_pictures;
    std::array<std::unique_ptr<MemImage>, kGreyPictureCount> grey_pictures;

    // Work images, made once the frame has its size.
    std::unique_ptr<MemImage> work_frame;     // like frame_image: faded copies, compositions
    std::unique_ptr<MemImage> tall_canvas;    // 320 x 512 Bgrx32: the mosaic target
    std::unique_ptr<MemImage> grey_canvas;    // frame size, Grey8: the grey layer
    std::unique_ptr<MemImage> grey_blur;      // frame size, Grey8: its blurred or mosaicked copy
    std::unique_ptr<MemImage> picture_layer;  // re-created by the scenes that use it
    std::unique_ptr<MemImage> strip;          // a 320 x 20 band (scene 5)

    ARGB gradient_glow;   // (255, 255, 150): the credits glow
    ARGB gradient_black;  // (0, 0, 0): the mesh shadows
    ARGB gradient_warm;   // (255, 245, 190): the greetings
    ARGB gradient_white;  // (255, 255, 255): the end part's text

    // Scene being played: 1 to 8, 9 the end part, 0 before the first.
    i32 current_scene = 0;
    // Scene 1: the tick at which the title began to appear (0: not yet).
    i32 text_start = 0;

    MemImage& colour(u32 k) { return *colour_pictures[k]; }
    MemImage& grey(u32 k) { return *grey_pictures[k]; }
    // Animation k (from 1) of the scene; none when the scene has fewer.
    Animation* animation(u32 k) const {
        return k < animation_table.size() ? animation_table[k] : nullptr;
    }
};

}  // namespace vela
