// Animations: one animated scene of the container with its own units,
// hierarchy, frame and camera. Loading reads the unit records and links
// them; preparing resets them; updating brings every unit's world transform
// to the current frame.
//
// Linking never builds a loop: a unit whose parent chain comes back to it is
// a root. Units with the same identifier are kept; lookups find the first.
#pragma once

#include <unordered_map>

#include "engine3d/owned_list.h"
#include "engine3d/scene_io.h"
#include "engine3d/unit.h"

namespace vela {

class Camera;
class System;

class Animation {
public:
    static constexpr u32 kHeaderSize = 28;

    Unit* firstRoot = nullptr;
    Camera* camera = nullptr;
    u32 frame = 0;
    // The stored header: reserved words are kept as read.
    u32 reserved0 = 0;
    u32 reserved1 = 0;
    u32 frameCount = 0;
    u32 reserved3 = 50;
    float gravity[3] = {0.0f, -1.0f, 0.0f};
    OwnedList<Unit> units;
    System* system = nullptr;
    float nearPlane = 1.0f;

    Animation() = default;
    Animation(const Animation&) = delete;
    Animation& operator=(const Animation&) = delete;

    // slot 0
    virtual ~Animation() = default;
    // slot 1: the sub-chunks of an animationChunk; links the units.
    virtual void load(SceneReader& in);
    // slot 2: header, then every unit in a chunk that follows its kind.
    virtual bool save(SceneWriter& out) const;

    void linkUnits();
    Unit* findUnit(u32 identifier);
    void prepare();
    // Sets `frame` the way a render does (past the end: the last frame) and
    // updates every root, so every unit holds its world transform.
    void updateUnits(u32 frameNumber);
    // The last camera unit in list order, or none.
    Camera* lastCamera() const;

    // The number of frames the animation shows (frames 0 .. frameCount - 1).
    u32 frames() const { return frameCount; }
    // Called by the driver once per frame between the target's beginFrame
    // and finishFrame: brings every unit to the frame (past the end: the
    // last frame) and draws the animation through its camera into the
    // system's render target, pass by pass in ascending render class.
    // Draws nothing without a camera, a target, a root unit or a usable
    // projection.
    void render(u32 frameNumber);

    Unit* addUnit(Unit* unit);
    // Set while linkUnits links every unit: Unit::link then takes the parent
    // that linkUnits resolved.
    bool linkingAll = false;
    Unit* resolvedParent(const Unit& unit);

private:
    std::unordered_map<u32, u32> unitIndex_;
    u32 unitIndexed_ = 0;
    bool unitIndexStale_ = false;
};

}  // namespace vela
