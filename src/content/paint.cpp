// Painter tools. Everything is plain double arithmetic in a fixed order, so
// the same sources paint the same pixels on every build.
#include "content/paint.h"

#include <libimagequant.h>

#include <algorithm>

// Declared here with C linkage so that quantize can set the OpenMP thread count without including
// the OpenMP header.
extern "C" void omp_set_num_threads(int);

namespace vela::paint {

// The top-left corner x0 is capped at width - 2 so that x1 = x0 + 1 stays inside the image. At the
// right edge the weight then reaches 1 instead: for width 4 and x = 3, x0 = 2, x1 = 3 and fx = 1,
// which gives exactly the last column. A one-pixel-wide canvas gets x0 = x1 = 0.
Vec3 Canvas::sample(double x, double y) const {
    x = std::clamp(x, 0.0, width - 1.0);
    y = std::clamp(y, 0.0, height - 1.0);
    int x0 = std::min(int(x), width - 2 < 0 ? 0 : width - 2), y0 = std::min(int(y), height - 2 < 0 ? 0 : height - 2);
    int x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, height - 1);
    double fx = x - x0, fy = y - y0;
    return mix(mix(at(x0, y0), at(x1, y0), fx), mix(at(x0, y1), at(x1, y1), fx), fy);
}

// Reads outside the plane repeat the nearest edge value.
double Plane::clamped(int x, int y) const {
    return at(std::clamp(x, 0, width - 1), std::clamp(y, 0, height - 1));
}

// Unlike Canvas::sample, x0 may be the last column. There fx is 0, and clamped keeps the unused x0
// + 1 read in range.
double Plane::sample(double x, double y) const {
    x = std::clamp(x, 0.0, width - 1.0);
    y = std::clamp(y, 0.0, height - 1.0);
    int x0 = int(x), y0 = int(y);
    double fx = x - x0, fy = y - y0;
    return mix(mix(clamped(x0, y0), clamped(x0 + 1, y0), fx), mix(clamped(x0, y0 + 1), clamped(x0 + 1, y0 + 1), fx),
               fy);
}

// The output size is rounded down, so leftover rows and columns are dropped. A 9-wide canvas with
// factor 2 gives 4 columns, and column 8 is never read.
Canvas downsample(const Canvas& big, int factor) {
    Canvas out(big.width / factor, big.height / factor);
    const double scale = 1.0 / (factor * factor);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            Vec3 sum;
            for (int j = 0; j < factor; ++j)
                for (int i = 0; i < factor; ++i) sum += big.at(x * factor + i, y * factor + j);
            out.at(x, y) = sum * scale;
        }
    return out;
}

namespace {

// One box pass along rows (step 1) or columns, edges clamped.
template <typename T, typename Get>
void boxPass(std::vector<T>& values, int width, int height, int radius, bool rows, Get zero) {
    // A radius below 1 leaves the values untouched.
    if (radius < 1) return;
    // n is the length of one line and lines is how many lines there are. With rows false, a line
    // is a column.
    const int n = rows ? width : height, lines = rows ? height : width;
    std::vector<T> line(static_cast<size_t>(n));
    for (int l = 0; l < lines; ++l) {
        // Maps position i on line l to its row-major index, so one loop serves both directions.
        auto index = [&](int i) { return rows ? size_t(l) * width + i : size_t(i) * width + l; };
        T sum = zero();
        // This is the window for output 0. With radius 2 it adds v0, v0, v0, v1, v2, because the
        // clamp repeats the edge value.
        for (int i = -radius; i <= radius; ++i) sum = sum + values[index(std::clamp(i, 0, n - 1))];
        for (int i = 0; i < n; ++i) {
            // Results go to a separate buffer. Writing them back during the sweep would change
            // values that the running sum still has to subtract.
            line[size_t(i)] = sum * (1.0 / (2 * radius + 1));
            // Slides the window one step: the element at i + radius + 1 enters and the one at i -
            // radius leaves. Both are clamped, so the window always holds 2 * radius + 1 terms.
            sum = sum + values[index(std::min(i + radius + 1, n - 1))] - values[index(std::max(i - radius, 0))];
        }
        for (int i = 0; i < n; ++i) values[index(i)] = line[size_t(i)];
    }
}

}  // namespace

void blur(Plane& plane, double radius) {
    // A radius of 5 gives r = 3, a 7-pixel window. Three row and column passes stack into a
    // smoother kernel, and r never drops below 1.
    const int r = std::max(1, int(std::lround(radius * 0.6)));
    for (int pass = 0; pass < 3; ++pass) {
        boxPass(plane.values, plane.width, plane.height, r, true, [] { return 0.0; });
        boxPass(plane.values, plane.width, plane.height, r, false, [] { return 0.0; });
    }
}

void blur(Canvas& canvas, double radius) {
    const int r = std::max(1, int(std::lround(radius * 0.6)));
    for (int pass = 0; pass < 3; ++pass) {
        boxPass(canvas.pixels, canvas.width, canvas.height, r, true, [] { return Vec3{}; });
        boxPass(canvas.pixels, canvas.width, canvas.height, r, false, [] { return Vec3{}; });
    }
}

double hash01(i64 x, i64 y, i64 z, u32 seed) {
    // The seed is copied into both halves of the word, so it affects all 64 bits before the mixing
    // steps.
    u64 h = u64(x) * 0x9E3779B97F4A7C15ull ^ u64(y) * 0xC2B2AE3D27D4EB4Full ^ u64(z) * 0x165667B19E3779F9ull ^
            (u64(seed) << 32 | seed);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    // The shift leaves 53 bits, and the scale maps them into [0, 1). The result can never reach 1.
    return double(h >> 11) * (1.0 / 9007199254740992.0);
}

// Value noise: hashes at the eight lattice corners, blended with the quintic fade so the slope is
// zero at each corner.
double noise(double x, double y, double z, u32 seed, int period) {
    const double fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
    i64 ix = i64(fx), iy = i64(fy), iz = i64(fz);
    auto fade = [](double t) { return t * t * t * (t * (t * 6 - 15) + 10); };
    const double u = fade(x - fx), v = fade(y - fy), w = fade(z - fz);
    // Only x and y wrap, so z never tiles. With period 4, the lattice index -1 becomes 3.
    auto wrap = [period](i64 a) { return period > 0 ? ((a % period) + period) % period : a; };
    auto h = [&](i64 a, i64 b, i64 c) { return hash01(wrap(a), wrap(b), c, seed); };
    const double x00 = mix(h(ix, iy, iz), h(ix + 1, iy, iz), u);
    const double x10 = mix(h(ix, iy + 1, iz), h(ix + 1, iy + 1, iz), u);
    const double x01 = mix(h(ix, iy, iz + 1), h(ix + 1, iy, iz + 1), u);
    const double x11 = mix(h(ix, iy + 1, iz + 1), h(ix + 1, iy + 1, iz + 1), u);
    return mix(mix(x00, x10, v), mix(x01, x11, v), w);
}

double fbm(double x, double y, double z, int octaves, u32 seed, int period) {
    double sum = 0, amplitude = 0.5, total = 0;
    for (int o = 0; o < octaves; ++o) {
        // Each octave gets its own seed, doubles the frequency and halves the amplitude. Its
        // period doubles too, which keeps every octave tiling over the same span.
        sum += amplitude * noise(x, y, z, seed + u32(o) * 101u, period);
        total += amplitude;
        x *= 2;
        y *= 2;
        z *= 2;
        amplitude *= 0.5;
        if (period > 0) period *= 2;
    }
    // Dividing by the summed amplitudes keeps the result in the noise's 0..1 range.
    return sum / total;
}

double ridged(double x, double y, double z, int octaves, u32 seed, int period) {
    double sum = 0, amplitude = 0.5, total = 0;
    for (int o = 0; o < octaves; ++o) {
        // Folding the noise around 0.5 makes creases where it crosses the midpoint.
        sum += amplitude * std::fabs(2 * noise(x, y, z, seed + u32(o) * 131u, period) - 1);
        total += amplitude;
        x *= 2;
        y *= 2;
        z *= 2;
        amplitude *= 0.5;
        if (period > 0) period *= 2;
    }
    return sum / total;
}

Vec3 Marble::at(const Vec3& p) const {
    // Whole-number slopes keep the bands periodic when the noise is (tileable
    // textures repeat every `period` units of q).
    const Vec3 q = p * scale;
    const double w = fbm(q.x, q.y, q.z, 5, seed, period);
    // The fbm value w shifts the phase of the sine, which bends the straight bands.
    const double band = std::sin((q.x + q.y * 2 + q.z * 0.6) * 3.14159265358979 / 2 + warp * 2 * w);
    // Thin dark veins where the band crosses zero, a cloudy body elsewhere.
    const double veinAmount = std::pow(1 - std::fabs(band), 9.0);
    // The fine noise runs at three times the frequency, so its period is tripled to tile over the
    // same span.
    const double fine = ridged(q.x * 3, q.y * 3, q.z * 3, 3, seed + 7, period > 0 ? period * 3 : 0);
    const double fineVein = std::pow(clamp01(1 - fine * 3.5), 6.0) * 0.45;
    const double cloud = fbm(q.x + 11, q.y, q.z, 4, seed + 3, period);
    const Vec3 body = mix(base * 0.84, base * 1.07, cloud);
    return mix(body, vein, clamp01(veinAmount * 0.85 + fineVein));
}

bool quantize(const Canvas& canvas, int colours, IndexedPicture& out, std::string& error) {
    // One thread: libimagequant's parallel sums would depend on the machine.
    omp_set_num_threads(1);
    // Channels are clamped to 0..1 and rounded to bytes. Alpha is always opaque.
    std::vector<u8> rgba(canvas.pixels.size() * 4);
    for (size_t i = 0; i < canvas.pixels.size(); ++i) {
        const Vec3& c = canvas.pixels[i];
        rgba[4 * i] = u8(std::lround(clamp01(c.x) * 255));
        rgba[4 * i + 1] = u8(std::lround(clamp01(c.y) * 255));
        rgba[4 * i + 2] = u8(std::lround(clamp01(c.z) * 255));
        rgba[4 * i + 3] = 255;
    }
    liq_attr* attr = liq_attr_create();
    liq_set_max_colors(attr, colours);
    liq_set_speed(attr, 3);
    liq_image* image = liq_image_create_rgba(attr, rgba.data(), canvas.width, canvas.height, 0);
    liq_result* result = nullptr;
    // Quantizing is skipped when the image could not be created.
    bool ok = image != nullptr && liq_image_quantize(image, attr, &result) == LIQ_OK;
    if (ok) {
        liq_set_dithering_level(result, 1.0f);
        out.width = u32(canvas.width);
        out.height = u32(canvas.height);
        out.pixels.assign(size_t(canvas.width) * canvas.height, 0);
        // Each output byte is an index into the palette read below.
        ok = liq_write_remapped_image(result, image, out.pixels.data(), out.pixels.size()) == LIQ_OK;
        const liq_palette* palette = liq_get_palette(result);
        out.palette.clear();
        // Packs each palette entry as red << 16 | green << 8 | blue.
        for (unsigned i = 0; ok && i < palette->count; ++i)
            out.palette.push_back(u32(palette->entries[i].r) << 16 | u32(palette->entries[i].g) << 8 |
                                  palette->entries[i].b);
    }
    if (!ok) error = "libimagequant could not reduce the picture to " + std::to_string(colours) + " colours";
    // The result and the image are released on both success and failure, and the attribute object
    // is always released.
    if (result) liq_result_destroy(result);
    if (image) liq_image_destroy(image);
    liq_attr_destroy(attr);
    return ok;
}

IndexedPicture toGrey(const Canvas& canvas) {
    IndexedPicture out;
    out.width = u32(canvas.width);
    out.height = u32(canvas.height);
    out.pixels.resize(canvas.pixels.size());
    for (size_t i = 0; i < canvas.pixels.size(); ++i) {
        const Vec3& c = canvas.pixels[i];
        // The Rec. 601 luma weights turn each colour into one brightness. Its byte is the palette
        // index directly.
        out.pixels[i] = u8(std::lround(clamp01(c.x * 0.299 + c.y * 0.587 + c.z * 0.114) * 255));
    }
    for (u32 i = 0; i < 256; ++i) out.palette.push_back(i << 16 | i << 8 | i);
    return out;
}

}  // namespace vela::paint
