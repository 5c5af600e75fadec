// Fuzz entry: loads a scene from memory, prepares it, brings every animation
// to a run of frames (forward, past the end, backward), asks every camera
// for its view and every root for its bounds, then checks that writing the
// loaded scene and reading it back is a fixed point. Built as a libFuzzer
// target with VELA_FUZZ and, in every build, into the corpus replay driver.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine3d/camera.h"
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
    if (first.empty()) return 0;
    System again;
    loadFrom(again, first.data(), first.size());
    if (saved(again) != first) std::abort();  // reading what we wrote must change nothing
    return 0;
}
