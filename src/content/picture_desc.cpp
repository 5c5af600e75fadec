// Description files: lines of words and quoted texts.
#include "content/picture_desc.h"

#include <cstdlib>

namespace vela {

namespace {

// Splits one line into words. Space, tab and CR separate words, and a '#' outside quotes ends the
// line. A quoted text becomes one word without its quotes, even when it is empty or holds blanks
// or '#'. For example, `title "A # B" 3 # note` gives `title`, `A # B` and `3`. A bare word also
// ends at a '"' or a '#', so `ab"cd"` gives `ab` and `cd`. A quote with no closing quote throws
// with the given line number.
std::vector<std::string> words(const std::string& text, int line) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '#') {
            break;
        } else if (c == '"') {
            const size_t end = text.find('"', i + 1);
            // The search starts after the opening quote, so `""` gives an empty word rather than
            // failing.
            if (end == std::string::npos) throw DescriptionError(line, "text without its closing '\"'");
            out.push_back(text.substr(i + 1, end - i - 1));
            i = end + 1;
        } else {
            size_t end = i;
            while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\r' &&
                   text[end] != '"' && text[end] != '#')
                ++end;
            out.push_back(text.substr(i, end - i));
            i = end;
        }
    }
    return out;
}

}  // namespace

// Reads value `index` as a number in [low, high]. strtod must consume the whole text, so "12px"
// and an empty text both fail. The word "value" is plural for any index above 0: index 0 gives
// "needs 1 value" and index 2 gives "needs 3 values".
double numberAt(const SettingLine& line, size_t index, double low, double high) {
    if (index >= line.values.size())
        throw DescriptionError(line.line, "'" + line.key + "' needs " + std::to_string(index + 1) + " value" +
                                              (index ? "s" : ""));
    const std::string& text = line.values[index];
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0') throw DescriptionError(line.line, "'" + text + "' is not a number");
    // The message prints the bounds cut to int, so a bound of 0.5 shows as 0.
    if (value < low || value > high)
        throw DescriptionError(line.line, "'" + line.key + "' value " + text + " is outside " +
                                              std::to_string(int(low)) + " to " + std::to_string(int(high)));
    return value;
}

// Takes three values from `index` to `index + 2`, each a number from 0 to 255 with fractions
// allowed, and passes them to paint::rgb.
paint::Vec3 colourAt(const SettingLine& line, size_t index) {
    return paint::rgb(numberAt(line, index, 0, 255), numberAt(line, index + 1, 0, 255),
                      numberAt(line, index + 2, 0, 255));
}

const std::string& textAt(const SettingLine& line, size_t index) {
    if (index >= line.values.size())
        throw DescriptionError(line.line, "'" + line.key + "' needs " + std::to_string(index + 1) + " values");
    return line.values[index];
}

// Marks the line read through the mutable `used` flag, so even const lookups count against
// unread(). Only the first line with the key is returned and marked; a repeated key stays unread,
// and unread() then reports it.
const SettingLine* PictureDescription::find(const char* key) const {
    for (const SettingLine& s : settings)
        if (s.key == key) {
            s.used = true;
            return &s;
        }
    return nullptr;
}

std::vector<const SettingLine*> PictureDescription::all(const char* key) const {
    std::vector<const SettingLine*> out;
    for (const SettingLine& s : settings)
        if (s.key == key) {
            s.used = true;
            out.push_back(&s);
        }
    return out;
}

// When the key is absent, the fallback is returned without the range check.
double PictureDescription::number(const char* key, double fallback, double low, double high) const {
    const SettingLine* s = find(key);
    return s ? numberAt(*s, 0, low, high) : fallback;
}

paint::Vec3 PictureDescription::colour(const char* key, paint::Vec3 fallback) const {
    const SettingLine* s = find(key);
    return s ? colourAt(*s, 0) : fallback;
}

std::string PictureDescription::word(const char* key, const std::string& fallback) const {
    const SettingLine* s = find(key);
    return s ? textAt(*s, 0) : fallback;
}

// Only meaningful after every read of the painter has run, because reading is what sets `used`.
const SettingLine* PictureDescription::unread() const {
    for (const SettingLine& s : settings)
        if (!s.used) return &s;
    return nullptr;
}

// Numbers lines from 1. The loop runs while start <= size, so the last line is read even without a
// final '\n'. A text ending in '\n' yields one more empty line, which is skipped.
std::vector<PictureDescription> parseDescriptions(const std::string& fileName, const std::string& text) {
    std::vector<PictureDescription> out;
    int number = 0;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        ++number;
        std::vector<std::string> w = words(text.substr(start, end - start), number);
        start = end + 1;
        if (w.empty()) continue;
        if (w[0] == "picture") {
            // The line is built before the size check so that numberAt can name it. Its values are
            // w[1..], so index 1 is the width and index 2 is the height.
            SettingLine line{number, w[0], {w.begin() + 1, w.end()}};
            if (w.size() != 4) throw DescriptionError(number, "'picture' needs an entry name, a width and a height");
            PictureDescription d;
            d.file = fileName;
            d.line = number;
            d.entry = w[1];
            // Width and height must be 1 to 4096 and are cut to int, so "12.7" becomes 12.
            d.width = int(numberAt(line, 1, 1, 4096));
            d.height = int(numberAt(line, 2, 1, 4096));
            out.push_back(std::move(d));
        } else if (out.empty()) {
            throw DescriptionError(number, "'" + w[0] + "' before the first 'picture' line");
        } else if (w[0] == "painter") {
            if (w.size() != 2) throw DescriptionError(number, "'painter' needs one name");
            // A second 'painter' line in the same block replaces the first.
            out.back().painter = w[1];
        } else {
            // Every other keyword, repeats included, is kept in file order for the painter to
            // read.
            out.back().settings.push_back(SettingLine{number, w[0], {w.begin() + 1, w.end()}});
        }
    }
    // Checked only after the whole file is read, so the error names the block's 'picture' line.
    for (const PictureDescription& d : out)
        if (d.painter.empty()) throw DescriptionError(d.line, "picture " + d.entry + " names no painter");
    return out;
}

}  // namespace vela
