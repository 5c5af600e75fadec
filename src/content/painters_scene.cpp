// Marble pictures: the statue (ray-marched signed-distance shapes with a key
// light, rim light, soft shadows and ambient occlusion), the relief (a
// carved height field under a raking light) and the logo (letters bevelled
// from their own blurred shapes, on white).
#include <algorithm>
#include <functional>

#include "content/painters.h"

namespace vela {

using namespace paint;

namespace {

double sdBox(const Vec3& p, const Vec3& b, double r) {
    const Vec3 q(std::fabs(p.x) - b.x + r, std::fabs(p.y) - b.y + r, std::fabs(p.z) - b.z + r);
    const Vec3 m(std::max(q.x, 0.0), std::max(q.y, 0.0), std::max(q.z, 0.0));
    return length(m) + std::min(std::max(q.x, std::max(q.y, q.z)), 0.0) - r;
}

double sdCapsule(const Vec3& p, const Vec3& a, const Vec3& b, double r) {
    const Vec3 pa = p - a, ba = b - a;
    const double h = clamp01(dot(pa, ba) / dot(ba, ba));
    return length(pa - ba * h) - r;
}

double sdEllipsoid(const Vec3& p, const Vec3& r) {
    const double k0 = length(Vec3(p.x / r.x, p.y / r.y, p.z / r.z));
    const double k1 = length(Vec3(p.x / (r.x * r.x), p.y / (r.y * r.y), p.z / (r.z * r.z)));
    return k1 > 0 ? k0 * (k0 - 1) / k1 : -std::min(r.x, std::min(r.y, r.z));
}

double smin(double a, double b, double k) {
    const double h = clamp01(0.5 + 0.5 * (b - a) / k);
    return mix(b, a, h) - k * h * (1 - h);
}

// Distance to a 2D triangle (negative inside).
double sdTriangle(double px, double py, double ax, double ay, double bx, double by, double cx, double cy) {
    auto edge = [&](double x0, double y0, double x1, double y1) {
        const double ex = x1 - x0, ey = y1 - y0, wx = px - x0, wy = py - y0;
        const double h = clamp01((wx * ex + wy * ey) / (ex * ex + ey * ey));
        const double dx = wx - ex * h, dy = wy - ey * h;
        return std::pair{dx * dx + dy * dy, ex * wy - ey * wx};
    };
    auto [d0, s0] = edge(ax, ay, bx, by);
    auto [d1, s1] = edge(bx, by, cx, cy);
    auto [d2, s2] = edge(cx, cy, ax, ay);
    const double d = std::sqrt(std::min({d0, d1, d2}));
    const bool inside = (s0 >= 0 && s1 >= 0 && s2 >= 0) || (s0 <= 0 && s1 <= 0 && s2 <= 0);
    return inside ? -d : d;
}

// The statue: a draped figure on a stepped plinth, one arm raised holding a
// billowing sail that sweeps behind it.
struct StatueScene {
    double fold = 11;

    double figure(const Vec3& p) const {
        // Robe: a fluted, tapering column that flares at the hem.
        const double t = clamp01((p.y - 1.01) / 1.35);
        const double angle = std::atan2(p.z, p.x);
        double r = mix(0.44, 0.25, std::pow(t, 0.8)) + 0.034 * std::sin(angle * fold + p.y * 2.2) * (1 - 0.6 * t);
        const double robe = std::max(std::hypot(p.x, p.z * 1.25) - r, std::max(1.01 - p.y, p.y - 2.45)) * 0.75;
        double d = robe;
        d = smin(d, sdEllipsoid(p - Vec3(0, 2.45, 0), Vec3(0.27, 0.40, 0.19)), 0.12);
        d = smin(d, sdCapsule(p, Vec3(-0.26, 2.72, 0), Vec3(0.26, 2.72, 0), 0.09), 0.1);
        d = smin(d, sdCapsule(p, Vec3(0, 2.74, 0.01), Vec3(-0.02, 2.93, 0.0), 0.075), 0.05);
        d = smin(d, sdEllipsoid(p - Vec3(-0.03, 3.08, 0.0), Vec3(0.135, 0.165, 0.15)), 0.04);
        // Hair gathered at the back, and a face turned toward the sail.
        d = smin(d, length(p - Vec3(0.0, 3.15, 0.11)) - 0.09, 0.04);
        d = smin(d, sdCapsule(p, Vec3(-0.08, 3.1, -0.13), Vec3(-0.09, 3.05, -0.16), 0.022), 0.02);
        // The raised arm and the hand holding the sail.
        d = smin(d, sdCapsule(p, Vec3(-0.28, 2.72, 0), Vec3(-0.52, 3.05, -0.04), 0.07), 0.05);
        d = smin(d, sdCapsule(p, Vec3(-0.52, 3.05, -0.04), Vec3(-0.5, 3.42, 0.0), 0.058), 0.04);
        // The lowered arm gathering the robe.
        d = smin(d, sdCapsule(p, Vec3(0.28, 2.70, 0), Vec3(0.45, 2.32, -0.05), 0.07), 0.05);
        d = smin(d, sdCapsule(p, Vec3(0.45, 2.32, -0.05), Vec3(0.3, 2.02, -0.2), 0.06), 0.04);
        return d;
    }

    double sail(const Vec3& p) const {
        // A triangle from the raised hand down and out toward the light,
        // bellied away from the viewer.
        double tri = sdTriangle(p.x, p.y, -0.5, 3.46, -1.75, 1.75, -0.3, 1.3);
        // The foot is cut in a shallow curve, as a loose sail hangs.
        tri = std::max(tri, 1.37 - std::hypot(p.x + 1.1, p.y - 0.2));
        const double u = clamp01((-p.x - 0.3) / 1.45), v = clamp01((p.y - 1.3) / 2.16);
        const double belly = 0.32 + 0.55 * std::sin(u * 3.14159) * std::sin(v * 3.14159 * 0.9 + 0.2);
        // Folds fanning out from the hand that holds it.
        const double fx = p.x + 0.5, fy = p.y - 3.46;
        const double reach = std::hypot(fx, fy);
        const double ripple = 0.04 * std::sin(std::atan2(fy, fx) * 26) * clamp01(reach * 0.7) * clamp01(reach - 0.1);
        const double sheet = std::fabs(p.z - belly - ripple) * 0.6 - 0.018;
        return std::max(sheet, tri);
    }

    double plinth(const Vec3& p) const {
        double d = sdBox(p - Vec3(0, 0.5, 0), Vec3(0.62, 0.42, 0.62), 0.02);
        d = std::min(d, sdBox(p - Vec3(0, 0.97, 0), Vec3(0.74, 0.05, 0.74), 0.02));
        d = std::min(d, sdBox(p - Vec3(0, 0.12, 0), Vec3(0.8, 0.12, 0.8), 0.02));
        return d;
    }

    // Distance and material: 0 ground, 1 marble, 2 plinth.
    double map(const Vec3& p, int* material = nullptr) const {
        double best = p.y;
        int m = 0;
        const double b = length(p - Vec3(-0.5, 2.2, 0.3)) - 2.2;
        const double shape = b > 0.3 ? b : std::min(figure(p), sail(p));
        if (shape < best) best = shape, m = 1;
        const double base = plinth(p);
        if (base < best) best = base, m = 2;
        if (material) *material = m;
        return best;
    }

    Vec3 normal(const Vec3& p) const {
        const double e = 0.0015;
        return normalize(Vec3(map(p + Vec3(e, 0, 0)) - map(p - Vec3(e, 0, 0)),
                              map(p + Vec3(0, e, 0)) - map(p - Vec3(0, e, 0)),
                              map(p + Vec3(0, 0, e)) - map(p - Vec3(0, 0, e))));
    }

    double shadow(const Vec3& origin, const Vec3& dir, double far) const {
        double result = 1, t = 0.02;
        for (int i = 0; i < 48 && t < far; ++i) {
            const double h = map(origin + dir * t);
            if (h < 0.0005) return 0;
            result = std::min(result, 9 * h / t);
            t += std::clamp(h, 0.01, 0.25);
        }
        return clamp01(result);
    }

    double occlusion(const Vec3& p, const Vec3& n) const {
        double occ = 0, scale = 1;
        for (int i = 1; i <= 5; ++i) {
            const double h = 0.03 * i;
            occ += (h - map(p + n * h)) * scale;
            scale *= 0.7;
        }
        return clamp01(1 - 3 * occ);
    }
};

}  // namespace

// Settings: seed N  key R G B  rim R G B  marble R G B  vein R G B
//           camera X Y Z  target X Y Z  zoom Z  supersample N  stars COUNT
Painted paintStatue(const PictureDescription& d, Fonts&) {
    StatueScene scene;
    Marble marble;
    marble.seed = u32(d.number("seed", 3, 0, 1e9));
    marble.base = d.colour("marble", rgb(205, 212, 225));
    marble.vein = d.colour("vein", rgb(80, 90, 115));
    marble.scale = 1.6;
    const Vec3 keyC = d.colour("key", rgb(255, 205, 150)) * 1.5, rimC = d.colour("rim", rgb(120, 160, 255)) * 1.4;
    Vec3 eye(0.3, 1.9, -6.3), target(0.25, 1.85, 0);
    if (const SettingLine* s = d.find("camera")) eye = Vec3(numberAt(*s, 0), numberAt(*s, 1), numberAt(*s, 2));
    if (const SettingLine* s = d.find("target")) target = Vec3(numberAt(*s, 0), numberAt(*s, 1), numberAt(*s, 2));
    const double zoom = d.number("zoom", 1.7, 0.2, 10);
    const int ss = int(d.number("supersample", 2, 1, 4));
    const Vec3 lightPos(-6.0, 6.5, -3.0), lightAim(-0.3, 2.0, 0.2);
    const Vec3 rimDir = normalize(Vec3(0.8, 0.35, 0.9));
    const Vec3 forward = normalize(target - eye), right = normalize(cross(Vec3(0, 1, 0), forward));
    const Vec3 up = cross(forward, right);
    // The first surface along a ray: its distance, or -1 with no hit.
    auto trace = [&](const Vec3& from, const Vec3& dir, double t, int& material) {
        for (int i = 0; i < 160 && t < 30; ++i) {
            int m = 0;
            const double h = scene.map(from + dir * t, &m);
            if (h < 0.0004 * t) {
                material = m;
                return t;
            }
            t += h * 0.9;
        }
        material = -1;
        return -1.0;
    };
    auto shadeAt = [&](const Vec3& p, const Vec3& dir, int material) {
        const Vec3 n = scene.normal(p);
        const Vec3 toLight = lightPos - p;
        const Vec3 l = normalize(toLight);
        // A spot: full inside its cone, falling off at the edge.
        const double cone = dot(normalize(p - lightPos), normalize(lightAim - lightPos));
        const double spot = smoothstep(0.955, 0.99, cone);
        const double shade = spot > 0 ? scene.shadow(p + n * 0.002, l, length(toLight)) : 0;
        const double ao = scene.occlusion(p, n);
        const double wrap = clamp01((dot(n, l) + 0.1) / 1.1);
        const Vec3 h = normalize(l - dir);
        const double specular = std::pow(std::max(0.0, dot(n, h)), 40.0) * 0.5;
        const double fres = std::pow(1 - std::max(0.0, dot(n, dir * -1)), 3.0);
        const double rim = fres * clamp01(dot(n, rimDir) + 0.3);
        Vec3 albedo;
        if (material == 0) {
            albedo = Vec3(0.05, 0.05, 0.06) * (0.8 + 0.4 * fbm(p.x * 2, p.z * 2, 0, 4, 5));
        } else {
            albedo = marble.at(p);
            if (material == 2) albedo = albedo * 0.82;
        }
        return albedo * keyC * (wrap * shade * spot) + keyC * (specular * shade * spot) +
               rimC * (rim * (material == 0 ? 0.03 : material == 2 ? 0.15 : 0.55)) * ao +
               albedo * Vec3(0.05, 0.06, 0.09) * ao;
    };
    Canvas big(d.width * ss, d.height * ss);
    for (int py = 0; py < big.height; ++py)
        for (int px = 0; px < big.width; ++px) {
            const double sx = (px + 0.5 - big.width / 2.0) / (big.height / 2.0);
            const double sy = -(py + 0.5 - big.height / 2.0) / (big.height / 2.0);
            const Vec3 dir = normalize(forward * zoom + right * sx + up * sy);
            int material = -1;
            const double t = trace(eye, dir, 0.5, material);
            Vec3 colour(0, 0, 0);
            if (material >= 0) {
                const Vec3 p = eye + dir * t;
                colour = shadeAt(p, dir, material);
                if (material == 0) {
                    // The floor is polished stone: a dim mirror of the statue.
                    const Vec3 mirrored(dir.x, -dir.y, dir.z);
                    int seen = -1;
                    const double u = trace(p + Vec3(0, 0.002, 0), mirrored, 0.01, seen);
                    if (seen > 0) colour = colour + shadeAt(p + mirrored * u, mirrored, seen) * (0.22 * std::exp(-u * 0.6));
                    // The ground falls away into darkness.
                    colour = colour * std::exp(-std::max(0.0, length(Vec3(p.x, 0, p.z)) - 1.5) * 0.8);
                }
            }
            // A cold haze behind the statue gives the dark some depth.
            if (material < 0 || (material == 0 && t > 12)) {
                const double r2 = sx * sx * 0.6 + (sy - 0.25) * (sy - 0.25);
                colour = colour + Vec3(0.025, 0.035, 0.07) * std::exp(-r2 * 1.5);
            }
            // A faint beam of dusty air along the light.
            const double beam = std::max(0.0, dot(dir, normalize(lightAim - eye)));
            colour = colour + Vec3(0.09, 0.07, 0.05) * std::pow(beam, 200.0);
            big.at(px, py) = colour;
        }
    Painted out;
    out.canvas = downsample(big, ss);
    // Faint stars where the night shows through, none over the ground.
    Random random(marble.seed + 77);
    const int stars = int(d.number("stars", 0, 0, 10000));
    for (int i = 0; i < stars; ++i) {
        const int x = int(random.unit() * d.width), y = int(random.unit() * d.height * 0.7);
        const double level = 0.12 + 0.5 * std::pow(random.unit(), 4.0);
        Vec3& c = out.canvas.at(x, y);
        if (c.x + c.y + c.z > 0.25) continue;
        c = c + Vec3(0.85, 0.9, 1.0) * level;
        for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}})
            if (x + dx >= 0 && x + dx < d.width && y + dy >= 0 && y + dy < d.height)
                out.canvas.at(x + dx, y + dy) = out.canvas.at(x + dx, y + dy) + Vec3(0.85, 0.9, 1.0) * (level * 0.2);
    }
    return out;
}

namespace {

// A five-pointed star's distance (2D, negative inside).
double sdStar(double x, double y, double r) {
    const double angle = std::atan2(x, -y);
    const double sector = 2 * 3.14159265 / 5;
    const double a = std::fmod(angle + 10 * sector, sector) - sector / 2;
    const double dist = std::hypot(x, y);
    // Radius from the tip (r) to the notch (0.4 r), sides bowed slightly in.
    const double reach = r * mix(1.0, 0.4, std::pow(std::fabs(a) / (sector / 2), 0.65));
    return (dist - reach) * 0.7;
}

double segmentDistance(double px, double py, double ax, double ay, double bx, double by) {
    const double ex = bx - ax, ey = by - ay;
    const double h = clamp01(((px - ax) * ex + (py - ay) * ey) / (ex * ex + ey * ey));
    return std::hypot(px - ax - ex * h, py - ay - ey * h);
}

}  // namespace

// The relief: a carved panel with a moulded border, a ship under three
// sails on curling waves, and the constellation above it, under a raking
// warm light from the upper left.
//   seed N  marble R G B  vein R G B  light R G B  shadow R G B
Painted paintRelief(const PictureDescription& d, Fonts&) {
    Marble marble;
    marble.seed = u32(d.number("seed", 5, 0, 1e9));
    marble.base = d.colour("marble", rgb(236, 214, 184));
    marble.vein = d.colour("vein", rgb(150, 105, 80));
    marble.scale = 0.012;
    const Vec3 lightC = d.colour("light", rgb(255, 235, 205)), shadowC = d.colour("shadow", rgb(70, 40, 35));
    const int ss = 2;
    const int W = d.width * ss, H = d.height * ss;
    const double s = double(ss) * d.width / 320.0;  // layout units are those of a 320 × 240 frame
    Plane height(W, H);
    const double stars[][2] = {{40, 52}, {72, 34}, {108, 46}, {122, 22}, {250, 30}, {284, 50}, {212, 18}};
    const int links[][2] = {{0, 1}, {1, 2}, {2, 3}, {4, 5}, {4, 6}};
    for (int py = 0; py < H; ++py)
        for (int px = 0; px < W; ++px) {
            const double x = (px + 0.5) / s, y = (py + 0.5) / s;
            // The border: a raised frame with a rounded moulding and a bead.
            const double edge = std::min({x, y, 320 - x, 240 - y});
            double h = 0;
            if (edge < 14) h = 7 * std::sin(clamp01(edge / 14) * 3.14159) + 3;
            else h = 1.5 * smoothstep(14, 11, edge);
            if (std::fabs(edge - 17) < 1.5) h += 1.5 * std::sqrt(1 - std::pow((edge - 17) / 1.5, 2));
            // Waves: two rows of rolling crests.
            for (int row = 0; row < 2; ++row) {
                const double base = 198 + row * 13;
                const double phase = x * 0.07 + row * 1.9;
                const double crest = base - 10 * std::pow(0.5 + 0.5 * std::sin(phase), 4.0);
                if (y > crest && edge > 17) h = std::max(h, 2.5 + row * 1.5 + 2.5 * smoothstep(crest, crest + 6, y) *
                                                                               (0.6 + 0.4 * std::cos(phase)));
            }
            if (edge > 17) {
                // The hull: deep and round-bottomed, its deck rising to bow
                // and stern, with engraved strakes.
                const double hx = (x - 160) / 84;
                if (std::fabs(hx) < 1) {
                    const double deck = 156 - 14 * std::pow(hx, 4.0) - 3 * hx;
                    const double keel = 158 + 30 * std::sqrt(1 - hx * hx) * (1 - 0.25 * hx * hx);
                    const double inside = std::min({y - deck, keel - y, 84 * (1 - std::fabs(hx))});
                    if (inside > 0) {
                        double hull = 4 + 6 * std::sqrt(clamp01(inside / 7));
                        const double strake = std::fmod(y - deck + 100, 7.0);
                        if (strake < 1.2 && inside > 2) hull -= 1.1 * std::sin(strake / 1.2 * 3.14159);
                        h = std::max(h, hull);
                    }
                }
                // Three masts and their sails, bellied toward the viewer.
                const double masts[] = {118, 162, 204};
                const double tops[] = {62, 38, 70};
                for (int m = 0; m < 3; ++m) {
                    const double mx = masts[m], top = tops[m], foot = 156;
                    if (std::fabs(x - mx) < 1.8 && y > top - 6 && y < foot + 4)
                        h = std::max(h, 7 + 1.5 * std::sqrt(1 - std::pow((x - mx) / 1.8, 2)));
                    // A square sail: hung from a yard, wider at the foot,
                    // the foot cut in a curve, bellied toward the viewer.
                    const double v = (y - top) / (foot - 8 - top);
                    const double halfW = 17 + 9 * clamp01(v);
                    if (std::fabs(y - top) < 1.6 && std::fabs(x - mx) < halfW + 3)
                        h = std::max(h, 9 + 1.5 * std::sqrt(1 - std::pow((y - top) / 1.6, 2)));
                    if (v > 0.02 && v < 1) {
                        const double bulge = 4 * std::sin(v * 3.14159);
                        const double u = (x - mx - bulge * 0.4) / halfW;
                        if (std::fabs(u) < 1 && v < 1 - 0.14 * (1 - u * u)) {
                            const double belly = std::sqrt(1 - u * u) * std::sin(clamp01(v) * 3.14159 * 0.9 + 0.15);
                            h = std::max(h, 5 + 7 * belly + 1.2 * smoothstep(0.9, 1, std::fabs(u)));
                        }
                    }
                }
                // Stars and the engraved lines between them.
                for (const auto& st : stars) h = std::max(h, 5 * clamp01(-sdStar(x - st[0], y - st[1], 7) / 2.5));
                for (const auto& ln : links) {
                    const double dd = segmentDistance(x, y, stars[ln[0]][0], stars[ln[0]][1], stars[ln[1]][0],
                                                      stars[ln[1]][1]);
                    if (dd < 1.6) h -= 1.2 * std::sqrt(1 - std::pow(dd / 1.6, 2));
                }
            }
            // Chisel marks on the ground of the panel.
            h += 0.35 * fbm(x * 0.15, y * 0.15, 0, 3, 9);
            height.at(px, py) = h * s;
        }
    Plane cavity = height;
    blur(cavity, 6 * s);
    const Vec3 light = normalize(Vec3(-0.62, -0.55, 0.56));  // screen x, screen y (down), out of the panel
    Canvas big(W, H);
    for (int py = 0; py < H; ++py)
        for (int px = 0; px < W; ++px) {
            const double hx = height.clamped(px + 1, py) - height.clamped(px - 1, py);
            const double hy = height.clamped(px, py + 1) - height.clamped(px, py - 1);
            const Vec3 n = normalize(Vec3(-hx * 0.5, -hy * 0.5, 1));
            // Cast shadows: march toward the light over the height field.
            double lit = 1;
            const double h0 = height.at(px, py);
            for (int k = 1; k <= 24; ++k) {
                const double step = k * 1.5;
                const double rise = h0 + step * light.z / std::hypot(light.x, light.y);
                const double hh = height.sample(px + light.x / std::hypot(light.x, light.y) * step,
                                                py + light.y / std::hypot(light.x, light.y) * step);
                if (hh > rise) lit = std::min(lit, clamp01(1 - (hh - rise) * 0.5));
            }
            const double diffuse = std::max(0.0, dot(n, light));
            const double occl = clamp01(1 + (h0 - cavity.at(px, py)) * 0.08 / s);
            const Vec3 m = marble.at(Vec3(px / s * 1.0, py / s * 1.0, 3.0) * 2.2);
            const Vec3 halfV = normalize(light + Vec3(0, 0, 1));
            const double specular = std::pow(std::max(0.0, dot(n, halfV)), 30.0) * 0.25 * lit;
            // Light pooled toward the upper left of the panel.
            const double pool = 0.75 + 0.35 * clamp01(1 - (px + py * 0.8) / (W * 1.2));
            Vec3 c = m * lightC * (diffuse * lit * pool * 1.05) + m * shadowC * (0.55 * occl) + lightC * specular;
            big.at(px, py) = c * occl;
        }
    Painted out;
    out.canvas = downsample(big, ss);
    return out;
}

// The logo: the word in dark veined marble, bevelled and lit from the upper
// left, casting a soft shadow on white; a constellation above and a line of
// small capitals below.
//   word FONT SIZE SPACING "text"   subtitle FONT SIZE "text"   seed N
//   ink R G B   vein R G B   ground R G B   baseline ROW
Painted paintLogo(const PictureDescription& d, Fonts& fonts) {
    const SettingLine* word = d.find("word");
    if (!word) throw DescriptionError(d.line, "the logo painter needs a 'word' line");
    std::string error;
    if (!fonts.has(textAt(*word, 0), error)) throw DescriptionError(word->line, error);
    const int ss = 2;
    const int W = d.width * ss, H = d.height * ss;
    const double baseline = d.number("baseline", d.height * 0.62, 0, d.height);
    Plane mask(W, H);
    fonts.draw(mask, textAt(*word, 0), int(numberAt(*word, 1, 4, 400)) * ss, W / 2.0, baseline * ss,
               textAt(*word, 3), Align::centre, numberAt(*word, 2, -50, 200) * ss);
    Plane sub(W, H);
    if (const SettingLine* s = d.find("subtitle")) {
        if (!fonts.has(textAt(*s, 0), error)) throw DescriptionError(s->line, error);
        fonts.draw(sub, textAt(*s, 0), int(numberAt(*s, 1, 4, 100)) * ss, W / 2.0, numberAt(*s, 2) * ss,
                   textAt(*s, 3), Align::centre, 6 * ss);
    }
    Marble marble;
    marble.seed = u32(d.number("seed", 11, 0, 1e9));
    marble.base = d.colour("ink", rgb(30, 34, 44));
    marble.vein = d.colour("vein", rgb(150, 160, 180));
    marble.scale = 0.03;
    const Vec3 ground = d.colour("ground", rgb(255, 255, 255));
    Plane bevel = mask;
    blur(bevel, 5 * ss);
    Plane shadow = mask;
    blur(shadow, 7 * ss);
    const Vec3 light = normalize(Vec3(-0.6, -0.7, 0.5));
    // The constellation: stars joined by fine lines, above the word.
    const double stars[][2] = {{92, 30}, {124, 46}, {160, 26}, {196, 44}, {230, 32}};
    Canvas big(W, H);
    for (int py = 0; py < H; ++py)
        for (int px = 0; px < W; ++px) {
            const double x = (px + 0.5) / ss, y = (py + 0.5) / ss;
            // The ground: white, a touch cooler toward the corners.
            const double ex = x / d.width - 0.5, ey = y / d.height - 0.5;
            Vec3 c = ground * (1 - 0.06 * (ex * ex + ey * ey) * 2);
            const double sh = shadow.sample(px - 5 * ss, py - 7 * ss);
            c = c * (1 - 0.42 * sh);
            double lines = 0;
            for (int i = 0; i + 1 < 5; ++i)
                lines = std::max(lines, clamp01(1 - segmentDistance(x, y, stars[i][0], stars[i][1], stars[i + 1][0],
                                                                    stars[i + 1][1]) * 1.6));
            c = mix(c, Vec3(0.55, 0.58, 0.65), lines * 0.6);
            for (int i = 0; i < 5; ++i) {
                const double r = i == 2 ? 6 : 4.5;
                const double star = clamp01(-sdStar(x - stars[i][0], y - stars[i][1], r) * 1.5 + 0.5);
                c = mix(c, Vec3(0.16, 0.18, 0.24), star);
            }
            c = mix(c, Vec3(0.3, 0.32, 0.38), sub.at(px, py));
            const double m = mask.at(px, py);
            if (m > 0) {
                const double gx = bevel.clamped(px + 1, py) - bevel.clamped(px - 1, py);
                const double gy = bevel.clamped(px, py + 1) - bevel.clamped(px, py - 1);
                const Vec3 n = normalize(Vec3(-gx * 9, -gy * 9, 1));
                const double diffuse = std::max(0.0, dot(n, light));
                const Vec3 h = normalize(light + Vec3(0, 0, 1));
                const double specular = std::pow(std::max(0.0, dot(n, h)), 24.0);
                const Vec3 ink = marble.at(Vec3(px, py, 0.5) * 1.0);
                const Vec3 lit = ink * (0.45 + 0.9 * diffuse) + Vec3(1, 0.97, 0.92) * (0.55 * specular);
                c = mix(c, lit, m);
            }
            big.at(px, py) = c;
        }
    Painted out;
    out.canvas = downsample(big, ss);
    return out;
}

}  // namespace vela
