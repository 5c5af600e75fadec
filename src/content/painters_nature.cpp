// Painters of skies, shores and the scene's textures: layered noise, domain
// warping, scattered stars, and small procedural materials.
#include <algorithm>
#include <array>

#include "content/painters.h"

namespace vela {

using namespace paint;

namespace {

// A star: a hard core with a soft halo and, for bright ones, thin rays.
void addStar(Canvas& canvas, double x, double y, double level, Vec3 tint, bool rays) {
    const int r = rays ? 8 : 2;
    for (int py = int(y) - r; py <= int(y) + r; ++py)
        for (int px = int(x) - r; px <= int(x) + r; ++px) {
            if (px < 0 || py < 0 || px >= canvas.width || py >= canvas.height) continue;
            const double dx = px + 0.5 - x, dy = py + 0.5 - y;
            const double d2 = dx * dx + dy * dy;
            double v = std::exp(-d2 * 2.2) + 0.15 * std::exp(-d2 * 0.35);
            if (rays) v += 0.5 * (std::exp(-dy * dy * 6) * std::exp(-std::fabs(dx) * 0.45) +
                                   std::exp(-dx * dx * 6) * std::exp(-std::fabs(dy) * 0.45));
            canvas.at(px, py) += tint * (v * level);
        }
}

void addStars(Canvas& canvas, int count, u32 seed, double brightness, const Plane* density = nullptr) {
    Random random(seed);
    for (int i = 0; i < count; ++i) {
        const double x = random.range(0, canvas.width), y = random.range(0, canvas.height);
        const double r = random.unit(), t = random.unit();
        double level = brightness * (0.15 + 0.85 * std::pow(r, 6.0));
        if (density) level *= 0.5 + density->sample(x, y);
        const Vec3 tint = t < 0.3 ? Vec3(0.75, 0.85, 1.0) : t < 0.85 ? Vec3(1, 1, 1) : Vec3(1.0, 0.85, 0.65);
        addStar(canvas, x, y, level, tint, r > 0.93);
    }
}

}  // namespace

// The far sky: a violet and blue nebula by domain-warped noise, dark dust
// lanes, a bright core and stars.
//   seed N   scale S   deep R G B   violet R G B   blue R G B   core R G B
//   centre X Y (0..1)   stars COUNT
Painted paintNebula(const PictureDescription& d, Fonts&) {
    const u32 seed = u32(d.number("seed", 1, 0, 1e9));
    const double scale = d.number("scale", 3, 0.1, 50);
    const Vec3 deep = d.colour("deep", rgb(4, 3, 14)), violet = d.colour("violet", rgb(120, 40, 150));
    const Vec3 blue = d.colour("blue", rgb(40, 80, 190)), core = d.colour("core", rgb(255, 220, 240));
    double cx = 0.55, cy = 0.45;
    if (const SettingLine* c = d.find("centre")) cx = numberAt(*c, 0, 0, 1), cy = numberAt(*c, 1, 0, 1);
    const int stars = int(d.number("stars", 300, 0, 100000));
    Painted out;
    out.canvas = Canvas(d.width, d.height);
    Plane glowMap(d.width, d.height);
    const double aspect = double(d.width) / d.height;
    for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x) {
            const double u = double(x) / d.height, v = double(y) / d.height;
            const double px = u * scale, py = v * scale;
            const double qx = fbm(px, py, 0.3, 4, seed), qy = fbm(px + 5.2, py + 1.3, 0.7, 4, seed);
            const double rx = fbm(px + 2 * qx + 1.7, py + 2 * qy + 9.2, 1.1, 4, seed + 1);
            const double ry = fbm(px + 2 * qx + 8.3, py + 2 * qy + 2.8, 1.9, 4, seed + 1);
            const double f = fbm(px + 1.6 * rx, py + 1.6 * ry, 2.5, 6, seed + 2);
            const double du = u - cx * aspect, dv = v - cy;
            const double radial = std::exp(-(du * du + dv * dv) * 4.0);
            // Gas: soft, brighter toward the core; its hue drifts between
            // violet and blue over large areas.
            const double density = smoothstep(0.3, 0.85, f) * (0.3 + 0.9 * radial);
            const double hue = smoothstep(0.35, 0.65, fbm(px * 0.45 + 7, py * 0.45, 4.1, 3, seed + 3));
            const double wisps = std::pow(1 - std::fabs(2 * fbm(px * 2 + rx, py * 2 + ry, 5.2, 4, seed + 6) - 1), 4.0);
            const double dust = smoothstep(0.5, 0.72, fbm(px * 1.3 + 3, py * 1.3, 3.3, 5, seed + 5));
            const Vec3 gas = mix(violet, blue, hue);
            Vec3 c = deep + gas * (0.25 * radial);
            c = c + gas * (density * 1.25) + mix(blue, violet, hue) * (wisps * density * 0.6);
            c = c + core * (std::pow(density, 2.4) * radial * 0.9);
            c = c * (1 - 0.8 * dust * clamp01(density * 1.5 + 0.2));
            // Vignette toward the corners.
            const double ex = (double(x) / d.width - 0.5) * 2, ey = (double(y) / d.height - 0.5) * 2;
            c = c * (1 - 0.35 * clamp01((ex * ex + ey * ey) * 0.5));
            out.canvas.at(x, y) = c;
            glowMap.at(x, y) = density;
        }
    addStars(out.canvas, stars, seed + 9, 1.0, &glowMap);
    return out;
}

// A dusk shore: sky ramp, a low sun with glow, lit cloud streaks, a far
// hazy coast, a ship under sail, the sea with reflections and a glitter path,
// and a dark foreground beach.
//   seed N   horizon ROW   sun X RADIUS   zenith R G B   sky R G B
//   glow R G B   sun_colour R G B   coast R G B   sea R G B   ground R G B
//   ship X SIZE   floor R G B ROWS (the bottom rows run into this colour)
Painted paintShore(const PictureDescription& d, Fonts&) {
    const u32 seed = u32(d.number("seed", 1, 0, 1e9));
    const double horizon = d.number("horizon", d.height * 0.66, 1, d.height - 1);
    double sunX = d.width * 0.4, sunR = 11;
    if (const SettingLine* s = d.find("sun")) sunX = numberAt(*s, 0), sunR = numberAt(*s, 1, 1, 100);
    const Vec3 zenith = d.colour("zenith", rgb(36, 18, 40)), sky = d.colour("sky", rgb(160, 70, 45));
    const Vec3 glowC = d.colour("glow", rgb(255, 175, 80)), sunC = d.colour("sun_colour", rgb(255, 235, 180));
    const Vec3 coast = d.colour("coast", rgb(70, 35, 40)), sea = d.colour("sea", rgb(60, 30, 30));
    const Vec3 ground = d.colour("ground", rgb(22, 10, 8));
    double shipX = d.width * 0.62, shipSize = 14;
    if (const SettingLine* s = d.find("ship")) shipX = numberAt(*s, 0), shipSize = numberAt(*s, 1, 1, 100);
    const double sunY = horizon - sunR * 0.45;
    const int ss = 2;
    Canvas big(d.width * ss, d.height * ss);
    auto skyAt = [&](double x, double y) {
        const double t = clamp01(y / horizon);
        Vec3 c = mix(zenith, sky, std::pow(t, 1.6));
        c = mix(c, glowC, std::pow(t, 7.0) * 0.9);
        const double dx = (x - sunX) / d.width, dy = (y - sunY) / d.height;
        const double dist = std::sqrt(dx * dx * 1.0 + dy * dy * 3.0);
        c = c + glowC * (0.55 * std::exp(-dist * 7)) + sunC * (0.5 * std::exp(-dist * 30));
        // Cloud streaks: long, thin, dark against the glow, lit underneath.
        const double n = fbm(x * 0.008, y * 0.09, 0.5, 5, seed + 3);
        const double cloud = smoothstep(0.52, 0.7, n) * smoothstep(horizon * 0.95, horizon * 0.25, y) *
                             smoothstep(0, horizon * 0.2, y);
        const double under = smoothstep(0.5, 0.75, fbm(x * 0.008, (y - 1.5) * 0.09, 0.5, 5, seed + 3)) -
                             smoothstep(0.5, 0.75, n) * 0.8;
        const Vec3 cloudC = mix(zenith * 1.3, sky * 0.8, t);
        c = mix(c, cloudC, cloud * 0.85);
        c = c + glowC * (clamp01(under) * 0.5 * std::exp(-std::fabs(dx) * 3));
        const double sd = std::hypot(x - sunX, y - sunY);
        c = mix(c, sunC * 1.1, smoothstep(sunR + 0.8, sunR - 0.8, sd) * (1 - cloud * 0.7));
        return c;
    };
    // The far coast: a headland on the left, low hills to the right.
    auto coastHeight = [&](double x) {
        const double u = x / d.width;
        const double hills = fbm(x * 0.015, 3.1, 0, 4, seed + 7);
        return (smoothstep(0.42, 0.0, u) * 26 + smoothstep(0.7, 1.0, u) * 12 + 4) * (0.4 + hills);
    };
    auto shipMask = [&](double x, double y) {
        const double lx = (x - shipX) / shipSize, ly = (horizon - y) / shipSize;
        if (ly < -0.05) return 0.0;
        double m = 0;
        if (ly < 0.18 && std::fabs(lx) < 0.6 - (0.18 - ly) * 0.8) m = 1;  // hull
        // Two sails, each a tall curved triangle.
        for (double mast : {-0.18, 0.22}) {
            const double top = mast < 0 ? 1.25 : 1.0;
            if (ly > 0.2 && ly < top) {
                const double w = 0.34 * (1 - (ly - 0.2) / (top - 0.2)) + 0.02;
                if (lx > mast - w * 0.6 && lx < mast + w) m = 1;
            }
            if (ly > 0.1 && ly < top + 0.1 && std::fabs(lx - mast) < 0.03) m = 1;
        }
        return m;
    };
    for (int by = 0; by < big.height; ++by)
        for (int bx = 0; bx < big.width; ++bx) {
            const double x = (bx + 0.5) / ss, y = (by + 0.5) / ss;
            Vec3 c;
            if (y < horizon) {
                c = skyAt(x, y);
                const double ch = coastHeight(x);
                if (horizon - y < ch) {
                    const double haze = clamp01((horizon - y) / ch);
                    c = mix(mix(glowC * 0.55, coast, 0.6), coast, haze);
                }
                if (shipMask(x, y) > 0) c = ground * 1.4;
            } else {
                // Sea: the sky mirrored and darkened, broken by waves that
                // grow toward the viewer.
                const double depth = (y - horizon) / (d.height - horizon);
                const double persp = 1.0 / (0.03 + depth);
                const double wave = fbm(x * 0.05 * persp * 0.1 + 2, y * 0.8, 1.0, 4, seed + 11);
                const double mirrorY = horizon - (y - horizon) * (1.2 + 0.5 * (wave - 0.5));
                Vec3 reflected = skyAt(x + (wave - 0.5) * 20 * depth, std::max(0.0, mirrorY));
                if (horizon - mirrorY < coastHeight(x)) reflected = coast * 0.8;
                c = mix(reflected * 0.8, sea, clamp01(0.35 + depth * 0.8));
                // The glitter path under the sun.
                const double spread = 6 + depth * 70;
                const double path = std::exp(-std::pow((x - sunX) / spread, 2));
                const double sparkle = smoothstep(0.55, 0.8, fbm(x * 0.25 * persp * 0.05, y * 1.3, 4.0, 3, seed + 13));
                c = c + glowC * (path * (0.15 + 1.1 * sparkle) * (1 - depth * 0.5));
                if (shipMask(x, 2 * horizon - y + 1) > 0) c = mix(c, ground * 1.4, 0.6 * (1 - depth));
            }
            // The beach: a dark foreground with a lit wet edge.
            const double shoreLine = d.height - 22 + 10 * fbm(x * 0.02, 0, 5, 3, seed + 17) - x * 0.03;
            if (y > shoreLine) {
                const double grain = fbm(x * 0.3, y * 0.3, 7, 3, seed + 19);
                c = ground * (0.8 + 0.5 * grain);
                c = c + glowC * (0.35 * std::exp(-(y - shoreLine) * 0.6));
            }
            // Birds: a few shallow 'v' strokes high in the sky.
            for (const auto& bird : {std::array<double, 3>{238, 50, 8}, {258, 42, 6}, {222, 36, 5}}) {
                const double bx = std::fabs(x - bird[0]) / bird[2], by = (y - bird[1]) / bird[2];
                const double wing = by + 0.55 * bx - 0.35 * bx * bx;
                if (bx < 1 && std::fabs(wing) < 0.16 + 0.1 * (1 - bx)) c = mix(c, zenith * 0.5, 0.9);
            }
            // Rocks at the water's edge, lit along their tops.
            for (const auto& rock : {std::array<double, 3>{34, d.height - 14.0, 40}, {292, d.height - 10.0, 30}}) {
                const double rx = (x - rock[0]) / rock[2], ry = (y - rock[1]) / (rock[2] * 0.55);
                const double bumpy = 0.25 * fbm(x * 0.12, y * 0.12, 9, 3, seed + 23);
                const double inside = 1 - (rx * rx + std::max(ry, -1.0) * ry) - bumpy;
                if (ry < 0.8 && inside > 0) {
                    c = ground * (0.9 + 0.6 * fbm(x * 0.4, y * 0.4, 11, 3, seed + 29));
                    c = c + glowC * (0.6 * std::exp(-inside * 18) * clamp01(-ry));
                }
            }
            big.at(bx, by) = c;
        }
    Painted out;
    out.canvas = downsample(big, ss);
    // The picture may sit on a coloured ground: its bottom rows run into
    // that colour, so that no seam shows where a coarse mosaic mixes them.
    if (const SettingLine* s = d.find("floor")) {
        const Vec3 floorC = colourAt(*s, 0);
        const int rows = int(numberAt(*s, 3, 1, d.height));
        for (int y = d.height - rows; y < d.height; ++y) {
            const double t = smoothstep(0, 1, double(y - (d.height - rows) + 1) / rows);
            for (int x = 0; x < d.width; ++x) out.canvas.at(x, y) = mix(out.canvas.at(x, y), floorC, t);
        }
    }
    return out;
}

namespace {

// Tileable coordinates: noise with `cells` lattice cells across the texture.
constexpr double kPiN = 3.14159265358979323846;

struct Tile {
    int size;
    int cells;
    double u(int x) const { return double(x) / size * cells; }
};

Vec3 sandstoneAt(int x, int y, int size, u32 seed, Vec3 base) {
    // Blocks of 64 × 32 (in 256 units), alternate rows offset by half.
    const double s = 256.0 / size;
    const double X = x * s, Y = y * s;
    const int row = int(Y / 32);
    const double bx = std::fmod(X + (row % 2) * 32, 64.0), by = std::fmod(Y, 32.0);
    const double edge = std::min({bx, 64 - bx, by, 32 - by});
    const int block = (int(std::floor((X + (row % 2) * 32) / 64)) & 3) + row * 7;
    const double tone = 0.85 + 0.3 * hash01(block, row, 0, seed);
    const double grain = fbm(X / 16, Y / 16, 0.5, 5, seed, 16);
    const double strata = 0.5 + 0.5 * std::sin(Y * (2 * 3.14159265358979 * 20 / 256) + 6 * fbm(X / 32, Y / 32, 1.5, 3, seed + 1, 8));
    Vec3 c = base * (tone * (0.8 + 0.3 * grain) * (0.93 + 0.07 * strata));
    // Chiselled edges: a shadowed groove and a lit upper-left bevel.
    const double groove = smoothstep(0, 3, edge);
    c = c * (0.35 + 0.65 * groove);
    if (edge < 5 && (bx < 5 || by < 5)) c = c * 1.12;
    const double pits = smoothstep(0.7, 0.8, fbm(X / 4, Y / 4, 2.5, 2, seed + 3, 64));
    return c * (1 - 0.18 * pits);
}

}  // namespace

// The scene's textures, all tileable: style marble, sandstone, sail, metal,
// sky, hull, gold, glow, spark, star, checker.
//   style NAME   seed N   base R G B   accent R G B
Painted paintTexture(const PictureDescription& d, Fonts&) {
    const std::string style = d.word("style", "");
    const u32 seed = u32(d.number("seed", 1, 0, 1e9));
    const int n = d.width;
    if (d.width != d.height || (n & (n - 1)) != 0)
        throw DescriptionError(d.line, "textures are square with a power-of-two side");
    Painted out;
    out.canvas = Canvas(n, n);
    auto each = [&](auto f) {
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) out.canvas.at(x, y) = f(x, y);
    };
    const double c = double(n) / 2;
    if (style == "marble") {
        Marble m;
        m.base = d.colour("base", rgb(200, 208, 220));
        m.vein = d.colour("accent", rgb(70, 80, 100));
        m.seed = seed;
        m.scale = 1;
        m.period = 4;
        each([&](int x, int y) { return m.at(Vec3(double(x) / n * 4, double(y) / n * 4, 0)); });
    } else if (style == "sandstone") {
        const Vec3 base = d.colour("base", rgb(190, 140, 90));
        each([&](int x, int y) { return sandstoneAt(x, y, n, seed, base); });
    } else if (style == "sail") {
        const Vec3 base = d.colour("base", rgb(236, 226, 200)), seam = d.colour("accent", rgb(170, 150, 120));
        each([&](int x, int y) {
            const double weave = ((x + y) % 2) ? 1.0 : 0.0;
            const double cloud = fbm(double(x) / n * 6, double(y) / n * 6, 0, 4, seed, 6);
            Vec3 col = base * (0.88 + 0.12 * cloud + 0.04 * weave);
            const double panel = std::fmod(double(y), n / 4.0);
            const double dist = std::min(panel, n / 4.0 - panel);
            if (dist < 2.5) col = mix(col, seam, 0.55 * (1 - dist / 2.5));
            // Stitches along both sides of each seam.
            if (std::fabs(dist - 3.5) < 0.6 && (x / 3) % 2 == 0) col = col * 0.85;
            return col;
        });
    } else if (style == "metal") {
        const Vec3 base = d.colour("base", rgb(52, 54, 60)), lit = d.colour("accent", rgb(255, 140, 40));
        const int plate = n / 2;
        each([&](int x, int y) {
            const int px = x % plate, py = y % plate;
            const double edge = std::min({px, py, plate - 1 - px, plate - 1 - py});
            // Brushed: streaks down each column, over a faint mottle.
            const double brushed = 0.6 * hash01(x, 0, 0, seed) + 0.4 * fbm(double(x) / n * 16, double(y) / n * 16, 0, 3, seed, 16);
            const double stain = fbm(double(x) / n * 5, double(y) / n * 5, 2, 4, seed + 1, 5);
            Vec3 col = base * (0.75 + 0.35 * brushed) * (0.8 + 0.4 * stain);
            if (edge < 1) col = col * 0.25;
            else if (edge < 4 && (px < 4 || py < 4)) col = col + lit * (0.55 * (1 - edge / 4));
            else if (edge < 4) col = col * 0.6;
            // Rivets in from the corners and along the edges.
            for (int ry = 0; ry < 4; ++ry)
                for (int rx = 0; rx < 4; ++rx) {
                    if (rx != 0 && rx != 3 && ry != 0 && ry != 3) continue;
                    const double cx = 9 + rx * (plate - 18) / 3.0, cy = 9 + ry * (plate - 18) / 3.0;
                    const double dx = px - cx, dy = py - cy, dd = std::sqrt(dx * dx + dy * dy);
                    if (dd < 3.2) {
                        const double light = clamp01(0.5 - (dx + dy) / 6);
                        col = base * 0.5 + lit * (0.7 * light * light) + Vec3(1, 1, 1) * (0.25 * light);
                    } else if (dd < 4.5) {
                        col = col * 0.55;
                    }
                }
            return col;
        });
    } else if (style == "sky") {
        const Vec3 deep = d.colour("base", rgb(6, 10, 40)), neb = d.colour("accent", rgb(60, 50, 130));
        each([&](int x, int y) {
            const double u = double(x) / n * 3, v = double(y) / n * 3;
            const double w = fbm(u, v, 0, 4, seed, 3);
            const double f = fbm(u + 2 * w, v + 2 * w, 1, 5, seed + 1, 3);
            return mix(deep, neb, smoothstep(0.45, 0.8, f) * 0.8) + deep * (0.4 * w);
        });
        // Stars, wrapped at the edges so the texture still tiles.
        Random random(seed + 2);
        for (int i = 0; i < n * n / 180; ++i) {
            const int x = int(random.unit() * n), y = int(random.unit() * n);
            const double r = random.unit();
            const double level = 0.2 + 0.8 * r * r * r;
            out.canvas.at(x, y) += Vec3(level, level, level * 1.05);
            if (r > 0.9)
                for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}})
                    out.canvas.at((x + dx + n) % n, (y + dy + n) % n) += Vec3(0.3, 0.3, 0.35) * level;
        }
    } else if (style == "hull") {
        const Vec3 base = d.colour("base", rgb(70, 42, 26));
        const int plank = n / 8;
        each([&](int x, int y) {
            const int row = y / plank;
            const double shift = hash01(row, 0, 0, seed) * n;
            const double gx = std::fmod(x + shift, double(n));
            const double grain = fbm(gx / n * 2, double(y) / n * 24, row, 4, seed + 1, 2);
            const double rings = 0.5 + 0.5 * std::sin(grain * 30);
            Vec3 col = base * (0.75 + 0.25 * hash01(row, 1, 0, seed) + 0.25 * rings * grain);
            const int py = y % plank;
            if (py == 0) col = col * 0.2;
            else if (py == 1) col = col * 1.25;
            // A butt joint and two nails per plank length.
            const double jx = std::fmod(gx, double(n) / 2);
            if (jx < 1) col = col * 0.3;
            if ((std::fabs(jx - 4) < 1.2 || std::fabs(jx - 4) < 1.2) && std::fabs(py - plank / 2.0) < 1.2)
                col = Vec3(0.12, 0.1, 0.09);
            return col;
        });
    } else if (style == "gold") {
        const Vec3 base = d.colour("base", rgb(255, 190, 70)), light = d.colour("accent", rgb(255, 245, 200));
        each([&](int x, int y) {
            const double u = double(x) / n, v = double(y) / n;
            const double w = fbm(u * 4, v * 4, 0, 4, seed, 4);
            const double bands = 0.5 + 0.5 * std::sin((u + v + w * 0.6) * 6.2831853 * 2);
            Vec3 col = mix(base * 0.55, base, bands);
            col = mix(col, light, std::pow(bands, 8.0) * 0.9);
            return col;
        });
    } else if (style == "glow") {
        each([&](int x, int y) {
            const double r = std::hypot(x + 0.5 - c, y + 0.5 - c) / c;
            const double v = clamp01(std::exp(-r * r * 4.5) - std::exp(-4.5) * r);
            return Vec3(v, v, v);
        });
        out.grey = true;
    } else if (style == "spark") {
        each([&](int x, int y) {
            const double r = std::hypot(x + 0.5 - c, y + 0.5 - c) / c;
            const double v = clamp01(smoothstep(0.42, 0.04, r) + 0.5 * std::exp(-r * r * 14) * smoothstep(1.0, 0.8, r));
            return Vec3(v, v, v);
        });
        out.grey = true;
    } else if (style == "star") {
        each([&](int x, int y) {
            const double dx = (x + 0.5 - c) / c, dy = (y + 0.5 - c) / c;
            const double r = std::hypot(dx, dy);
            double v = std::exp(-r * r * 30) + 0.35 * std::exp(-r * r * 6);
            v += std::exp(-dy * dy * 400) * std::pow(clamp01(1 - std::fabs(dx)), 2.0);
            v += std::exp(-dx * dx * 400) * std::pow(clamp01(1 - std::fabs(dy)), 2.0);
            v = clamp01(v) * smoothstep(1.0, 0.85, r * 0.75);
            return Vec3(v, v, v);
        });
        out.grey = true;
    } else if (style == "ramp") {
        // A light ramp for lit parts: v is the light level (row 0 unlit,
        // the last row fully lit), u runs across the surface, so the
        // pattern varies along u only. The colour climbs from `dark`
        // through `base` and, with `shine`, on toward `accent` near full
        // light (a highlight for metal and gold).
        const Vec3 dark = d.colour("dark", rgb(8, 6, 6)), base = d.colour("base", rgb(190, 140, 90));
        const Vec3 hot = d.colour("accent", rgb(255, 255, 255));
        const double shine = d.number("shine", 0, 0, 64), gamma = d.number("gamma", 1, 0.2, 5);
        const double grain = d.number("grain", 0.15, 0, 1);
        const int cells = int(d.number("cells", 8, 1, n));
        const std::string pattern = d.word("pattern", "plain");
        std::vector<double> along(n, 1.0);
        for (int x = 0; x < n; ++x) {
            const double u = double(x) / n * cells;
            double p = 1;
            if (pattern == "stone") {
                p = 1 + grain * (2 * fbm(u, 0.5, 0, 4, seed, cells) - 1) + 0.5 * grain * (2 * hash01(x, 0, 0, seed) - 1);
            } else if (pattern == "marble") {
                const double turb = fbm(u * 0.5, 0.5, 0, 4, seed, std::max(1, cells / 2));
                const double vein = std::pow(std::fabs(std::sin((u * 0.5 + 2.5 * turb) * kPiN)), 0.35);
                p = 1 - grain * (1 - vein) + 0.3 * grain * (2 * fbm(u * 2, 0.5, 1, 3, seed + 1, cells * 2) - 1);
            } else if (pattern == "metal") {
                const int panel = std::max(1, n / cells);
                const int px = x % panel;
                p = 1 + grain * (0.6 * (2 * hash01(x, 0, 0, seed) - 1) + 0.4 * (2 * fbm(u * 4, 0.5, 0, 3, seed, cells * 4) - 1));
                if (px == 0) p *= 0.45;
                else if (px == 1) p *= 1.2;
            } else if (pattern == "gold") {
                p = 1 + grain * std::sin(u * 2 * kPiN + 2 * fbm(u, 0.5, 0, 3, seed, cells));
            } else if (pattern != "plain") {
                const SettingLine* line = d.find("pattern");
                throw DescriptionError(line ? line->line : d.line,
                                       "'" + pattern + "' is not a ramp pattern (plain, stone, marble, metal, gold)");
            }
            along[x] = std::max(0.0, p);
        }
        each([&](int x, int y) {
            const double level = double(y) / (n - 1);
            Vec3 col = mix(dark, base, std::pow(level, gamma)) * along[x];
            if (shine > 0) col = mix(col, hot, std::pow(level, shine));
            return col;
        });
    } else if (style == "checker") {
        const Vec3 a = d.colour("base", rgb(40, 40, 48)), b = d.colour("accent", rgb(220, 60, 200));
        const int cells = int(d.number("cells", 8, 1, n));
        each([&](int x, int y) { return ((x * cells / n + y * cells / n) % 2) ? b : a; });
    } else {
        const SettingLine* s = d.find("style");
        throw DescriptionError(s ? s->line : d.line,
                               "'" + style + "' is not a texture style (marble, sandstone, sail, metal, sky, hull, "
                                             "gold, glow, spark, star, ramp, checker)");
    }
    return out;
}

}  // namespace vela
