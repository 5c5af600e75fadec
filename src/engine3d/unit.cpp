// Units and objects: records, transforms, linking and the non-recursive
// walks over the hierarchy (update, bounds).
#include "engine3d/unit.h"

#include <vector>

#include "engine3d/animation.h"
#include "engine3d/system.h"

namespace vela {

namespace {
// Null when the unit has no animation, so every lookup made through it must allow for a missing
// system.
System* systemOf(const Unit& u) { return u.animation ? u.animation->system : nullptr; }
// Adds all nine entries of the 3×3 part. scaleBy divides the sum by 3, so a uniform scale of 2
// (diagonal 2, 2, 2) sums to 6 and gives a factor of 2.
float sum3x3(const Affine34& m) {
    float s = 0;
    for (int r = 0; r < 3; ++r)
        for (int j = 0; j < 3; ++j) s += m.m[r][j];
    return s;
}
}  // namespace

// ------------------------------------------------------------------- Unit

void Unit::load(SceneReader& in) {
    // Fields are read in the order saveUnitRecord writes them: id, flags, parent id, render class,
    // then the hidden and position tracks.
    id = in.u32v();
    const u32 stored = in.u32v();
    // For an Object, a stored 0x23 becomes (0x23 & ~0x0F) | 1 = 0x21.
    flags = (stored & ~kindMask) | classKind();
    parentId = in.u32v();
    renderClass = in.u32v();
    hiddenTrack.load(in);
    positionTrack.load(in);
}

bool Unit::saveUnitRecord(SceneWriter& out) const {
    // Both tracks are checked before the first write, so a false return leaves nothing in the
    // writer.
    if (!hiddenTrack.fitsFile() || !positionTrack.fitsFile()) return false;
    out.u32v(id);
    out.u32v(flags);
    out.u32v(parentId);
    out.u32v(renderClass);
    hiddenTrack.save(out);
    positionTrack.save(out);
    return true;
}

bool Unit::save(SceneWriter& out) const { return saveUnitRecord(out); }

// World and the hierarchy links are left as they are; only the animated state goes back to its
// start.
void Unit::reset() {
    hidden = 0;
    identity(local);
    position[0] = position[1] = position[2] = 0;
    hiddenTrack.reset();
    positionTrack.reset();
}

void Unit::setFrame(i32 frame) {
    // Returning here keeps both tracks and local as they were.
    if (frame < 0) return;
    hiddenTrack.evaluate(frame);
    positionTrack.evaluate(frame);
    // The position track writes into position, so the translation column is copied only after the
    // track is evaluated. The 3×3 part of local is not touched here.
    local.m[0][3] = position[0];
    local.m[1][3] = position[1];
    local.m[2][3] = position[2];
}

void Unit::beginUpdate() {
    // The frame is truncated to i32, and is 0 without an animation. The parent's world is read as
    // it stands, so it must already be current: update begins a parent before its children, and an
    // Object parent has not yet added its pivot at that point.
    setFrame(animation ? static_cast<i32>(animation->frame) : 0);
    if (parent != nullptr)
        multiply(world, parent->world, local);
    else
        world = local;
    worldUsable = world.finite();
}

void Unit::endUpdate() {}

// Depth-first over the subtree with the parent and sibling links instead of
// the call stack: beginUpdate on the way down, endUpdate once all children
// are done, exactly the order of the recursive form.
void Unit::update() {
    Unit* u = this;
    u->beginUpdate();
    for (;;) {
        if (u->firstChild != nullptr) {
            u = u->firstChild;
            u->beginUpdate();
            continue;
        }
        for (;;) {
            u->endUpdate();
            // Climbing back to the start ends the walk, so the siblings of the unit update was
            // called on are not visited.
            if (u == this) return;
            if (u->nextSibling != nullptr) {
                u = u->nextSibling;
                u->beginUpdate();
                break;
            }
            // Back at the parent, the inner loop ends it next, since all its children are done.
            // For a root R whose first child A has a child A1, followed by a sibling B, the order
            // is begin R, A, A1, end A1, end A, begin B, end B, end R.
            u = u->parent;
        }
    }
}

void Unit::scaleBy(const Affine34& m) {
    // Only the translation column is scaled, by the mean of the nine entries.
    const float f = sum3x3(m) / 3.0f;
    local.m[0][3] *= f;
    local.m[1][3] *= f;
    local.m[2][3] *= f;
}

void Unit::transformChildBounds(Box& d) const { translateBox(d, local); }

// The recursive definition, with an explicit stack of the open child boxes.
void Unit::addBounds(Box& box) {
    std::vector<Box> open;  // open[k]: box of the children of the unit at depth k
    // Depth 0 writes into the caller's box and depth k into open[k - 1], so each unit's
    // translation and own bounds land in the box of its parent's level.
    auto out = [&](size_t depth) -> Box& { return depth == 0 ? box : open[depth - 1]; };
    const Unit* u = this;
    size_t depth = 0;
    for (;;) {
        extendBox(out(depth), u->local.translation());
        if (u->firstChild != nullptr) {
            // An empty box for u's children is opened before descending.
            open.emplace_back();
            u = u->firstChild;
            ++depth;
            continue;
        }
        for (;;) {
            // A unit adds its own bounds only after the boxes of all its children have been merged
            // at its level.
            u->addOwnBounds(out(depth));
            if (u == this) return;
            if (u->nextSibling != nullptr) {
                u = u->nextSibling;
                break;
            }
            u = u->parent;
            --depth;
            // open.back() holds the children of the parent just returned to; it is brought into
            // the parent's space before being merged one level up.
            Box d = open.back();
            open.pop_back();
            u->transformChildBounds(d);
            mergeBox(out(depth), d);
        }
    }
}

void Unit::attach(Unit* newParent, bool unlinkFirst) {
    if (unlinkFirst) {
        // Null when the unit has neither a parent nor an animation, and then nothing is unlinked.
        // This runs before parent is cleared below, because parent is what names the old list.
        Unit** head = parent ? &parent->firstChild : (animation ? &animation->firstRoot : nullptr);
        // Walking the link pointers removes the head and a later sibling the same way; a unit
        // missing from the list leaves the list unchanged.
        for (Unit** link = head; link != nullptr && *link != nullptr; link = &(*link)->nextSibling) {
            if (*link == this) {
                *link = nextSibling;
                break;
            }
        }
    }
    parent = nullptr;
    nextSibling = nullptr;
    if (newParent != nullptr) {
        parent = newParent;
        // New children and new roots go to the front of their list, so a walk visits the most
        // recently attached child first.
        nextSibling = newParent->firstChild;
        newParent->firstChild = this;
    } else if (animation != nullptr) {
        nextSibling = animation->firstRoot;
        animation->firstRoot = this;
    }
}

void Unit::link() {
    // While the animation is linking all its units, the search of the old list is skipped.
    const bool bulk = animation != nullptr && animation->linkingAll;
    attach(animation ? animation->resolvedParent(*this) : nullptr, !bulk);
}

// ----------------------------------------------------------------- Object

void Object::load(SceneReader& in) {
    // The base record comes first, matching the order in save.
    Unit::load(in);
    meshId = in.u32v();
    reserved = in.u32v();
    for (float& p : pivot) p = in.f32();
    rotationTrack.load(in);
    scaleTrack.load(in);
}

bool Object::save(SceneWriter& out) const {
    // The object's tracks are checked first, and saveUnitRecord checks its own before writing, so
    // nothing is written unless all four tracks fit.
    if (!rotationTrack.fitsFile() || !scaleTrack.fitsFile() || !saveUnitRecord(out)) return false;
    out.u32v(meshId);
    out.u32v(reserved);
    for (float p : pivot) out.f32(p);
    rotationTrack.save(out);
    scaleTrack.save(out);
    return true;
}

void Object::classify() {
    // Without a system or a mesh, the class stays 1.
    renderClass = 1;
    System* s = systemOf(*this);
    Mesh* m = s ? s->findMesh(meshId) : nullptr;
    if (m == nullptr) return;
    // Groups are numbered from 1. Each flagged group overwrites the class, so the last group with
    // either flag decides: a translucent group followed by a filtered one gives 2.
    for (u32 i = 1; i <= m->groups.count; ++i) {
        const Material* mat = m->group(i).material;
        if (mat == nullptr) continue;
        if (mat->flags & Poly_Material::flagTranslucent)
            renderClass = 8;
        else if (mat->flags & Poly_Material::flagFiltered)
            renderClass = 2;
    }
}

void Object::reset() {
    Unit::reset();
    scale[0] = scale[1] = scale[2] = 1.0f;
    identity(rotation);
    scaleTrack.reset();
    rotationTrack.reset();
    System* s = systemOf(*this);
    // The mesh pointer is resolved here; it is null when the system or the mesh is missing.
    mesh = s ? s->findMesh(meshId) : nullptr;
}

void Object::setFrame(i32 frame) {
    Unit::setFrame(frame);
    if (frame < 0) return;
    rotationTrack.evaluate(frame);
    // This replaces the whole 3×3 part after the base class has set the translation, so the scale
    // applied next never builds up over frames.
    for (int r = 0; r < 3; ++r)
        for (int j = 0; j < 3; ++j) local.m[r][j] = rotation.m[r][j];
    scaleTrack.evaluate(frame);
    scaleColumns(local, {scale[0], scale[1], scale[2]});
}

// Children were updated with the world before the pivot: it moves only this
// object's own mesh.
void Object::endUpdate() {
    postTranslate(world, {pivot[0], pivot[1], pivot[2]});
    // Recomputed because the pivot offset changes world after beginUpdate checked it.
    worldUsable = world.finite();
}

void Object::scaleBy(const Affine34& m) {
    Unit::scaleBy(m);
    // Each pivot component is scaled by the sum of its row, while translations take the mean: a
    // diagonal of 2, 3, 4 scales the pivot by 2, 3 and 4 and the translations by 3.
    pivot[0] *= m.m[0][0] + m.m[0][1] + m.m[0][2];
    pivot[1] *= m.m[1][0] + m.m[1][1] + m.m[1][2];
    pivot[2] *= m.m[2][0] + m.m[2][1] + m.m[2][2];
}

void Object::transformChildBounds(Box& d) const {
    // Child boxes take this object's scale and then its translation, the same way the mesh box
    // does below.
    scaleBox(d, {scale[0], scale[1], scale[2]});
    translateBox(d, local);
}

void Object::addOwnBounds(Box& box) const {
    System* s = systemOf(*this);
    // Looked up by meshId on each call rather than read through mesh.
    const Mesh* m = s ? s->findMesh(meshId) : nullptr;
    if (m == nullptr || m->box.empty()) return;
    Box b = m->box;
    // Pivot offset, then scale, then local: the order in which the mesh is placed.
    offsetBox(b, {pivot[0], pivot[1], pivot[2]});
    scaleBox(b, {scale[0], scale[1], scale[2]});
    translateBox(b, local);
    mergeBox(box, b);
}

}  // namespace vela
