// Line drawings of scene units: the units' meshes seen through their
// animation's camera at a frame, with the projection of the render pipeline,
// drawn as black lines on white. A line is an edge where the surface folds
// (faces meeting at more than the crease angle), an outline (an edge with
// one face toward the viewer and none beside it) or a silhouette; lines
// hidden behind faces of the drawn units are left out.
#pragma once

#include <string>
#include <vector>

#include "content/scene_text.h"

namespace vela {

struct GreyPicture {
    u32 width = 0;
    u32 height = 0;
    std::vector<u8> pixels;  // 0 black .. 255 white, row after row
};

// The system must hold the drawing's animation and units; this brings the
// animation to the drawing's frame (its units' state changes).
bool drawLines(System& system, const SceneDrawing& drawing, u32 width, u32 height, GreyPicture& out,
               std::string& error);

}  // namespace vela
