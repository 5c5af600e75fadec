// FreeType text: light hinting, 8-bit anti-aliased glyphs, kerning pairs.
#include "content/text_draw.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>

namespace vela::paint {

namespace {

// has() searches these folders in this order, and the first one holding "<name>.ttf" that FreeType
// opens wins.
const char* const kFontFolders[] = {"/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/dejavu",
                                    "/usr/local/share/fonts/dejavu"};

// The code points of UTF-8 text (bytes that do not decode are taken alone).
std::vector<u32> codePoints(const std::string& text) {
    std::vector<u32> out;
    for (size_t i = 0; i < text.size();) {
        const u8 c = u8(text[i]);
        // The lead byte sets how many continuation bytes follow: three from 0xF0, two from 0xE0,
        // one from 0xC0, otherwise none. So ASCII and stray continuation bytes count as single
        // code points.
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        // The mask 0x3F >> extra keeps the payload bits of the lead byte (0x1F, 0x0F or 0x07).
        // Example: "é" is C3 A9, so extra = 1 and cp = 0xC3 & 0x1F = 3, and the loop below gives 3
        // << 6 | 0x29 = 0xE9.
        u32 cp = extra == 0 ? c : c & (0x3F >> extra);
        // A sequence that would run past the end of the text falls back to its lead byte alone.
        if (i + extra >= text.size() + (extra ? 0 : 1)) extra = 0, cp = c;
        for (int k = 1; k <= extra; ++k) cp = cp << 6 | (u8(text[i + k]) & 0x3F);
        out.push_back(cp);
        i += 1 + extra;
    }
    return out;
}

}  // namespace

// Faces are cached by font name. Each is opened once by has() and kept until the Fonts object is
// destroyed.
struct Fonts::State {
    FT_Library library = nullptr;
    std::map<std::string, FT_Face> faces;
};

// If FreeType fails to start, library stays null, and has() then reports that error for every
// font.
Fonts::Fonts() : state(new State) { FT_Init_FreeType(&state->library); }

Fonts::~Fonts() {
    // Faces are released before the library that created them.
    for (auto& [name, face] : state->faces) FT_Done_Face(face);
    if (state->library) FT_Done_FreeType(state->library);
}

bool Fonts::has(const std::string& name, std::string& error) {
    // A cached face answers at once and leaves `error` untouched.
    if (state->faces.count(name)) return true;
    if (!state->library) {
        error = "FreeType could not be started";
        return false;
    }
    for (const char* folder : kFontFolders) {
        const std::string path = std::string(folder) + "/" + name + ".ttf";
        if (!std::filesystem::exists(path)) continue;
        FT_Face face = nullptr;
        // A file that exists but that FreeType cannot open falls through to the next folder. Face
        // index 0 selects the file's first face.
        if (FT_New_Face(state->library, path.c_str(), 0, &face) == 0) {
            state->faces[name] = face;
            return true;
        }
    }
    error = "font '" + name + "' is not installed (fonts-dejavu-core gives DejaVuSans, DejaVuSerif, ...)";
    return false;
}

double Fonts::measure(const std::string& name, int size, const std::string& text, double spacing) {
    std::string error;
    // A missing font measures as 0, and its message is dropped.
    if (!has(name, error)) return 0;
    FT_Face face = state->faces[name];
    FT_Set_Pixel_Sizes(face, 0, FT_UInt(size));
    double pen = 0;
    FT_UInt previous = 0;
    const std::vector<u32> cps = codePoints(text);
    for (size_t i = 0; i < cps.size(); ++i) {
        const FT_UInt glyph = FT_Get_Char_Index(face, cps[i]);
        // Glyph index 0 means the font lacks the character, so kerning is applied only between two
        // found glyphs. Kerning and advances are 26.6 fixed point, hence the division by 64: an
        // advance of 640 moves the pen 10 px.
        if (previous && glyph && FT_HAS_KERNING(face)) {
            FT_Vector kern;
            FT_Get_Kerning(face, previous, glyph, FT_KERNING_DEFAULT, &kern);
            pen += kern.x / 64.0;
        }
        if (FT_Load_Glyph(face, glyph, FT_LOAD_TARGET_LIGHT) == 0) pen += face->glyph->advance.x / 64.0;
        // Spacing goes only between letters: three letters with spacing 2 add 4.
        if (i + 1 < cps.size()) pen += spacing;
        previous = glyph;
    }
    return pen;
}

double Fonts::draw(Plane& target, const std::string& name, int size, double x, double y, const std::string& text,
                   Align align, double spacing) {
    std::string error;
    if (!has(name, error)) return 0;
    // The width is measured first for the alignment offset. measure sets the pixel size itself,
    // and the next lines set it again for drawing.
    const double width = measure(name, size, text, spacing);
    FT_Face face = state->faces[name];
    FT_Set_Pixel_Sizes(face, 0, FT_UInt(size));
    // Example: centre, x = 100 and width 41 give 79.5. std::round makes that 80, so every glyph
    // starts from a whole pixel.
    double pen = align == Align::left ? x : align == Align::centre ? x - width / 2 : x - width;
    pen = std::round(pen);
    // bitmap_top is the height of the bitmap's top row above the baseline, so top = baseline -
    // bitmap_top.
    const int baseline = int(std::lround(y));
    FT_UInt previous = 0;
    for (u32 cp : codePoints(text)) {
        const FT_UInt glyph = FT_Get_Char_Index(face, cp);
        if (previous && glyph && FT_HAS_KERNING(face)) {
            FT_Vector kern;
            FT_Get_Kerning(face, previous, glyph, FT_KERNING_DEFAULT, &kern);
            pen += kern.x / 64.0;
        }
        // previous is updated before loading, so a glyph that fails to render still kerns against
        // the next one.
        previous = glyph;
        // A glyph that fails to load or render is skipped without any advance or spacing.
        if (FT_Load_Glyph(face, glyph, FT_LOAD_TARGET_LIGHT | FT_LOAD_RENDER) != 0) continue;
        const FT_GlyphSlot slot = face->glyph;
        const FT_Bitmap& bitmap = slot->bitmap;
        // The pen keeps its fractional part, and only each glyph's position is rounded.
        const int left = int(std::lround(pen)) + slot->bitmap_left, top = baseline - slot->bitmap_top;
        for (unsigned row = 0; row < bitmap.rows; ++row)
            for (unsigned col = 0; col < bitmap.width; ++col) {
                const int px = left + int(col), py = top + int(row);
                if (px < 0 || py < 0 || px >= target.width || py >= target.height) continue;
                // pitch is the byte length of a bitmap row. The 0..255 grey value becomes 0..1
                // coverage.
                const double cover = bitmap.buffer[row * bitmap.pitch + col] / 255.0;
                double& v = target.at(px, py);
                // Coverage adds up and saturates at 1, so overlapping glyphs never exceed full
                // ink.
                v = std::min(1.0, v + cover);
            }
        pen += slot->advance.x / 64.0 + spacing;
    }
    // This returns the width from measure, not the distance the pen actually moved.
    return width;
}

}  // namespace vela::paint
