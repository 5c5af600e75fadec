// Units: the placed things of an animation. `Unit` is the base (and, with
// kind 0, a plain grouping node): identifier, parent identifier, hidden flag
// and position, each animated by a track, turned once per frame into a local
// and a world transform. `Object` places a mesh with rotation, scale and a
// pivot offset. Cameras, light ramps and particle units derive from these.
//
// Virtual operations in slot order (destructor is slot 0): load, save,
// classify, reset, setFrame, update, scaleBy, addBounds, link. The animation
// calls load while reading, link after the last record, reset when the
// scene is prepared and update on every root each frame.
//
// The hierarchy is walked without recursion, so chains of any depth are
// safe; subclasses hook into a walk through beginUpdate/endUpdate and
// addOwnBounds/transformChildBounds rather than by overriding the walkers.
#pragma once

#include "engine3d/affine.h"
#include "engine3d/track.h"

namespace vela {

class Animation;
class Mesh;

enum UnitKind : u32 {
    kindPlain = 0,
    kindObject = 1,
    kindLightRamp = 2,
    kindCamera = 3,
    kindParticle = 4,
};

class Unit {
public:
    static constexpr u32 kindMask = 0x0F;

    u32 id = 0;
    u32 flags = kindPlain;
    u32 parentId = 0;
    u32 renderClass = 1;
    Animation* animation = nullptr;
    u32 hidden = 0;
    float position[3] = {0, 0, 0};
    KF_Spline positionTrack{position, 3};
    KF_Boolean hiddenTrack{&hidden};
    Affine34 local;
    Affine34 world;
    // False when world holds a NaN or an infinity: nothing may be drawn
    // from it. Set by every update.
    bool worldUsable = true;
    Unit* parent = nullptr;
    Unit* firstChild = nullptr;
    Unit* nextSibling = nullptr;
    // The parent Animation::linkUnits resolved for this unit while it links.
    Unit* pendingParent = nullptr;

    Unit() = default;
    Unit(const Unit&) = delete;
    Unit& operator=(const Unit&) = delete;

    u32 kind() const { return flags & kindMask; }
    // The kind the class stands for; a loaded record cannot change it.
    virtual u32 classKind() const { return kindPlain; }

    // slot 0
    virtual ~Unit() = default;
    // slot 1: called by the animation while it reads the unit's chunk. The
    // stored kind bits are replaced by the class's kind, the other flag
    // bits are kept.
    virtual void load(SceneReader& in);
    // slot 2: called by Animation::save; false (nothing written) when a
    // track does not fit the file's 16-bit counts.
    virtual bool save(SceneWriter& out) const;
    // slot 3: picks the drawing pass from what the unit draws; tools and
    // authoring call it, playback keeps the stored class.
    virtual void classify() { renderClass = 1; }
    // slot 4: called by Animation::prepare, once before playback.
    virtual void reset();
    // slot 5: called by update with the animation's frame; may be called
    // directly. Negative frames change nothing.
    virtual void setFrame(i32 frame);
    // slot 6: called on every root once per rendered frame; brings this
    // unit and its whole subtree to the animation's frame.
    virtual void update();
    // slot 7: authoring; scales translations by the matrix's mean.
    virtual void scaleBy(const Affine34& m);
    // slot 8: authoring; extends box by this unit's subtree (rotation not
    // applied).
    virtual void addBounds(Box& box);
    // slot 9: called by Animation::linkUnits after loading (and by anyone
    // after changing parentId): takes the unit out of the hierarchy and
    // puts it back under the unit named by parentId; a root when there is
    // none, or when that unit lies below this one, which would make a loop.
    virtual void link();

    // Steps of update, in the order the recursive definition gives them:
    // beginUpdate before the children, endUpdate after all of them.
    virtual void beginUpdate();
    virtual void endUpdate();
    // Steps of addBounds: a child box is brought into this unit's space,
    // then the unit adds what it draws itself.
    virtual void transformChildBounds(Box& d) const;
    virtual void addOwnBounds(Box&) const {}

    // Puts the unit under `newParent` (or among the roots), after taking it
    // out of the list it is in when `unlinkFirst`.
    void attach(Unit* newParent, bool unlinkFirst);

protected:
    bool saveUnitRecord(SceneWriter& out) const;
};

class Object : public Unit {
public:
    Affine34 rotation;
    float scale[3] = {1, 1, 1};
    KF_SplineRot rotationTrack{&rotation};
    KF_Spline scaleTrack{scale, 3};
    float pivot[3] = {0, 0, 0};
    u32 meshId = 0;
    u32 reserved = 0;
    Mesh* mesh = nullptr;

    Object() { flags = kindObject; }
    u32 classKind() const override { return kindObject; }

    void load(SceneReader& in) override;
    bool save(SceneWriter& out) const override;
    void classify() override;
    void reset() override;
    void setFrame(i32 frame) override;
    void scaleBy(const Affine34& m) override;
    void endUpdate() override;
    void transformChildBounds(Box& d) const override;
    void addOwnBounds(Box& box) const override;
};

}  // namespace vela
