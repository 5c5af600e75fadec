// The picture painter's tools: colours and vectors, float canvases, noise,
// marble, blur, and the conversion of a finished canvas into an indexed
// picture (256 dithered colours through libimagequant, or pure greys).
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "content/gif_writer.h"
#include "std/_def.h"

namespace vela::paint {

struct Vec3 {
    double x = 0, y = 0, z = 0;
    Vec3() = default;
    constexpr Vec3(double x, double y, double z) : x(x), y(y), z(z) {}
    Vec3 operator+(const Vec3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    Vec3 operator-(const Vec3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    Vec3 operator*(const Vec3& o) const { return {x * o.x, y * o.y, z * o.z}; }
    Vec3 operator*(double s) const { return {x * s, y * s, z * s}; }
    Vec3 operator/(double s) const { return {x / s, y / s, z / s}; }
    Vec3& operator+=(const Vec3& o) { return *this = *this + o; }
};
inline double dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline double length(const Vec3& a) { return std::sqrt(dot(a, a)); }
inline Vec3 normalize(const Vec3& a) { double l = length(a); return l > 0 ? a / l : a; }
inline Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline Vec3 mix(const Vec3& a, const Vec3& b, double t) { return a + (b - a) * t; }
inline double mix(double a, double b, double t) { return a + (b - a) * t; }
inline double clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }
inline double smoothstep(double e0, double e1, double v) {
    double t = clamp01((v - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}
// A colour given as 0-255 bytes.
inline Vec3 rgb(double r, double g, double b) { return {r / 255, g / 255, b / 255}; }

// Colours (0 to 1, display values) or greys in the three channels alike.
struct Canvas {
    int width = 0;
    int height = 0;
    std::vector<Vec3> pixels;
    Canvas() = default;
    Canvas(int w, int h, Vec3 fill = {}) : width(w), height(h), pixels(size_t(w) * h, fill) {}
    Vec3& at(int x, int y) { return pixels[size_t(y) * width + x]; }
    const Vec3& at(int x, int y) const { return pixels[size_t(y) * width + x]; }
    // Bilinear, clamped at the edges.
    Vec3 sample(double x, double y) const;
};

// One value per pixel (coverage, height).
struct Plane {
    int width = 0;
    int height = 0;
    std::vector<double> values;
    Plane() = default;
    Plane(int w, int h, double fill = 0) : width(w), height(h), values(size_t(w) * h, fill) {}
    double& at(int x, int y) { return values[size_t(y) * width + x]; }
    double at(int x, int y) const { return values[size_t(y) * width + x]; }
    double clamped(int x, int y) const;
    double sample(double x, double y) const;
};

// The mean of each factor × factor block.
Canvas downsample(const Canvas& big, int factor);
// Three box passes (close to a Gaussian of about `radius` pixels).
void blur(Plane& plane, double radius);
void blur(Canvas& canvas, double radius);

// Lattice noise in 0..1 from an integer hash; `period` > 0 makes it repeat
// every `period` units in x and y (tileable textures).
double hash01(i64 x, i64 y, i64 z, u32 seed);
double noise(double x, double y, double z, u32 seed, int period = 0);
double fbm(double x, double y, double z, int octaves, u32 seed, int period = 0);
// Turbulent folds (|signed noise| summed), 0..about 1.
double ridged(double x, double y, double z, int octaves, u32 seed, int period = 0);

// Veined marble at a point: base and vein colours mixed along warped bands.
struct Marble {
    Vec3 base{0.80, 0.82, 0.86};
    Vec3 vein{0.25, 0.28, 0.34};
    double scale = 2.0;
    double warp = 3.0;
    u32 seed = 1;
    int period = 0;
    Vec3 at(const Vec3& p) const;
};

// A small deterministic random sequence.
class Random {
public:
    explicit Random(u32 seed) : state(seed * 2654435761u + 12345u) {}
    u32 next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    double unit() { return (next() >> 8) * (1.0 / 16777216.0); }
    double range(double a, double b) { return a + (b - a) * unit(); }

private:
    u32 state;
};

// Up to `colours` colours, Floyd–Steinberg dithered by libimagequant.
bool quantize(const Canvas& canvas, int colours, IndexedPicture& out, std::string& error);
// The canvas's brightness as 256 pure greys (palette entry i = (i, i, i)).
IndexedPicture toGrey(const Canvas& canvas);

}  // namespace vela::paint
