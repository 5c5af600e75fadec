// Anti-aliased text through FreeType, from the distribution's DejaVu fonts,
// drawn as coverage into a plane.
#pragma once

#include <memory>
#include <string>

#include "content/paint.h"

namespace vela::paint {

enum class Align { left, centre, right };

class Fonts {
public:
    Fonts();
    ~Fonts();
    Fonts(const Fonts&) = delete;
    Fonts& operator=(const Fonts&) = delete;

    // True when `name` ("DejaVuSerif-Bold") is a font file found in the font
    // folders; else false with `error` set.
    bool has(const std::string& name, std::string& error);
    // Width in pixels of `text` at `size` pixels (letter spacing added
    // between letters).
    double measure(const std::string& name, int size, const std::string& text, double spacing = 0);
    // Adds coverage (0..1, capped at 1) for `text` with its baseline at y and
    // its anchor at x. Returns the width drawn.
    double draw(Plane& target, const std::string& name, int size, double x, double y, const std::string& text,
                Align align = Align::left, double spacing = 0);

private:
    struct State;
    std::unique_ptr<State> state;
};

}  // namespace vela::paint
