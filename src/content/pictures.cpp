// Pictures from their descriptions, painted one after another on one core.
#include "content/pictures.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "content/painters.h"

namespace vela {

// Looks the name up exactly, case included, in a fixed table. It returns nullptr for a name that
// is not in the table.
Painter findPainter(const std::string& name) {
    static const struct {
        const char* name;
        Painter painter;
    } painters[] = {
        {"text", paintText},     {"title", paintTitle},   {"statue", paintStatue},   {"relief", paintRelief},
        {"logo", paintLogo},     {"nebula", paintNebula}, {"shore", paintShore},     {"texture", paintTexture},
    };
    for (const auto& p : painters)
        if (name == p.name) return p.painter;
    return nullptr;
}

std::vector<u8> paintPicture(const PictureDescription& d, paint::Fonts& fonts) {
    const Painter painter = findPainter(d.painter);
    if (!painter) throw DescriptionError(d.line, "no painter '" + d.painter + "'");
    // The painter reads its settings through the description's accessors, which marks each one
    // read.
    const Painted painted = painter(d, fonts);
    // Read here, before unread(), so 'colours' is accepted for every painter. It must be 2 to 256
    // and defaults to 256. Grey pictures read it but do not use its value.
    const int colours = int(d.number("colours", 256, 2, 256));
    // Only the first unread setting is reported.
    if (const SettingLine* unknown = d.unread())
        throw DescriptionError(unknown->line, "'" + unknown->key + "' is not a setting of the " + d.painter +
                                                  " painter");
    IndexedPicture picture;
    std::string error;
    if (painted.grey) {
        picture = paint::toGrey(painted.canvas);
    } else if (!paint::quantize(painted.canvas, colours, picture, error)) {
        throw DescriptionError(d.line, error);
    }
    std::vector<u8> bytes;
    // The entry needs more than four characters, so an entry named just ".raw" is written as a
    // GIF. The suffix match is case-sensitive.
    const bool raw = d.entry.size() > 4 && d.entry.compare(d.entry.size() - 4, 4, ".raw") == 0;
    if (!(raw ? writeRawPicture(picture, bytes, error) : writeGif(picture, bytes, error)))
        throw DescriptionError(d.line, d.entry + ": " + error);
    return bytes;
}

bool buildPictures(BuildContext& context, std::string& error) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(context.contentDir) / "pictures";
    std::vector<fs::path> files;
    std::error_code ec;
    // With an error code the iterator does not throw; on failure the loop body never runs, and
    // `ec` is checked after it.
    for (const fs::directory_entry& e : fs::directory_iterator(folder, ec))
        if (e.path().extension() == ".txt") files.push_back(e.path());
    if (ec) {
        error = folder.string() + ": " + ec.message();
        return false;
    }
    // Sorting fixes the build order, and with it which of two clashing entries is reported as made
    // twice.
    std::sort(files.begin(), files.end());
    paint::Fonts fonts;
    // Holds lower-cased entry names across all files, so "Sky.gif" in one file and "sky.gif" in
    // another collide.
    std::set<std::string> made;
    for (const fs::path& path : files) {
        const std::string name = path.filename().string();
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        // The ifstream's failbit is set when the file could not be opened.
        if (!in) {
            error = name + ": cannot be read";
            return false;
        }
        try {
            for (const PictureDescription& d : parseDescriptions(name, text.str())) {
                std::string lower = d.entry;
                for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
                if (!made.insert(lower).second) throw DescriptionError(d.line, d.entry + " is made twice");
                const std::vector<u8> bytes = paintPicture(d, fonts);
                // A failed store returns the sink's own message, without a file:line prefix.
                if (!context.sink->put(d.entry, bytes, error)) return false;
                context.log.push_back(d.entry + ": " + std::to_string(d.width) + " x " + std::to_string(d.height) +
                                      ", " + std::to_string(bytes.size()) + " bytes");
            }
        } catch (const DescriptionError& e) {
            error = name + ":" + std::to_string(e.line) + ": " + e.what();
            return false;
        }
    }
    return true;
}

}  // namespace vela
