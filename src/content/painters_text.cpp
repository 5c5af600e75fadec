// Text pictures: white-on-black layouts for the credits, greetings and the
// closing layers (with optional stars), and the gold title strip.
#include <algorithm>
#include <map>

#include "content/painters.h"

namespace vela {

using namespace paint;

namespace {

struct TextStyle {
    std::string font;
    int size = 12;
    double leading = 16;
    double level = 1;
    double spacing = 0;
};

Align alignOf(const SettingLine& line, size_t index) {
    const std::string& a = textAt(line, index);
    if (a == "left") return Align::left;
    if (a == "centre") return Align::centre;
    if (a == "right") return Align::right;
    throw DescriptionError(line.line, "'" + a + "' is not an alignment (left, centre, right)");
}

void requireFont(Fonts& fonts, const SettingLine& line, const std::string& name) {
    std::string error;
    if (!fonts.has(name, error)) throw DescriptionError(line.line, error);
}

// Scattered stars: mostly faint points, a few brighter with a small cross.
void scatterStars(Plane& plane, const SettingLine& line) {
    const int count = int(numberAt(line, 0, 0, 100000));
    Random random(u32(numberAt(line, 1, 0, 1e9)));
    const double brightest = line.values.size() > 2 ? numberAt(line, 2, 0, 255) / 255 : 1.0;
    for (int i = 0; i < count; ++i) {
        const double x = random.range(0, plane.width), y = random.range(0, plane.height);
        const double r = random.unit();
        const double level = brightest * (0.25 + 0.75 * r * r * r);
        const int cx = int(x), cy = int(y);
        auto put = [&](int px, int py, double v) {
            if (px >= 0 && py >= 0 && px < plane.width && py < plane.height)
                plane.at(px, py) = std::min(1.0, plane.at(px, py) + v);
        };
        put(cx, cy, level);
        if (r > 0.85) {
            for (int k = 1; k <= 3; ++k) {
                const double v = level * (0.6 / k);
                put(cx + k, cy, v);
                put(cx - k, cy, v);
                put(cx, cy + k, v);
                put(cx, cy - k, v);
            }
        } else if (r > 0.6) {
            put(cx + 1, cy, level * 0.3);
            put(cx - 1, cy, level * 0.3);
            put(cx, cy + 1, level * 0.3);
            put(cx, cy - 1, level * 0.3);
        }
    }
}

}  // namespace

// Settings, read in order:
//   style NAME FONT SIZE LEADING [LEVEL 0-255] [SPACING]
//   at X Y ALIGN          the next line's top and anchor
//   line STYLE "text"     draws at the cursor, then moves down by LEADING
//   pair STYLE "text" STYLE "text"   two styles on one line
//   gap PIXELS            moves the cursor down
//   rule X1 X2 LEVEL      a one-pixel line at the cursor
//   stars COUNT SEED [BRIGHTEST]
//   halo RADIUS STRENGTH  a soft glow around everything drawn
Painted paintText(const PictureDescription& d, Fonts& fonts) {
    Plane plane(d.width, d.height);
    std::map<std::string, TextStyle> styles;
    double x = 0, y = 0;
    Align align = Align::left;
    for (const SettingLine& s : d.settings) {
        if (s.key == "style") {
            s.used = true;
            TextStyle style;
            style.font = textAt(s, 1);
            requireFont(fonts, s, style.font);
            style.size = int(numberAt(s, 2, 4, 400));
            style.leading = numberAt(s, 3, 0, 1000);
            if (s.values.size() > 4) style.level = numberAt(s, 4, 0, 255) / 255;
            if (s.values.size() > 5) style.spacing = numberAt(s, 5, -20, 100);
            styles[textAt(s, 0)] = style;
        } else if (s.key == "at") {
            s.used = true;
            x = numberAt(s, 0);
            y = numberAt(s, 1);
            align = alignOf(s, 2);
        } else if (s.key == "gap") {
            s.used = true;
            y += numberAt(s, 0);
        } else if (s.key == "line") {
            s.used = true;
            auto it = styles.find(textAt(s, 0));
            if (it == styles.end()) throw DescriptionError(s.line, "no style '" + textAt(s, 0) + "' defined before");
            const TextStyle& style = it->second;
            Plane layer(d.width, d.height);
            // The cursor is the top of the line; capitals reach about 0.73 em.
            fonts.draw(layer, style.font, style.size, x, y + std::round(style.size * 0.76), textAt(s, 1), align,
                       style.spacing);
            for (size_t i = 0; i < layer.values.size(); ++i)
                plane.values[i] = std::max(plane.values[i], layer.values[i] * style.level);
            y += style.leading;
        } else if (s.key == "pair") {
            // Two styles on one line, the run aligned as a whole.
            s.used = true;
            const TextStyle* st[2];
            for (int k = 0; k < 2; ++k) {
                auto it = styles.find(textAt(s, size_t(2 * k)));
                if (it == styles.end())
                    throw DescriptionError(s.line, "no style '" + textAt(s, size_t(2 * k)) + "' defined before");
                st[k] = &it->second;
            }
            const double gap = st[0]->size * 0.5;
            const double w0 = fonts.measure(st[0]->font, st[0]->size, textAt(s, 1), st[0]->spacing);
            const double w1 = fonts.measure(st[1]->font, st[1]->size, textAt(s, 3), st[1]->spacing);
            const double total = w0 + gap + w1;
            double left = align == Align::left ? x : align == Align::centre ? x - total / 2 : x - total;
            const double base = y + std::round(std::max(st[0]->size, st[1]->size) * 0.76);
            for (int k = 0; k < 2; ++k) {
                Plane layer(d.width, d.height);
                fonts.draw(layer, st[k]->font, st[k]->size, std::round(left), base, textAt(s, size_t(2 * k + 1)),
                           Align::left, st[k]->spacing);
                for (size_t i = 0; i < layer.values.size(); ++i)
                    plane.values[i] = std::max(plane.values[i], layer.values[i] * st[k]->level);
                left += w0 + gap;
            }
            y += std::max(st[0]->leading, st[1]->leading);
        } else if (s.key == "rule") {
            s.used = true;
            const int x1 = int(numberAt(s, 0)), x2 = int(numberAt(s, 1));
            const double level = numberAt(s, 2, 0, 255) / 255;
            const int row = int(y);
            for (int px = std::max(0, x1); px < std::min(d.width, x2); ++px)
                if (row >= 0 && row < d.height) {
                    // Fades out toward both ends.
                    const double t = double(px - x1) / std::max(1, x2 - x1);
                    plane.at(px, row) = std::max(plane.at(px, row), level * std::sin(t * 3.14159265));
                }
            y += 1;
        } else if (s.key == "stars") {
            s.used = true;
            scatterStars(plane, s);
        }
    }
    if (const SettingLine* halo = d.find("halo")) {
        Plane glow = plane;
        blur(glow, numberAt(*halo, 0, 0.5, 50));
        const double strength = numberAt(*halo, 1, 0, 4);
        for (size_t i = 0; i < plane.values.size(); ++i)
            plane.values[i] = std::min(1.0, plane.values[i] + glow.values[i] * strength);
    }
    Painted out;
    out.grey = true;
    out.canvas = Canvas(d.width, d.height);
    for (size_t i = 0; i < plane.values.size(); ++i) {
        const double v = plane.values[i];
        out.canvas.pixels[i] = Vec3(v, v, v);
    }
    return out;
}

// The title strip: spaced capitals in a vertical gold ramp with a warm glow,
// a thin rule each side and a small line of text beneath.
//   title FONT SIZE SPACING "text"      subtitle FONT SIZE BASELINE "text"
//   top R G B    bottom R G B    glow R G B    rule R G B
Painted paintTitle(const PictureDescription& d, Fonts& fonts) {
    const SettingLine* title = d.find("title");
    if (!title) throw DescriptionError(d.line, "the title painter needs a 'title' line");
    requireFont(fonts, *title, textAt(*title, 0));
    const Vec3 top = d.colour("top", rgb(255, 240, 200)), bottom = d.colour("bottom", rgb(190, 140, 60));
    const Vec3 glowColour = d.colour("glow", rgb(120, 70, 20)), ruleColour = d.colour("rule", rgb(150, 110, 50));
    const int size = int(numberAt(*title, 1, 4, 200));
    const double spacing = numberAt(*title, 2, -10, 100);
    const double baseline = d.number("baseline", d.height * 0.7, 0, d.height);
    Plane letters(d.width, d.height);
    const double width =
        fonts.draw(letters, textAt(*title, 0), size, d.width / 2.0, baseline, textAt(*title, 3), Align::centre, spacing);
    Plane small(d.width, d.height);
    double subWidth = 0;
    if (const SettingLine* sub = d.find("subtitle")) {
        requireFont(fonts, *sub, textAt(*sub, 0));
        subWidth = fonts.draw(small, textAt(*sub, 0), int(numberAt(*sub, 1, 4, 100)), d.width / 2.0,
                              numberAt(*sub, 2, 0, d.height), textAt(*sub, 3), Align::centre, 1);
    }
    Plane glow = letters;
    blur(glow, 4);
    Painted out;
    out.canvas = Canvas(d.width, d.height);
    const double capTop = baseline - size * 0.73;
    const double ruleY = baseline - size * 0.36;
    const double gap = width / 2 + 14;
    for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x) {
            const double t = clamp01((y - capTop) / (baseline - capTop));
            // A bright band just above the middle, as on polished metal.
            Vec3 ink = mix(top, bottom, t);
            ink = ink + Vec3(0.25, 0.2, 0.1) * std::exp(-std::pow((t - 0.35) * 6, 2));
            Vec3 c = glowColour * (glow.at(x, y) * 1.4);
            // Rules: thin lines fading outward from the title.
            const double dx = std::fabs(x - d.width / 2.0);
            if (dx > gap && dx < d.width / 2.0 - 6) {
                const double fade = 1 - (dx - gap) / (d.width / 2.0 - 6 - gap);
                const double dy = std::fabs(y + 0.5 - ruleY);
                c = c + ruleColour * (fade * clamp01(1 - dy));
                // A small diamond where each rule meets the title.
                const double ddx = std::fabs(dx - gap - 3);
                if (ddx + dy < 3) c = c + ruleColour * clamp01(3 - ddx - dy);
            }
            c = mix(c, ink, letters.at(x, y));
            c = mix(c, mix(top, bottom, 0.45), small.at(x, y) * 0.95);
            out.canvas.at(x, y) = c;
        }
    (void)subWidth;
    return out;
}

}  // namespace vela
