// Animations: loading and saving the unit records, linking the hierarchy
// without loops, preparing and updating.
#include "engine3d/animation.h"

#include <vector>

#include "engine3d/camera.h"
#include "engine3d/particle_unit.h"
#include "engine3d/system.h"

namespace vela {

Unit* Animation::addUnit(Unit* unit) {
    // The back pointer is set before the unit joins the list, and the return value is whatever
    // append returns.
    unit->animation = this;
    return units.append(unit);
}

void Animation::load(SceneReader& in) {
    ChunkWalk walk(in);
    u32 chunk = 0;
    // walk.end() runs for every chunk, whether or not it is known, so unknown chunk ids are passed
    // over without creating a unit.
    while (walk.next(chunk)) {
        Unit* unit = nullptr;
        switch (chunk) {
            case chunk_id::animationHeader:
                reserved0 = in.u32v();
                reserved1 = in.u32v();
                frameCount = in.u32v();
                reserved3 = in.u32v();
                gravity[0] = in.f32();
                gravity[1] = in.f32();
                gravity[2] = in.f32();
                break;
            case chunk_id::objectUnit: unit = new Object; break;
            case chunk_id::cameraUnit: unit = new Camera; break;
            case chunk_id::lightRampUnit: unit = new LightRamp; break;
            case chunk_id::plainUnit: unit = new Unit; break;
            case chunk_id::particleUnit: unit = new Particle; break;
            default: break;
        }
        if (unit != nullptr) {
            // The unit is added first, so its animation pointer is already set while it loads.
            addUnit(unit);
            unit->load(in);
        }
        walk.end();
    }
    // Linking waits until every unit is loaded, so a parent may come before or after its child in
    // the file.
    linkUnits();
}

bool Animation::save(SceneWriter& out) const {
    out.begin(chunk_id::animationHeader);
    out.u32v(reserved0);
    out.u32v(reserved1);
    out.u32v(frameCount);
    out.u32v(reserved3);
    for (float g : gravity) out.f32(g);
    out.end();
    for (u32 i = 1; i <= units.count(); ++i) {
        const Unit* u = units[i];
        // Any kind not listed is saved as a plain unit chunk.
        u32 chunk = chunk_id::plainUnit;
        switch (u->classKind()) {
            case kindObject: chunk = chunk_id::objectUnit; break;
            case kindLightRamp: chunk = chunk_id::lightRampUnit; break;
            case kindCamera: chunk = chunk_id::cameraUnit; break;
            case kindParticle: chunk = chunk_id::particleUnit; break;
            default: break;
        }
        out.begin(chunk);
        const bool ok = u->save(out);
        // The chunk is closed before ok is checked. After a failure, later units are not written.
        out.end();
        if (!ok) return false;
    }
    return true;
}

Unit* Animation::findUnit(u32 identifier) {
    const u32 n = units.count();
    // The id-to-position index is rebuilt lazily, when the unit count changes or the index is
    // marked stale.
    if (unitIndexed_ != n || unitIndexStale_) {
        unitIndex_.clear();
        // Filling from the last position down lets the earliest unit win for a shared id. For
        // example, id 7 at positions 2 and 5 maps to 2.
        for (u32 i = n; i >= 1; --i) unitIndex_[units[i]->id] = i;
        unitIndexed_ = n;
        unitIndexStale_ = false;
    }
    auto it = unitIndex_.find(identifier);
    if (it == unitIndex_.end()) return nullptr;
    Unit* u = units[it->second];
    if (u->id != identifier) {  // an identifier changed since the index was built
        unitIndexStale_ = true;
        // The recursion runs once: after the rebuild, the index agrees with the current ids.
        return findUnit(identifier);
    }
    return u;
}

Unit* Animation::resolvedParent(const Unit& unit) {
    // During linkUnits the parent is already resolved and free of loops, so no lookup or check is
    // needed.
    if (linkingAll) return unit.pendingParent;
    Unit* p = findUnit(unit.parentId);
    // The hierarchy has no loops, so this walk ends; if it meets the unit,
    // linking there would make one.
    for (Unit* a = p; a != nullptr; a = a->parent)
        if (a == &unit) return nullptr;
    return p;
}

void Animation::linkUnits() {
    const u32 n = units.count();
    for (u32 i = 1; i <= n; ++i) {
        Unit* u = units[i];
        // All links and firstRoot are cleared, so each unit's link() rebuilds the hierarchy from
        // nothing.
        u->parent = u->firstChild = u->nextSibling = nullptr;
    }
    firstRoot = nullptr;
    unitIndexStale_ = true;

    // Resolve every parent, then cut the loops: the parent links form a
    // graph with at most one edge out of each unit, so one colouring pass
    // finds every unit that lies on a cycle.
    std::unordered_map<const Unit*, u32> position;
    position.reserve(n);
    for (u32 i = 1; i <= n; ++i) position[units[i]] = i;
    std::vector<u32> parentPos(n + 1, 0);
    std::vector<u8> state(n + 1, 0);  // 0 new, 1 on the current path, 2 done
    for (u32 i = 1; i <= n; ++i) {
        Unit* p = findUnit(units[i]->parentId);
        // A parentPos of 0 means the unit is a root, either because it has no parent or because
        // its parent id is not found. Position 0 is unused because the list is 1-based.
        parentPos[i] = p ? position[p] : 0;
    }
    u32 duplicates = 0;
    for (u32 i = 1; i <= n; ++i)
        if (findUnit(units[i]->id) != units[i]) ++duplicates;
    u32 loops = 0;
    std::vector<u32> path;
    for (u32 i = 1; i <= n; ++i) {
        if (state[i] != 0) continue;
        path.clear();
        u32 j = i;
        // Follows parent links from i, marking each unit as on the path, and stops at a root or at
        // an already visited unit.
        while (j != 0 && state[j] == 0) {
            state[j] = 1;
            path.push_back(j);
            j = parentPos[j];
        }
        // Only a stop on the current path means a loop. For example, the chain 1→2→3→2 has path
        // [1, 2, 3] and stops at j = 2. Units 3 and 2 lose their parents (loops += 2), while unit
        // 1 keeps its parent 2. A unit that is its own parent is cut the same way.
        if (j != 0 && state[j] == 1) {
            // j is on the path just walked: from j on, the path is a loop.
            for (auto k = path.rbegin(); k != path.rend(); ++k) {
                parentPos[*k] = 0;
                ++loops;
                if (*k == j) break;
            }
        }
        // Finished units stop later walks immediately, so each unit is walked only once.
        for (u32 k : path) state[k] = 2;
    }
    if (system) {
        if (duplicates) system->note("animation: %u units share an identifier with an earlier unit", duplicates);
        if (loops) system->note("animation: %u units whose parents form a loop made roots", loops);
    }

    // With linkingAll set, every link() call takes pendingParent through resolvedParent. The
    // pending parents are cleared again afterwards.
    linkingAll = true;
    for (u32 i = 1; i <= n; ++i) units[i]->pendingParent = parentPos[i] ? units[parentPos[i]] : nullptr;
    for (u32 i = 1; i <= n; ++i) units[i]->link();
    for (u32 i = 1; i <= n; ++i) units[i]->pendingParent = nullptr;
    linkingAll = false;
}

void Animation::prepare() {
    // Resets every unit in list order and puts nearPlane back to 1.
    for (u32 i = 1; i <= units.count(); ++i) units[i]->reset();
    nearPlane = 1.0f;
}

void Animation::updateUnits(u32 frameNumber) {
    // Frames past the end show the last frame.
    frame = frameNumber >= frameCount ? frameCount - 1 : frameNumber;
    // Only the roots are called here, following nextSibling from firstRoot.
    for (Unit* u = firstRoot; u != nullptr; u = u->nextSibling) u->update();
}

Camera* Animation::lastCamera() const {
    // Walks backwards so the last camera in list order wins; an empty list returns null.
    for (u32 i = units.count(); i >= 1; --i)
        if (units[i]->classKind() == kindCamera) return static_cast<Camera*>(units[i]);
    return nullptr;
}

}  // namespace vela
