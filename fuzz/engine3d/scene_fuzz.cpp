// Fuzz entry: loads a scene from memory, prepares it, brings every animation
// to a run of frames (forward, past the end, backward), asks every camera
// for its view and every root for its bounds, renders a few frames of every
// animation into a small target, then checks that writing the loaded scene
// and reading it back is a fixed point. Built as a libFuzzer
// target with VELA_FUZZ and, in every build, into the corpus replay driver.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine3d/camera.h"
#include "engine3d/poly_image.h"
#include "engine3d/system.h"

using namespace vela;

namespace {

std::vector<u8> saved(System& s) {
    MemStream out;
    out.open("scene", Stream::modeRead | Stream::modeWrite);
    s.save(out);
    std::vector<u8> bytes;
    if (!s.failed()) bytes.assign(out.data(), out.data() + out.size());
    out.close();
    return bytes;
}

void loadFrom(System& s, const u8* data, size_t size) {
    MemStream in;
    in.open("scene", Stream::modeRead | Stream::modeWrite);
    if (size) in.write(data, static_cast<u32>(size));
    in.seek(0, 0);
    s.load(in);
    in.close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    System scene;
    loadFrom(scene, data, size);
    // Texture names come from the input: look for them in a folder that
    // does not exist, so nothing on the disk is read.
    scene.materialManager.setFolder("no-such-folder-for-fuzzing\\");
    PolyImage target;
    target.create(Point(48, 36), Bgrx32, 0, nullptr, 0);
    target.useAsTarget();
    scene.setTarget(&target);
    scene.prepare();
    for (u32 i = 1; i <= scene.animations.count(); ++i) {
        Animation& a = *scene.animations[i];
        const u32 n = a.frameCount;
        for (u32 f : {0u, 1u, 2u, n / 2, n - 1, n, n + 7, 3u, 0xFFFFFFF0u, 1u}) {
            a.updateUnits(f);
            if (Camera* c = a.lastCamera()) {
                Affine34 view;
                c->viewTransform(view);
            }
        }
        for (Unit* u = a.firstRoot; u != nullptr; u = u->nextSibling) {
            Box box;
            u->addBounds(box);
        }
        for (u32 k = 1; k <= a.units.count(); ++k) a.units[k]->classify();
    }

    const std::vector<u8> first = saved(scene);
    if (!first.empty()) {
        System again;
        loadFrom(again, first.data(), first.size());
        if (saved(again) != first) std::abort();  // reading what we wrote must change nothing
    }

    // Rendering last: preparing materials sets flags that are saved.
    for (u32 i = 1; i <= scene.animations.count(); ++i) {
        Animation& a = *scene.animations[i];
        const u32 n = a.frameCount;
        a.camera = a.lastCamera();
        for (u32 f : {0u, 1u, n / 3, n - 1, 0x80000001u, 2u}) {
            target.beginFrame();
            a.render(f);
            target.finishFrame();
        }
    }
    scene.setTarget(nullptr);
    return 0;
}
