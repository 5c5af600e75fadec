// Speed of the rasteriser: fill rate of every fill mode on spans of 8 to 320
// pixels, small triangles per second, the fog pass per frame, and a textured,
// depth-tested, back-face-culled torus of 4,608 triangles at 320 × 240
// beside Mesa's llvmpipe (through OSMesa) drawing the same torus with
// GL_NEAREST and GL_LINEAR, single-threaded and with its default threads.
//
//   bench_engine3d                      Google Benchmark entries, then the torus table
//   bench_engine3d --torus-only         the torus table alone
//   bench_engine3d --torus-seconds=N    seconds per torus measurement, over 5 rounds (default 5)
//   bench_engine3d --torus-picture=DIR  also writes ours and llvmpipe's frame as PPM
//   bench_engine3d --no-torus           the Google Benchmark entries alone
//
// llvmpipe reads LP_NUM_THREADS when its screen is made, once per process, so
// each GL measurement runs in a child process of its own.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine3d/poly_image.h"

#ifdef VELA_HAVE_OSMESA
#include <GL/gl.h>
#include <GL/osmesa.h>
#endif

namespace vela {
namespace {

constexpr u32 kWidth = 320, kHeight = 240;

// A 256 × 256 Bgrx32 texture made from a fixed seed. The llvmpipe run uploads this same image, so
// both renderers sample identical texels.
std::unique_ptr<MemImage> makeTexture(u32 seed) {
    auto t = std::make_unique<MemImage>();
    t->create(Point(256, 256), Bgrx32, 0, nullptr, 0);
    std::mt19937 rng(seed);
    for (u32 y = 0; y < 256; ++y)
        for (u32 x = 0; x < 256; ++x) {
            // A checker with noise: texel steps show, filtering has work.
            const u32 base = ((x >> 5) ^ (y >> 5)) & 1 ? 0xC0 : 0x40;
            // n is 0..63. Red is 0x40 or 0xC0 per 32-texel checker cell, plus n / 2 (at most 0xDF,
            // so it never wraps). Green and blue are masked to 8 bits.
            const u32 n = rng() & 0x3F;
            reinterpret_cast<u32*>(t->row(y))[x] = makeColour(base + n / 2, (x + n) & 0xFF, (y * 3 + n) & 0xFF);
        }
    return t;
}

// One target and three materials that share the texture and alpha 100 and are marked prepared by
// hand. translucent and filtered each add one flag to what plain has.
struct Rig {
    PolyImage target;
    std::unique_ptr<MemImage> texture = makeTexture(7);
    Poly_Material plain, translucent, filtered;
    Rig() {
        target.create(Point(kWidth, kHeight), Bgrx32, 0, nullptr, 0);
        target.useAsTarget();
        // beginFrame is called once here. The fill-rate and small-triangle entries then draw over
        // that same frame on every iteration.
        target.beginFrame();
        for (Poly_Material* m : {&plain, &translucent, &filtered}) {
            m->flags |= Poly_Material::flagPrepared;
            m->texture = texture.get();
            m->alpha = 100;
        }
        translucent.flags |= Poly_Material::flagTranslucent;
        filtered.flags |= Poly_Material::flagFiltered;
    }
    // 0 is plain, 1 is translucent, and any other value is filtered, the same order as modeName.
    Poly_Material* material(int mode) { return mode == 0 ? &plain : mode == 1 ? &translucent : &filtered; }
};

Rig& rig() {
    // One rig serves every entry and the torus table. Because they share it, each sets the target
    // and material again before drawing.
    static Rig r;
    return r;
}

// Screen positions are 16.16 fixed point (x = 3.25 gives 212,992), and row is the integer part of
// y. u and v are stored multiplied by invZ.
RenderVertex corner(double x, double y, double invZ, double u, double v) {
    RenderVertex r;
    r.screenX = static_cast<i32>(std::lround(x * 65536.0));
    r.screenY = static_cast<i32>(std::lround(y * 65536.0));
    r.row = r.screenY >> 16;
    r.invZ = static_cast<float>(invZ);
    r.uOverZ = static_cast<float>(u * invZ);
    r.vOverZ = static_cast<float>(v * invZ);
    return r;
}

const char* modeName(int mode) { return mode == 0 ? "plain" : mode == 1 ? "translucent" : "filtered"; }

// A quad of `length` columns by 200 rows in perspective (depth falling to the
// right), drawn as two triangles: every pixel once.
void BM_FillRate(benchmark::State& state) {
    // range(0) is the fill mode and range(1) the span length in columns.
    const int mode = static_cast<int>(state.range(0));
    const double length = static_cast<double>(state.range(1));
    Rig& r = rig();
    r.target.useAsTarget();
    r.target.setMaterial(r.material(mode));
    const double left = 0, right = length, top = 20, bottom = 220;
    // These are inverse depths. The left edge has twice the invZ of the right, so depth changes
    // across every span. u and v reach 3 × 65536 at the far edges.
    const double nearZ = 1u << 30, farZ = 1u << 29;
    const RenderVertex a = corner(left, top, nearZ, 0, 0), b = corner(left, bottom, nearZ, 0, 65536 * 3);
    const RenderVertex c = corner(right, bottom, farZ, 65536.0 * 3, 65536 * 3),
                       d = corner(right, top, farZ, 65536.0 * 3, 0);
    for (auto _ : state) {
        // The two triangles share the diagonal a–c, so together they cover the quad once.
        drawTriangle(a, b, c);
        drawTriangle(a, c, d);
        benchmark::ClobberMemory();
    }
    // Pixels per iteration are length × 200; for example, 320 columns give 64,000.
    state.SetItemsProcessed(static_cast<i64>(state.iterations()) * static_cast<i64>(length) * 200);
    state.SetLabel(modeName(mode));
}
// 3 modes × 6 lengths make 18 entries.
BENCHMARK(BM_FillRate)->ArgsProduct({{0, 1, 2}, {8, 16, 32, 64, 128, 320}});

// Small triangles (sides of about 6 pixels) all over the frame.
void BM_SmallTriangles(benchmark::State& state) {
    Rig& r = rig();
    r.target.useAsTarget();
    r.target.setMaterial(r.material(static_cast<int>(state.range(0))));
    // A fixed seed gives the same 1,000 triangles on every run and in every mode.
    std::mt19937 rng(3);
    // Corners reach from x − 6 to x + 9 and from y to y + 9, around a start point in [4, 308) ×
    // [4, 228).
    std::uniform_real_distribution<double> px(4, kWidth - 12), py(4, kHeight - 12), d(0, 6);
    std::vector<RenderVertex> v;
    for (int i = 0; i < 1000; ++i) {
        const double x = px(rng), y = py(rng);
        // All three corners of a triangle share one inverse depth, 1e8 + i, so each later triangle
        // has a slightly larger invZ.
        const double z = 1e8 + i;
        v.push_back(corner(x, y, z, 0, 0));
        v.push_back(corner(x - d(rng), y + 3 + d(rng), z, 0, 65536 / 8));
        v.push_back(corner(x + 3 + d(rng), y + d(rng), z, 65536 / 8, 0));
    }
    for (auto _ : state) {
        for (size_t i = 0; i < v.size(); i += 3) drawTriangle(v[i], v[i + 1], v[i + 2]);
        benchmark::ClobberMemory();
    }
    // Counted in triangles: 1,000 per iteration.
    state.SetItemsProcessed(static_cast<i64>(state.iterations()) * 1000);
    state.SetLabel(modeName(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_SmallTriangles)->Arg(0)->Arg(2);

// The fog pass over a 320 × 240 frame with depths around the fog start.
void BM_FogPass(benchmark::State& state) {
    const bool withTrail = state.range(0) != 0;
    PolyImage image;
    image.create(Point(kWidth, kHeight), Bgrx32, 0, nullptr, 0);
    // The fog is white and starts at a depth of 10,000,000. The argument chooses the trail
    // variant.
    image.setFog(0x00FFFFFF, 10000000, 7, withTrail);
    std::mt19937 rng(5);
    for (u32 i = 0; i < kWidth * kHeight; ++i) {
        // About a third of the depths are 0. The rest fall in 0..19,999,999, on both sides of the
        // fog start. Pixel colours are random.
        image.depth[i] = rng() % 3 == 0 ? 0 : 10000000 + (static_cast<i32>(rng() % 20000000) - 10000000);
        reinterpret_cast<u32*>(image.pixels)[i] = rng();
    }
    for (auto _ : state) {
        // finishFrame runs over the same buffers on every iteration, and 76,800 pixels are counted
        // each time.
        image.finishFrame();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<i64>(state.iterations()) * kWidth * kHeight);
    state.SetLabel(withTrail ? "with trail" : "without trail");
}
BENCHMARK(BM_FogPass)->Arg(0)->Arg(1);

// ------------------------------------------------------------ the torus

constexpr int kRing = 48, kTube = 48;
// kTanHalfFov is tan 30°, half of the 60° horizontal view. The torus centre sits 2.7 in front of
// the camera.
constexpr double kMajor = 1.0, kMinor = 0.42, kDistance = 2.7, kTanHalfFov = 0.57735026918962573;  // 60°

// Seam vertices are repeated, giving 49 × 49 = 2,401 vertices so texture coordinates can reach 4
// and 2 at the last ring and tube step. There are 48 × 48 × 2 = 4,608 triangles, and indices are
// 0-based.
struct Torus {
    std::vector<float> position;  // x, y, z per vertex
    std::vector<float> texcoord;  // s, t per vertex (texture repeats: s 4 times, t 2 times)
    std::vector<u32> index;       // 3 per triangle, counter-clockwise seen from outside
    Torus() {
        for (int i = 0; i <= kRing; ++i)
            for (int j = 0; j <= kTube; ++j) {
                const double a = 2 * M_PI * i / kRing, b = 2 * M_PI * j / kTube;
                const double r = kMajor + kMinor * std::cos(b);
                position.push_back(static_cast<float>(r * std::cos(a)));
                position.push_back(static_cast<float>(r * std::sin(a)));
                position.push_back(static_cast<float>(kMinor * std::sin(b)));
                texcoord.push_back(static_cast<float>(4.0 * i / kRing));
                texcoord.push_back(static_cast<float>(2.0 * j / kTube));
            }
        for (int i = 0; i < kRing; ++i)
            for (int j = 0; j < kTube; ++j) {
                // p is vertex (i, j) and q the same tube step on the next ring. For i = j = 0 the
                // two triangles are (0, 49, 50) and (0, 50, 1).
                const u32 p = static_cast<u32>(i * (kTube + 1) + j), q = p + kTube + 1;
                for (u32 k : {p, q, q + 1, p, q + 1, p + 1}) index.push_back(k);
            }
    }
    u32 triangles() const { return static_cast<u32>(index.size() / 3); }
};

// Built once and shared by our frame and by the llvmpipe frame, which reads these very arrays.
const Torus& torus() {
    static Torus t;
    return t;
}

// Model to camera (GL convention: the camera looks down -z): a tilt about x,
// a turn about the torus axis, then the distance.
void modelMatrix(int frame, double m[12]) {
    // The turn grows by 0.013 radians per frame number, so successive frames differ. The tilt is
    // fixed at 0.9.
    const double turn = 0.013 * frame, tilt = 0.9;
    const double ct = std::cos(turn), st = std::sin(turn), cx = std::cos(tilt), sx = std::sin(tilt);
    // R = Rx(tilt) * Rz(turn)
    const double r[9] = {ct, -st, 0, cx * st, cx * ct, -sx, sx * st, sx * ct, cx};
    // m is 3 × 4 and row-major: the rotation fills columns 0..2 and the translation column 3. The
    // translation is −2.7 on z only, which puts the torus centre straight ahead of a camera
    // looking down −z.
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) m[row * 4 + col] = r[row * 3 + col];
        m[row * 4 + 3] = row == 2 ? -kDistance : 0;
    }
}

// Our frame: clear, project every vertex as the render pipeline does
// (x / z scaled by half the width over tan(fov / 2), depth 2^31 near / z),
// draw every triangle.
struct OurTorus {
    // Kept between frames, so the vertex buffer is resized only on the first frame.
    std::vector<RenderVertex> projected;
    void frame(PolyImage& target, int frame) {
        const Torus& t = torus();
        const size_t n = t.position.size() / 3;
        projected.resize(n);
        double m[12];
        modelMatrix(frame, m);
        // Pixels per unit of x / depth: 160 / tan 30° ≈ 277.1.
        const double scale = kWidth * 0.5 / kTanHalfFov;
        target.beginFrame();
        for (size_t i = 0; i < n; ++i) {
            const double x = t.position[3 * i], y = t.position[3 * i + 1], z = t.position[3 * i + 2];
            const double cx = m[0] * x + m[1] * y + m[2] * z + m[3];
            const double cy = m[4] * x + m[5] * y + m[6] * z + m[7];
            // Camera z is negative in front, so depth is its negation. The torus reaches at most
            // 1.42 from its centre, so depth stays between 1.28 and 4.12, beyond the near plane at
            // 1.
            const double depth = -(m[8] * x + m[9] * y + m[10] * z + m[11]);
            // invZ = 2^31 / depth, so a depth of 1.28 gives about 1.68e9 and 4.12 gives about
            // 5.2e8.
            const double invZ = 2147483648.0 / depth;  // near plane at 1
            RenderVertex& r = projected[i];
            // x / depth × scale is the distance in pixels from the centre. Adding 160.5, then
            // scaling by 65536 with truncation, gives 16.16 fixed point; for example, a point on
            // the axis lands at 10,518,528.
            r.screenX = static_cast<i32>((cx / depth * scale + kWidth * 0.5 + 0.5) * 65536.0);
            // Camera y points up while rows run down, hence the minus sign.
            r.screenY = static_cast<i32>((-cy / depth * scale + kHeight * 0.5 + 0.5) * 65536.0);
            r.row = r.screenY >> 16;
            r.invZ = static_cast<float>(invZ);
            // Texture coordinates are scaled to 65536 per repeat and multiplied by invZ, as
            // corner() does.
            r.uOverZ = static_cast<float>(t.texcoord[2 * i] * 65536.0 * invZ);
            r.vOverZ = static_cast<float>(t.texcoord[2 * i + 1] * 65536.0 * invZ);
        }
        for (size_t k = 0; k < t.index.size(); k += 3)
            drawTriangle(projected[t.index[k]], projected[t.index[k + 1]], projected[t.index[k + 2]]);
    }
};

void BM_TorusOurs(benchmark::State& state) {
    Rig& r = rig();
    r.target.useAsTarget();
    // range(0) of 0 selects plain; 1 selects filtered.
    r.target.setMaterial(state.range(0) ? &r.filtered : &r.plain);
    OurTorus ours;
    int frame = 0;
    for (auto _ : state) {
        // The frame number grows each iteration, so the torus keeps turning, as in the llvmpipe
        // loop.
        ours.frame(r.target, frame++);
        benchmark::ClobberMemory();
    }
    // Counted in triangles: 4,608 per frame.
    state.SetItemsProcessed(static_cast<i64>(state.iterations()) * torus().triangles());
    state.SetLabel(state.range(0) ? "filtered" : "plain");
}
// On a shared machine the fastest of several repetitions says most about
// the code: --benchmark_repetitions=N reports it as "_min".
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
BENCHMARK(BM_TorusOurs)->Arg(0)->Arg(1)->ComputeStatistics("min", fastest);

// Frames per second of `frame` run for about `seconds` after a warm-up.
double framesPerSecond(const std::function<void(int)>& frame, double seconds) {
    // Ten untimed warm-up frames run first, then frames are numbered again from 0. The loop stops
    // once the time is up and at least 20 frames are done, so a time of 0 still measures 20
    // frames.
    for (int i = 0; i < 10; ++i) frame(i);
    const auto start = std::chrono::steady_clock::now();
    int frames = 0;
    double elapsed = 0;
    do {
        frame(frames);
        ++frames;
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (elapsed < seconds || frames < 20);
    // Returns frames over measured seconds; for example, 500 frames in 2.0 s give 250.
    return frames / elapsed;
}

// Writes a binary PPM in which B, G, R, X bytes become R, G, B triples. bottomUp reads rows
// starting from the last, for buffers whose rows run bottom up. Returns silently when the file
// cannot be opened.
void writePpm(const std::string& path, const u8* bgrx, u32 w, u32 h, bool bottomUp) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fprintf(f, "P6\n%u %u\n255\n", w, h);
    for (u32 y = 0; y < h; ++y) {
        const u8* row = bgrx + u64{bottomUp ? h - 1 - y : y} * w * 4;
        for (u32 x = 0; x < w; ++x) {
            const u8 rgb[3] = {row[4 * x + 2], row[4 * x + 1], row[4 * x]};
            std::fwrite(rgb, 1, 3, f);
        }
    }
    std::fclose(f);
}

#ifdef VELA_HAVE_OSMESA
// One llvmpipe measurement, in this (child) process.
double glFramesPerSecond(bool linear, double seconds, const std::string& picture, std::string& renderer) {
    // Returns -1 when no context can be created or made current.
    OSMesaContext context = OSMesaCreateContextExt(OSMESA_BGRA, 24, 0, 0, nullptr);
    if (!context) return -1;
    std::vector<u8> buffer(kWidth * kHeight * 4);
    if (!OSMesaMakeCurrent(context, buffer.data(), GL_UNSIGNED_BYTE, kWidth, kHeight)) return -1;
    // The renderer's name is passed back so the table can show which driver was measured.
    renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const MemImage& source = *rig().texture;
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    // Uploads our texture unchanged. GL_BGRA matches the B, G, R, X byte order of Bgrx32.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 256, 256, 0, GL_BGRA, GL_UNSIGNED_BYTE, source.pixels);
    const GLint filter = linear ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glViewport(0, 0, kWidth, kHeight);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    const double aspect = static_cast<double>(kHeight) / kWidth;
    // A near plane at 1 with a half-width of tan 30° gives the same 60° horizontal view as
    // OurTorus's scale. The height is scaled by 240 / 320.
    glFrustum(-kTanHalfFov, kTanHalfFov, -kTanHalfFov * aspect, kTanHalfFov * aspect, 1.0, 100.0);
    glMatrixMode(GL_MODELVIEW);
    glClearColor(0, 0, 0, 0);
    const Torus& t = torus();
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, t.position.data());
    glTexCoordPointer(2, GL_FLOAT, 0, t.texcoord.data());
    auto frame = [&](int k) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        double m[12];
        modelMatrix(k, m);
        // Transposes the row-major 3 × 4 matrix into GL's column-major 4 × 4, with a bottom row of
        // 0, 0, 0, 1.
        const GLdouble columnMajor[16] = {m[0], m[4], m[8],  0, m[1], m[5], m[9],  0,
                                          m[2], m[6], m[10], 0, m[3], m[7], m[11], 1};
        glLoadMatrixd(columnMajor);
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(t.index.size()), GL_UNSIGNED_INT, t.index.data());
        glFinish();
    };
    const double fps = framesPerSecond(frame, seconds);
    // The picture is frame 100, the same frame number our renderer writes.
    if (!picture.empty()) {
        frame(100);
        writePpm(picture, buffer.data(), kWidth, kHeight, true);
    }
    OSMesaDestroyContext(context);
    return fps;
}

// Runs one measurement in a child with LP_NUM_THREADS set (or not).
double glInChild(bool linear, const char* threads, double seconds, const std::string& picture, std::string& renderer) {
    // Each measurement gets a fresh process because llvmpipe reads LP_NUM_THREADS only once. The
    // result travels back through this pipe as text.
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        setenv("GALLIUM_DRIVER", "llvmpipe", 1);
        // The variables are set in the child before any context exists. A null threads value
        // leaves llvmpipe its default thread count.
        if (threads)
            setenv("LP_NUM_THREADS", threads, 1);
        else
            unsetenv("LP_NUM_THREADS");
        std::string name;
        const double fps = glFramesPerSecond(linear, seconds, picture, name);
        char line[256];
        const int n = std::snprintf(line, sizeof line, "%.3f %s", fps, name.c_str());
        // _exit ends the child without running static destructors or flushing inherited stdio
        // buffers. Its write end closes as it exits.
        if (write(fds[1], line, static_cast<size_t>(n)) < 0) _exit(1);
        _exit(0);
    }
    // The parent must close its copy of the write end, or the read below would never see end of
    // file.
    close(fds[1]);
    char line[256] = {};
    size_t got = 0;
    // Reads until end of file or 255 bytes, leaving room for the terminating zero.
    for (ssize_t n; got < sizeof line - 1 && (n = read(fds[0], line + got, sizeof line - 1 - got)) > 0;)
        got += static_cast<size_t>(n);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    double fps = -1;
    char name[200] = {};
    // fps stays -1 when nothing parsable was read. A line holding only a number gives an empty
    // renderer name.
    if (std::sscanf(line, "%lf %199[^\n]", &fps, name) >= 1) renderer = name;
    return fps;
}
#endif

// The six measurements run in turn, several rounds over, each keeping its
// best round: other work on the machine then weighs on all of them alike.
void torusTable(double seconds, const std::string& pictures) {
    Rig& r = rig();
    OurTorus ours;
    r.target.useAsTarget();
    // Coverage of one frame, for the record.
    r.target.setMaterial(&r.plain);
    // One untimed plain frame counts the pixels whose depth is non-zero, and that count is printed
    // as the coverage percentage.
    ours.frame(r.target, 0);
    u32 covered = 0;
    for (u32 i = 0; i < kWidth * kHeight; ++i) covered += r.target.depth[i] != 0;
    std::printf("\nTorus: %u triangles, %u x %u, 256 x 256 texture; one frame covers %.1f%% of the pixels\n",
                torus().triangles(), kWidth, kHeight, 100.0 * covered / (kWidth * kHeight));
    constexpr int kRounds = 5;
    // Each round gives every measurement a fifth of the total time, so the default 5 seconds means
    // 1 second each.
    const double perRound = seconds / kRounds;
    double oursFps[2] = {0, 0};
#ifdef VELA_HAVE_OSMESA
    double glFps[2][2] = {{0, 0}, {0, 0}};  // [linear][default threads]
    std::string renderer;
#endif
    for (int round = 0; round < kRounds; ++round) {
        for (int filtered = 0; filtered < 2; ++filtered) {
            r.target.useAsTarget();
            r.target.setMaterial(filtered ? &r.filtered : &r.plain);
            oursFps[filtered] =
                std::max(oursFps[filtered], framesPerSecond([&](int k) { ours.frame(r.target, k); }, perRound));
            // Our pictures come from round 0 only, drawn as frame 100 after that round's
            // measurement.
            if (!pictures.empty() && round == 0) {
                ours.frame(r.target, 100);
                writePpm(pictures + (filtered ? "/ours_filtered.ppm" : "/ours_plain.ppm"), r.target.pixels, kWidth,
                         kHeight, false);
            }
        }
#ifdef VELA_HAVE_OSMESA
        for (int linear = 0; linear < 2; ++linear)
            for (int threads = 0; threads < 2; ++threads) {
                // Only the default-thread run in round 0 writes llvmpipe's picture, once per
                // filter.
                const std::string picture = pictures.empty() || threads == 0 || round > 0
                                                ? std::string()
                                                : pictures + (linear ? "/gl_linear.ppm" : "/gl_nearest.ppm");
                // Index 0 passes the string 0 (LP_NUM_THREADS=0); index 1 passes null (default
                // threads).
                const double fps = glInChild(linear != 0, threads ? nullptr : "0", perRound, picture, renderer);
                // A failed run returns -1, which never beats the starting 0.
                glFps[linear][threads] = std::max(glFps[linear][threads], fps);
            }
#endif
    }
    std::printf("%-44s %12s %14s\n", "", "frames/s", "ours / this");
    std::printf("%-44s %12.1f\n", "ours, plain (one core)", oursFps[0]);
    std::printf("%-44s %12.1f\n", "ours, filtered (one core)", oursFps[1]);
#ifdef VELA_HAVE_OSMESA
    for (int linear = 0; linear < 2; ++linear)
        for (int threads = 0; threads < 2; ++threads) {
            char label[80];
            std::snprintf(label, sizeof label, "llvmpipe %s, %s", linear ? "GL_LINEAR" : "GL_NEAREST",
                          threads ? "default threads" : "LP_NUM_THREADS=0");
            const double fps = glFps[linear][threads];
            // The ratio pairs plain with GL_NEAREST and filtered with GL_LINEAR, and a value above
            // 1 means ours is faster. A remaining 0 means every round failed.
            if (fps > 0)
                std::printf("%-44s %12.1f %14.2f\n", label, fps, oursFps[linear] / fps);
            else
                std::printf("%-44s %12s\n", label, "failed");
        }
    std::printf("renderer: %s; this machine: %ld processors; best of %d rounds\n", renderer.c_str(),
                sysconf(_SC_NPROCESSORS_ONLN), kRounds);
#else
    std::printf("(built without OSMesa: no llvmpipe comparison)\n");
#endif
    std::fflush(stdout);
}

}  // namespace
}  // namespace vela

int main(int argc, char** argv) {
    bool torusOnly = false, torus = true;
    double seconds = 5;
    std::string pictures;
    std::vector<char*> rest;
    // The loop starts at 0 so the program name stays first in rest, as Initialize expects. The
    // torus flags are removed so Google Benchmark never sees them. A seconds value atof cannot
    // read gives 0, which still measures 20 frames per run.
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--torus-only") == 0)
            torusOnly = true;
        else if (std::strcmp(argv[i], "--no-torus") == 0)
            torus = false;
        else if (std::strncmp(argv[i], "--torus-seconds=", 16) == 0)
            seconds = std::atof(argv[i] + 16);
        else if (std::strncmp(argv[i], "--torus-picture=", 16) == 0)
            pictures = argv[i] + 16;
        else
            rest.push_back(argv[i]);
    }
    // --torus-only skips the Google Benchmark entries and --no-torus skips the table; given both,
    // nothing runs.
    if (!torusOnly) {
        int n = static_cast<int>(rest.size());
        benchmark::Initialize(&n, rest.data());
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    // The table runs after the entries and reuses the rig they drew into.
    if (torus) vela::torusTable(seconds, pictures);
    return 0;
}
