// Whole frames through Animation::render (transform, clipping, projection,
// rasterising, clear) beside llvmpipe drawing the same textured torus with
// the same camera through OSMesa, single-threaded and with its default
// threads; a scene with 2,000 live particles; and a torus that straddles
// all five clip planes.
//
// llvmpipe reads its thread count once per process, so the single-threaded
// figure is measured in a child process started before any GL context
// exists, and reported here as manual time.
//
//   bench_pipeline --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
//
// With VELA_BENCH_PICTURES=DIR the last frame of each benchmark is written
// to DIR as a PNG, to see that both renderers draw the same thing.
#include <GL/gl.h>
#include <png.h>
#include <GL/osmesa.h>
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine3d/render_pipeline.h"
#include "engine3d/render_scene.h"

namespace vela {
namespace {

constexpr u32 kWidth = 320, kHeight = 240;

// A 256 x 256 Bgrx32 checker with a colour ramp, shared by both renderers.
MemImage& checker() {
    static MemImage image;
    if (!image.isOpen()) {
        image.create(Point(256, 256), Bgrx32, 0, nullptr, 0);
        for (u32 y = 0; y < 256; ++y) {
            u32* row = reinterpret_cast<u32*>(image.row(y));
            for (u32 x = 0; x < 256; ++x)
                row[x] = (((x >> 5) ^ (y >> 5)) & 1) ? 0x00F0C080u | (x << 8) : 0x00203040u | y;
        }
    }
    return image;
}

// A radial 32 x 32 sprite mask.
MemImage& spriteMask() {
    static MemImage image;
    if (!image.isOpen()) {
        image.create(Point(32, 32), InvGrey8, 0, nullptr, 0);
        for (u32 y = 0; y < 32; ++y)
            for (u32 x = 0; x < 32; ++x) {
                const float dx = (static_cast<float>(x) - 15.5f) / 16.0f, dy = (static_cast<float>(y) - 15.5f) / 16.0f;
                const float d = std::sqrt(dx * dx + dy * dy);
                image.row(y)[x] = static_cast<u8>(d >= 1.0f ? 255.0f : d * 255.0f);
            }
    }
    return image;
}

// BGRA rows, top first (flipped: GL's rows run bottom up).
void picture(const char* name, const u8* bgra, bool bottomUp) {
    const char* dir = std::getenv("VELA_BENCH_PICTURES");
    if (dir == nullptr) return;
    FILE* f = std::fopen((std::string(dir) + "/" + name + ".png").c_str(), "wb");
    if (f == nullptr) return;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<u8> row(kWidth * 3);
    for (u32 y = 0; y < kHeight; ++y) {
        const u8* p = bgra + size_t{bottomUp ? kHeight - 1 - y : y} * kWidth * 4;
        for (u32 x = 0; x < kWidth; ++x)
            row[3 * x] = p[4 * x + 2], row[3 * x + 1] = p[4 * x + 1], row[3 * x + 2] = p[4 * x];
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

void picture(const char* name, stage::Stage& st) { picture(name, st.target.pixels, false); }

Material* textured(System& s) {
    Material* m = stage::colour(s, "checker", 0x808080, 0x80 | Poly_Material::flagTextured);
    return m;
}

// Materials whose pictures are set here, not read from files.
void giveTextures(System& s) {
    for (u32 i = 1; i <= s.materials.count(); ++i) {
        Material* m = s.materials[i];
        m->prepare(s.target);
        if (m->flags & Poly_Material::flagSprite)
            m->texture = &spriteMask();
        else if (m->flags & Poly_Material::flagTextured)
            m->texture = &checker();
    }
}

// The rasteriser benchmark's torus: ring and tube of 48 steps with the seam
// vertices repeated (4,608 triangles), major radius 1.0, minor 0.42, the
// texture repeating 4 times around the ring and twice around the tube,
// tilted by 1.05 about x and 3.3 in front of a camera with a 60 degree
// view. The tilt is put into the mesh; the camera has no target, so it
// looks along +z from the origin with camera space equal to world space
// (y down).
constexpr int kRing = 48, kTube = 48;
constexpr double kMajor = 1.0, kMinor = 0.42, kDistance = 3.3, kTilt = 1.05;
constexpr float kFov60 = 1.0471976f;

Mesh* benchTorus(System& s, u32 id, Material* m) {
    Mesh* mesh = s.meshes.append(new Mesh);
    mesh->system = &s;
    mesh->id = id;
    mesh->meshFlags = Mesh::flagMapped;
    const double cx = std::cos(kTilt), sx = std::sin(kTilt);
    for (int i = 0; i <= kRing; ++i)
        for (int j = 0; j <= kTube; ++j) {
            const double a = 2 * M_PI * i / kRing, b = 2 * M_PI * j / kTube;
            const double r = kMajor + kMinor * std::cos(b);
            const double x = r * std::cos(a), y = r * std::sin(a), z = kMinor * std::sin(b);
            // GL eye space after Rx(tilt), then y and z turned to ours.
            const double ex = x, ey = cx * y - sx * z, ez = sx * y + cx * z;
            mesh->addVertex(static_cast<float>(ex), static_cast<float>(-ey), static_cast<float>(-ez),
                            static_cast<float>(4.0 * i / kRing * 65536.0), static_cast<float>(2.0 * j / kTube * 65536.0));
        }
    for (int i = 0; i < kRing; ++i)
        for (int j = 0; j < kTube; ++j) {
            const u32 p = static_cast<u32>(i * (kTube + 1) + j) + 1, q = p + kTube + 1;
            mesh->addFace(p, q, q + 1);
            mesh->addFace(p, q + 1, p + 1);
        }
    mesh->addGroup(m, 1, mesh->faces.count);
    return mesh;
}

struct TorusScene {
    stage::Stage st{0.0f, kWidth, kHeight};
    Object* torus = nullptr;
    TorusScene() {
        benchTorus(st.s, 60, textured(st.s));
        torus = st.place(10, 60, 0, 0, static_cast<float>(kDistance));
        st.cam->targetId = 999;  // none: looks along +z
        sample::keys(st.cam->fovTrack, {sample::key(0, kFov60)});
        st.ready();
        giveTextures(st.s);
    }
};

// ---- llvmpipe through OSMesa -------------------------------------------

struct GlTorus {
    OSMesaContext context = nullptr;
    std::vector<u8> buffer = std::vector<u8>(size_t{kWidth} * kHeight * 4);
    std::vector<float> positions, uvs;
    std::vector<unsigned> indices;
    GLuint texture = 0;
    float modelView[16] = {};

    bool open() {
        context = OSMesaCreateContextExt(OSMESA_BGRA, 24, 0, 0, nullptr);
        if (context == nullptr || !OSMesaMakeCurrent(context, buffer.data(), GL_UNSIGNED_BYTE, kWidth, kHeight))
            return false;
        // The same mesh, camera and texture as the pipeline's scene.
        TorusScene scene;
        scene.st.a->render(0);
        const Mesh& mesh = *scene.torus->mesh;
        for (u32 k = 1; k <= mesh.vertices.count; ++k) {
            const MeshVertex& v = mesh.vertex(k);
            positions.insert(positions.end(), {v.x, v.y, v.z});
            uvs.insert(uvs.end(), {v.u / 65536.0f, v.v / 65536.0f});
        }
        for (u32 f = 1; f <= mesh.faces.count; ++f)
            for (u32 c : mesh.face(f).corner) indices.push_back(c - 1);
        // Camera space (x right, y down, z ahead) to GL eye space (y up,
        // z behind): flip y and z.
        Affine34 view, mv;
        scene.st.cam->viewTransform(view);
        multiply(mv, view, scene.torus->world);
        const float flip[3] = {1, -1, -1};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) modelView[c * 4 + r] = mv.m[r][c] * flip[r];
        modelView[15] = 1;

        glViewport(0, 0, kWidth, kHeight);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        const double nearPlane = 1.0, right = nearPlane * std::tan(scene.st.cam->fov / 2.0);
        glFrustum(-right, right, -right * kHeight / kWidth, right * kHeight / kWidth, nearPlane, 1000.0);
        glMatrixMode(GL_MODELVIEW);
        glLoadMatrixf(modelView);
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_CULL_FACE);
        glFrontFace(GL_CCW);  // the faces that run counter-clockwise as seen
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 256, 256, 0, GL_BGRA, GL_UNSIGNED_BYTE, checker().pixels);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        glEnable(GL_TEXTURE_2D);
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glVertexPointer(3, GL_FLOAT, 0, positions.data());
        glTexCoordPointer(2, GL_FLOAT, 0, uvs.data());
        glClearColor(0, 0, 0, 0);
        return true;
    }
    void frame() {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(indices.size()), GL_UNSIGNED_INT, indices.data());
        glFinish();
    }
    ~GlTorus() {
        if (context) OSMesaDestroyContext(context);
    }
};

// Seconds per frame of llvmpipe with one thread, in real time and in the
// process's CPU time (the same on an idle machine), measured before main
// creates any context; 0 when it could not be measured.
struct GlTimes {
    double real = 0, cpu = 0;
};
GlTimes singleThreaded;

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

GlTimes measureGlFrames() {
    GlTorus gl;
    if (!gl.open()) return {};
    for (int i = 0; i < 20; ++i) gl.frame();
    GlTimes best{1e30, 1e30};
    for (int round = 0; round < 5; ++round) {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = cpuSeconds();
        int frames = 0;
        double seconds = 0;
        do {
            gl.frame();
            ++frames;
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        } while (seconds < 0.4);
        best.real = std::min(best.real, seconds / frames);
        best.cpu = std::min(best.cpu, (cpuSeconds() - cpuStart) / frames);
    }
    return best;
}

void measureSingleThreadedGl() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("GALLIUM_DRIVER", "llvmpipe", 1);
        ::setenv("LP_NUM_THREADS", "0", 1);  // rasterise in the calling thread
        const GlTimes t = measureGlFrames();
        (void)!::write(fds[1], &t, sizeof t);
        ::_exit(0);
    }
    ::close(fds[1]);
    GlTimes t;
    if (child > 0 && ::read(fds[0], &t, sizeof t) == sizeof t) singleThreaded = t;
    ::close(fds[0]);
    if (child > 0) ::waitpid(child, nullptr, 0);
}

// ---- benchmarks ---------------------------------------------------------

void frames(benchmark::State& state) { state.SetItemsProcessed(state.iterations()); }

// On a shared machine the fastest of several repetitions says most about
// the code (the single-threaded llvmpipe figure is a best round as well):
// --benchmark_repetitions=N reports it as "_min".
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

void BM_PipelineTorus(benchmark::State& state) {
    TorusScene scene;
    for (auto _ : state) scene.st.frame(0);
    frames(state);
    picture("torus_pipeline", scene.st);
    state.counters["drawn_px"] = [&] {
        u32 n = 0;
        for (u32 y = 0; y < kHeight; ++y)
            for (u32 x = 0; x < kWidth; ++x) n += scene.st.pixel(x, y) != 0;
        return static_cast<double>(n);
    }();
}
BENCHMARK(BM_PipelineTorus)->UseRealTime()->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);

void BM_LlvmpipeTorusDefaultThreads(benchmark::State& state) {
    GlTorus gl;
    if (!gl.open()) {
        state.SkipWithError("no OSMesa context");
        return;
    }
    for (auto _ : state) gl.frame();
    frames(state);
    picture("torus_llvmpipe", gl.buffer.data(), true);
}
BENCHMARK(BM_LlvmpipeTorusDefaultThreads)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", fastest);

void BM_LlvmpipeTorusOneThread(benchmark::State& state) {
    if (singleThreaded.real <= 0) {
        state.SkipWithError("single-threaded llvmpipe could not be measured");
        return;
    }
    for (auto _ : state) state.SetIterationTime(singleThreaded.real);
    frames(state);
    state.counters["cpu_us"] = singleThreaded.cpu * 1e6;
}
BENCHMARK(BM_LlvmpipeTorusOneThread)->UseManualTime()->Iterations(1000)->Unit(benchmark::kMicrosecond);

// An emitter kept at 2,000 live particles (rate 20, decay giving 100
// frames of life), drawn with its glow.
void BM_Particles2000(benchmark::State& state) {
    stage::Stage st(30.0f, kWidth, kHeight);
    Material* spark = stage::colour(st.s, "spark", 0xFFC060, 0x80 | Poly_Material::flagSprite);
    spark->specular = 0x402000;
    stage::square(st.s, 70, spark);
    auto* p = st.place<Particle>(10, 70, 0, -4, 0);
    p->params = {20, 2000, 0.01f, 0.35f, 0.99f, 0.15f, 2.56f, spark->id};
    st.a->gravity[1] = -0.004f;
    st.a->frameCount = 0xFFFFFFFFu;
    st.ready();
    giveTextures(st.s);
    u32 f = 0;
    for (; f < 200; ++f) st.frame(f);
    for (auto _ : state) st.frame(f++);
    frames(state);
    state.counters["alive"] = p->aliveCount();
    picture("particles", st);
}
BENCHMARK(BM_Particles2000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The camera inside the torus's ring: the near plane and all four sides
// cut it.
void BM_TorusAllClipPlanes(benchmark::State& state) {
    stage::Stage st(1.5f, kWidth, kHeight);
    stage::torus(st.s, 60, textured(st.s), 3.0f, 1.2f, 48, 48);
    st.place(10, 60);
    st.ready();
    giveTextures(st.s);
    for (auto _ : state) st.frame(0);
    frames(state);
    picture("torus_all_planes", st);
}
BENCHMARK(BM_TorusAllClipPlanes)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vela

int main(int argc, char** argv) {
    vela::measureSingleThreadedGl();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
