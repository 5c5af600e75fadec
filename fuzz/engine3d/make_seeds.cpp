// Writes the seed corpus of the scene fuzz target from scenes authored with
// the engine's writer: the sample scene, its parts, and a few shapes the
// loader must repair. Run: engine3d_make_seeds fuzz/engine3d/corpus
#include <cstdio>
#include <string>
#include <vector>

#include "engine3d/sample_scene.h"

using namespace vela;

namespace {

std::vector<u8> bytesOf(System& s) {
    MemStream out;
    out.open("scene", Stream::modeRead | Stream::modeWrite);
    s.save(out);
    std::vector<u8> b(out.data(), out.data() + out.size());
    out.close();
    return b;
}

bool write(const std::string& folder, const char* name, const std::vector<u8>& bytes) {
    const std::string path = folder + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: engine3d_make_seeds FOLDER\n");
        return 1;
    }
    const std::string dir = argv[1];
    bool ok = true;

    System s;
    sample::build(s);
    ok &= write(dir, "sample.3dk", bytesOf(s));

    // Materials and meshes without animations.
    ok &= write(dir, "materials-meshes.3dk", [&] {
        System m;
        sample::build(m);
        m.animations.clear();
        return bytesOf(m);
    }());

    // Units whose parents form loops, duplicates and a deep chain.
    System loops;
    sample::build(loops);
    Animation* a = loops.animations[1];
    a->findUnit(10)->parentId = 12;  // 10 -> 12 -> 11 -> 10
    for (u32 i = 0; i < 40; ++i) sample::unit<Unit>(*a, 200 + i, 199 + i);
    sample::unit<Unit>(*a, 11, 0);
    ok &= write(dir, "loops.3dk", bytesOf(loops));

    // A mesh whose faces name missing vertices and whose groups reach past
    // its faces (written through the API, which does not check them).
    System bad;
    sample::build(bad);
    Mesh* m = bad.findMesh(100);
    m->addFace(0, 9, 3);
    m->addFace(1, 2, 40);
    m->addGroup(bad.materials[1], 10, 60);
    ok &= write(dir, "bad-mesh.3dk", bytesOf(bad));

    // Tracks whose values do not cover their segments.
    System tracks;
    sample::build(tracks);
    Object* box = static_cast<Object*>(tracks.animations[1]->findUnit(11));
    box->positionTrack.values.resize(box->positionTrack.values.count - 5);
    box->rotationTrack.segmentLengths.append(7);
    box->hiddenTrack.segmentLengths.append(0);
    ok &= write(dir, "short-tracks.3dk", bytesOf(tracks));

    if (!ok) {
        std::fprintf(stderr, "engine3d_make_seeds: cannot write into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
