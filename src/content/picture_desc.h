// Picture descriptions (content/pictures/*.txt): each file holds one or more
// blocks, each starting with
//     picture ENTRY WIDTH HEIGHT
//     painter NAME
// followed by the painter's settings, one per line: a keyword and its
// values (numbers, words, "quoted text"). '#' starts a comment. Settings a
// painter does not read are errors, reported as file:line: message.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "content/paint.h"

namespace vela {

// An error at a line of a description (line 0: the file as a whole).
struct DescriptionError : std::runtime_error {
    int line;
    DescriptionError(int line, const std::string& message) : std::runtime_error(message), line(line) {}
};

struct SettingLine {
    int line = 0;
    std::string key;
    std::vector<std::string> values;
    mutable bool used = false;
};

struct PictureDescription {
    std::string file;  // name of the description file, for messages
    int line = 0;      // of the "picture" line
    std::string entry;
    int width = 0;
    int height = 0;
    std::string painter;
    std::vector<SettingLine> settings;

    // The first line with this key, marked read; nullptr when absent.
    const SettingLine* find(const char* key) const;
    // Every line with this key, in order, marked read.
    std::vector<const SettingLine*> all(const char* key) const;

    double number(const char* key, double fallback, double low = -1e9, double high = 1e9) const;
    paint::Vec3 colour(const char* key, paint::Vec3 fallback) const;
    std::string word(const char* key, const std::string& fallback) const;
    // The first unread line, if any (an unknown setting).
    const SettingLine* unread() const;
};

// Value `index` of a line as a number within [low, high], as a 0-255 colour
// triple starting at `index`, or as text; errors name the line.
double numberAt(const SettingLine& line, size_t index, double low = -1e9, double high = 1e9);
paint::Vec3 colourAt(const SettingLine& line, size_t index);
const std::string& textAt(const SettingLine& line, size_t index);

// Parses the text of one description file. Throws DescriptionError.
std::vector<PictureDescription> parseDescriptions(const std::string& fileName, const std::string& text);

}  // namespace vela
