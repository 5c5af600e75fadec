// The scene description format of content/scene/ (see its README) and its
// compiler to a System: materials, meshes made by generators, animations
// with their units and key tracks, and the line drawings to be made from
// them. Compiling never ends the program; a failure comes back as
// "file:line: message".
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine3d/system.h"

namespace vela {

// A line drawing of some units of an animation, seen through its camera at
// a frame, written as a 320 x 240 picture.
struct SceneDrawing {
    std::string entry;  // archive entry, e.g. "images\MESH2\01.gif"
    u32 animation = 0;  // from 1
    u32 frame = 0;
    std::vector<u32> unitIds;
    double crease = 35;  // degrees between faces that make an edge a line
    std::string where;   // "file:line" of the statement
};

struct CompiledScene {
    std::unique_ptr<System> system;
    std::vector<SceneDrawing> drawings;
};

struct SceneSource {
    std::string name;  // as messages show it
    std::string text;
};

// Compiles the sources in order, as one description.
bool compileScene(const std::vector<SceneSource>& sources, CompiledScene& out, std::string& error);

// Every "*.scene" file of `folder`, in name order.
bool compileSceneFolder(const std::string& folder, CompiledScene& out, std::string& error);

// The scene file's bytes.
bool sceneBytes(System& system, std::vector<u8>& bytes, std::string& error);

// Triangles an animation draws at frame 0 (objects that are not hidden),
// for the build's log and budgets.
u32 animationTriangles(Animation& animation);

}  // namespace vela
