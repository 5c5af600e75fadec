// velaimg: shows and converts pictures as the system's loader reads them.
//
//   velaimg info FILE        type, pixel format, size and colours of a picture
//   velaimg convert IN OUT   IN is any picture the loader reads (RAW, GIF);
//                            OUT is written by its extension: .png, .raw, .ppm
//   velaimg sheet OUT.png INPUT...
//                            a contact sheet: every picture of the inputs (files,
//                            folders, archive entries ARCHIVE:PATTERN) scaled into
//                            a grid, each labelled with its name and size
//
// Errors are one line on standard error; the exit status is 0 on success,
// 1 when a picture cannot be read or written, 2 for a wrong command line.
#include <png.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "content/text_draw.h"
#include "image/convert.h"
#include "image/gif.h"
#include "image/picture.h"
#include "image/raw.h"
#include "stream/archive.h"

namespace {

using namespace vela;

// Printed to standard output by -h or --help, which main looks for before anything else.
constexpr const char* kUsage =
    "usage: velaimg info FILE\n"
    "       velaimg convert IN OUT\n"
    "       velaimg sheet OUT.png INPUT...\n"
    "\n"
    "Shows and converts pictures as the show's loader reads them.\n"
    "  info FILE        picture type, pixel format, size and colours\n"
    "  convert IN OUT   IN is a RAW or GIF picture (recognised by content);\n"
    "                   OUT is written by its extension: .png, .raw or .ppm\n"
    "  sheet OUT.png INPUT...\n"
    "                   a contact sheet of every picture in the inputs: files, folders\n"
    "                   (searched through), or archive entries as ARCHIVE:PATTERN\n"
    "                   (for example build/vela.pak:images\\*; * and ? match, case ignored)\n"
    "  -h, --help       this text\n";

// Exit status 1, with the message on standard error, for pictures that cannot be read or written.
int fail(const std::string& message) {
    std::fprintf(stderr, "velaimg: %s\n", message.c_str());
    return 1;
}

// Exit status 2, for command-line errors.
int usageError(const std::string& message) {
    std::fprintf(stderr, "velaimg: %s (see velaimg --help)\n", message.c_str());
    return 2;
}

// A picture read as the loader reads it, in its own format and palette.
struct Picture {
    std::string type;  // "RAW" or "GIF"
    MemImage image;
    // Filled only for indexed pictures; rgbOf hands the image this palette's address, so it must
    // live as long as the image is converted.
    ARGB palette;
    // Empty when the file was read fully; set when a RAW picture's data ran short.
    std::string warning;  // the file is shorter than its header says, ...
};

// Reads the picture on an open stream; `path` names it in messages.
bool readPicture(Stream& stream, const std::string& path, Picture& out, std::string& message) {
    // Closes the stream on every path. When openPicture returns null, the message contains "not a
    // picture", which collect relies on to pass over other archive entries. A RAW picture is told
    // apart from a GIF by being an SImage.
    std::unique_ptr<Image> picture(openPicture(stream));
    if (picture == nullptr) {
        stream.close();
        message = path + ": not a picture the loader reads (RAW or GIF)";
        return false;
    }
    picture->open();
    auto* streamImage = dynamic_cast<SImage*>(picture.get());
    out.type = streamImage ? "RAW" : "GIF";
    // RAW reports a bad header through headerFailed and its errorCode; a GIF that cannot be opened
    // gives no code, hence the fixed text.
    if (streamImage ? streamImage->headerFailed : !picture->isOpen()) {
        message = path + ": " +
                  (streamImage ? std::string(errorMessage(streamImage->errorCode))
                               : std::string("no image in the GIF file, or one it refuses"));
        stream.close();
        return false;
    }
    if (picture->isIndexed()) out.palette.assign(picture->palette());
    // The copy is taken before release, so out.image no longer needs the stream.
    out.image.copyFrom(*picture);
    // A RAW that failed after its header is still returned with what was read, carrying only a
    // warning.
    if (streamImage && streamImage->failed())
        out.warning = std::string(errorMessage(streamImage->errorCode)) +
                      ": the file holds less than its header says; the missing pixels are black";
    picture->release();
    stream.close();
    return true;
}

// Opens and reads `path`; on failure returns false with a message.
bool readPicture(const std::string& path, Picture& out, std::string& message) {
    DiskStream stream;
    stream.open(path.c_str(), Stream::modeRead);
    if (stream.failed()) {
        message = path + ": cannot open (" + errorMessage(stream.errorCode) + ")";
        return false;
    }
    return readPicture(stream, path, out, message);
}

// Returns the text after the last dot, lower-cased, or "" when no dot follows the last '/':
// "out/A.PNG" gives "png" and "dir.v2/file" gives "" (a backslash is not treated as a separator).
std::string extensionOf(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// Red, green, blue bytes of every pixel, row after row.
std::vector<u8> rgbOf(Picture& picture) {
    // Whatever the format, converts through Bgrx32 with the picture's palette attached and reads
    // each pixel as a little-endian 32-bit word; the result holds width × height × 3 bytes.
    MemImage colour;
    picture.image.setPalette(&picture.palette);
    convertImage(picture.image, Bgrx32, 0, &colour);
    // Computed in u64 so width × height cannot overflow 32 bits.
    const u64 n = u64{colour.width()} * colour.height();
    std::vector<u8> rgb(n * 3);
    for (u64 i = 0; i < n; ++i) {
        const u32 c = getLE32(colour.pixels + 4 * i);
        rgb[3 * i] = static_cast<u8>(redOf(c));
        rgb[3 * i + 1] = static_cast<u8>(greenOf(c));
        rgb[3 * i + 2] = static_cast<u8>(blueOf(c));
    }
    return rgb;
}

// Binary PPM (P6): a text header with width, height and maxval 255, then the RGB bytes; a short
// write or a failing fclose is reported as a write error.
bool writePpm(const std::string& path, Picture& picture, std::string& message) {
    const std::vector<u8> rgb = rgbOf(picture);
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        message = path + ": cannot create (" + std::strerror(errno) + ")";
        return false;
    }
    std::fprintf(file, "P6\n%u %u\n255\n", picture.image.width(), picture.image.height());
    const bool ok = std::fwrite(rgb.data(), 1, rgb.size(), file) == rgb.size();
    if (std::fclose(file) != 0 || !ok) {
        message = path + ": write error";
        return false;
    }
    return true;
}

// Writes 8-bit RGB without interlace, row by row, from rgb, which must hold width × height × 3
// bytes. libpng reports errors by a longjmp back to the setjmp, which frees libpng's structures
// and closes the file there.
bool writePng(const std::string& path, u32 width, u32 height, const std::vector<u8>& rgb, std::string& message) {
    if (width == 0 || height == 0) {
        message = path + ": a PNG cannot hold an empty picture";
        return false;
    }
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        message = path + ": cannot create (" + std::strerror(errno) + ")";
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        message = path + ": PNG write error";
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (u32 y = 0; y < height; ++y) png_write_row(png, rgb.data() + size_t{y} * width * 3);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (std::fclose(file) != 0) {
        message = path + ": write error";
        return false;
    }
    return true;
}

bool writePng(const std::string& path, Picture& picture, std::string& message) {
    return writePng(path, picture.image.width(), picture.image.height(), rgbOf(picture), message);
}

// Writes through the loader's own RAW writer onto a created, truncated file. Indexed pictures keep
// their indices and palette; others are converted to Bgrx32 and copied into the RAW image. The RAW
// image's error code is reported when it failed, else the stream's, and the stream is checked
// again after close.
bool writeRaw(const std::string& path, Picture& picture, std::string& message) {
    DiskStream stream;
    stream.open(path.c_str(), Stream::modeWrite | Stream::modeCreate | Stream::modeTruncate);
    if (stream.failed()) {
        message = path + ": cannot create (" + errorMessage(stream.errorCode) + ")";
        return false;
    }
    SImage_RAW raw(&stream);
    MemImage& image = picture.image;
    if (image.isIndexed()) {
        // Indices and the palette as they are.
        raw.create(image.info.size, Indexed8, image.info.colours, &picture.palette, -1);
        image.seekLine(0);
        // Stops at the first failing line; the failure is reported below.
        for (u32 y = 0; y < image.height() && !raw.failed(); ++y) raw.writeLine(image.row(y));
    } else {
        // Red, green, blue bytes: the RAW picture accepts nothing else.
        MemImage colour;
        convertImage(image, Bgrx32, 0, &colour);
        colour.copyTo(raw);
    }
    raw.release();
    const bool ok = !raw.failed() && !stream.failed();
    const i32 code = raw.failed() ? raw.errorCode : stream.errorCode;
    stream.close();
    if (!ok || stream.failed()) {
        message = path + ": " + errorMessage(code ? code : stream.errorCode);
        return false;
    }
    return true;
}

// A warning goes to standard error, but info still exits 0.
int info(const std::string& path) {
    Picture picture;
    std::string message;
    if (!readPicture(path, picture, message)) return fail(message);
    const MemImage& image = picture.image;
    std::printf("%s\n", path.c_str());
    std::printf("  type: %s\n", picture.type.c_str());
    std::printf("  format: %s\n", formatName(image.info.format));
    std::printf("  size: %d x %d\n", image.info.size.x, image.info.size.y);
    std::printf("  colours: %u\n", image.info.colours);
    std::printf("  bytes per line: %u\n", image.info.bytesPerLine);
    if (!picture.warning.empty()) std::fprintf(stderr, "velaimg: %s: %s\n", path.c_str(), picture.warning.c_str());
    return 0;
}

// The output type is checked before the input is read, so a wrong extension is a usage error
// (status 2) even when the input is unreadable. Anything other than png or ppm goes to writeRaw,
// which that check limits to raw.
int convert(const std::string& in, const std::string& out) {
    const std::string ext = extensionOf(out);
    if (ext != "png" && ext != "raw" && ext != "ppm")
        return usageError(out + ": unknown output type \"" + ext + "\" (use .png, .raw or .ppm)");
    Picture picture;
    std::string message;
    if (!readPicture(in, picture, message)) return fail(message);
    if (!picture.warning.empty()) std::fprintf(stderr, "velaimg: %s: %s\n", in.c_str(), picture.warning.c_str());
    const bool ok = ext == "png"   ? writePng(out, picture, message)
                    : ext == "ppm" ? writePpm(out, picture, message)
                                   : writeRaw(out, picture, message);
    if (!ok) {
        std::remove(out.c_str());  // no half-written pictures left behind
        return fail(message);
    }
    return 0;
}

}  // namespace

// Declared here, outside the unnamed namespace, because it is defined after main.
int sheet(const std::string& out, const std::vector<std::string>& inputs);

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // -h or --help anywhere on the line prints the help and exits 0, whatever else is given.
    for (const std::string& a : args)
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
    if (args.empty()) return usageError("no command given");
    const std::string& command = args[0];
    if (command == "info") {
        if (args.size() != 2) return usageError("info takes one file");
        return info(args[1]);
    }
    if (command == "convert") {
        if (args.size() != 3) return usageError("convert takes an input and an output file");
        return convert(args[1], args[2]);
    }
    if (command == "sheet") {
        if (args.size() < 3) return usageError("sheet takes an output file and at least one input");
        // The sheet is only ever written as PNG, so its name must end in .png.
        if (extensionOf(args[1]) != "png") return usageError(args[1] + ": the sheet is written as .png");
        return sheet(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
    }
    return usageError("unknown command \"" + command + "\"");
}

// The contact sheet.
namespace {

// A picture ready for the sheet: its label name, its size and its RGB bytes (3 per pixel), held in
// memory until the layout is known.
struct SheetItem {
    std::string name;
    u32 width = 0, height = 0;
    std::vector<u8> rgb;
};

// Matches the whole text with case ignored: ? takes any one character, and * takes any run,
// including none, by trying each tail in turn. images\* matches IMAGES\a.raw, while a?c does not
// match ac.
bool matches(const char* pattern, const char* text) {
    for (; *pattern; ++pattern, ++text) {
        if (*pattern == '*') {
            for (const char* t = text;; ++t) {
                if (matches(pattern + 1, t)) return true;
                if (!*t) return false;
            }
        }
        if (!*text) return false;
        if (*pattern != '?' && std::tolower(static_cast<unsigned char>(*pattern)) !=
                                   std::tolower(static_cast<unsigned char>(*text)))
            return false;
    }
    return *text == '\0';
}

// On failure nothing is added, and message comes from readPicture.
bool addItem(Stream& stream, const std::string& name, std::vector<SheetItem>& items, std::string& message) {
    Picture picture;
    if (!readPicture(stream, name, picture, message)) return false;
    SheetItem item;
    item.name = name;
    item.width = picture.image.width();
    item.height = picture.image.height();
    item.rgb = rgbOf(picture);
    items.push_back(std::move(item));
    return true;
}

// ARCHIVE:PATTERN when ARCHIVE is an existing file.
bool archiveInput(const std::string& input, std::string& archive, std::string& pattern) {
    // Tries each colon from the left and takes the first prefix that is an existing regular file,
    // so a colon inside the archive's path still works: for C:\x.pak:img* the prefix C is not a
    // file but C:\x.pak is. Inputs with no such prefix are read as plain paths.
    for (size_t colon = input.find(':'); colon != std::string::npos; colon = input.find(':', colon + 1)) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(input.substr(0, colon), ec)) {
            archive = input.substr(0, colon);
            pattern = input.substr(colon + 1);
            return true;
        }
    }
    return false;
}

// Handles three kinds of input: an archive with a pattern, a folder, or a single file. In an
// archive, an entry that fails to open or a broken picture is fatal, and other entries are
// skipped. In a folder, every file that fails is passed over silently. A single file must be a
// readable picture.
bool collect(const std::string& input, std::vector<SheetItem>& items, std::string& message) {
    namespace fs = std::filesystem;
    std::string archive, pattern;
    std::error_code ec;
    if (archiveInput(input, archive, pattern)) {
        FileLibary library;
        library.openArchive(archive.c_str(), Stream::modeRead);
        if (library.failed() || !library.archiveOpen()) {
            message = archive + ": not a readable archive (" + errorMessage(library.errorCode) + ")";
            return false;
        }
        size_t found = 0;
        // Entries are numbered from 1 to entryCount.
        for (u32 i = 1; i <= library.entryCount(); ++i) {
            const char* name = library.entryName(i);
            if (!name || !matches(pattern.c_str(), name)) continue;
            std::unique_ptr<Stream> entry(library.createStream());
            entry->open(name, Stream::modeRead);
            if (entry->failed()) {
                message = archive + ":" + name + ": cannot open (" + errorMessage(entry->errorCode) + ")";
                return false;
            }
            std::string why;
            // Entries that hold no picture (tunes, the scene) are passed over.
            if (!addItem(*entry, name, items, why) && why.find("not a picture") == std::string::npos) {
                message = archive + ":" + why;
                return false;
            }
            // found counts matching entries whether or not they are pictures, so a pattern that
            // matches only tunes is not reported as matching nothing.
            ++found;
        }
        if (found == 0) {
            message = input + ": no entry matches";
            return false;
        }
        return true;
    }
    if (fs::is_directory(input, ec)) {
        std::vector<fs::path> files;
        for (const auto& e : fs::recursive_directory_iterator(input, ec))
            if (e.is_regular_file()) files.push_back(e.path());
        // Sorted so the sheet's order does not depend on the order the directory is listed in.
        std::sort(files.begin(), files.end());
        for (const fs::path& f : files) {
            DiskStream stream;
            stream.open(f.string().c_str(), Stream::modeRead);
            std::string why;
            if (!stream.failed()) addItem(stream, f.string(), items, why);  // other files are passed over
        }
        return true;
    }
    DiskStream stream;
    stream.open(input.c_str(), Stream::modeRead);
    if (stream.failed()) {
        message = input + ": cannot open (" + errorMessage(stream.errorCode) + ")";
        return false;
    }
    return addItem(stream, input, items, message);
}

}  // namespace

// Collects every picture first so the grid size is known. It then fills a grey canvas (48), scales
// each picture into its 320 × 240 cell, frames and labels it, and writes the whole as one PNG. The
// first input that fails stops the run before anything is written.
int sheet(const std::string& out, const std::vector<std::string>& inputs) {
    std::vector<SheetItem> items;
    std::string message;
    for (const std::string& input : inputs)
        if (!collect(input, items, message)) return fail(message);
    if (items.empty()) return fail("no pictures in the inputs");
    // Cells of 320 × 240 (a picture of the show at full size), a label below.
    constexpr u32 cellW = 320, cellH = 240, label = 16, pad = 8;
    // At most four columns: 5 pictures give 4 columns and 2 rows, on a canvas of 8 + 4 × 328 =
    // 1320 by 8 + 2 × 264 = 536.
    const u32 columns = std::min<u32>(4, static_cast<u32>(items.size()));
    const u32 rows = static_cast<u32>((items.size() + columns - 1) / columns);
    const u32 width = pad + columns * (cellW + pad), height = pad + rows * (cellH + label + pad);
    std::vector<u8> rgb(size_t{width} * height * 3, 48);
    // Every write to the canvas is clipped to its bounds.
    auto put = [&](u32 x, u32 y, u8 r, u8 g, u8 b) {
        if (x >= width || y >= height) return;
        u8* p = &rgb[(size_t{y} * width + x) * 3];
        p[0] = r, p[1] = g, p[2] = b;
    };
    vela::paint::Fonts fonts;
    std::string fontError;
    // Without the font, the sheet is drawn with no labels.
    const bool haveFont = fonts.has("DejaVuSans", fontError);
    for (size_t n = 0; n < items.size(); ++n) {
        const SheetItem& item = items[n];
        const u32 cx = pad + static_cast<u32>(n % columns) * (cellW + pad);
        const u32 cy = pad + static_cast<u32>(n / columns) * (cellH + label + pad);
        // Whole-number enlargement for small pictures, area averaging for big ones.
        double scale = std::min(double(cellW) / item.width, double(cellH) / item.height);
        // A 64 × 48 picture would fit 5 times but is enlarged only 4 times, to 256 × 192; a 640 ×
        // 480 picture is halved to 320 × 240.
        if (scale >= 1) scale = std::min(4.0, std::floor(scale));
        const u32 w = std::max<u32>(1, static_cast<u32>(item.width * scale));
        const u32 h = std::max<u32>(1, static_cast<u32>(item.height * scale));
        const u32 ox = cx + (cellW - w) / 2, oy = cy + (cellH - h) / 2;
        for (u32 y = 0; y < h; ++y)
            for (u32 x = 0; x < w; ++x) {
                // Each output pixel averages the source rectangle it covers, at least one pixel.
                // At scale 0.5, output (0,0) averages source (0..1, 0..1); when enlarging, the
                // rectangle is a single source pixel.
                const u32 x0 = static_cast<u32>(x / scale), y0 = static_cast<u32>(y / scale);
                const u32 x1 = std::max(x0 + 1, std::min(item.width, static_cast<u32>((x + 1) / scale)));
                const u32 y1 = std::max(y0 + 1, std::min(item.height, static_cast<u32>((y + 1) / scale)));
                u32 sum[3] = {0, 0, 0};
                for (u32 sy = y0; sy < y1; ++sy)
                    for (u32 sx = x0; sx < x1; ++sx)
                        for (int c = 0; c < 3; ++c) sum[c] += item.rgb[(size_t{sy} * item.width + sx) * 3 + c];
                const u32 count = (x1 - x0) * (y1 - y0);
                put(ox + x, oy + y, u8(sum[0] / count), u8(sum[1] / count), u8(sum[2] / count));
            }
        // A thin frame shows where black pictures end.
        for (u32 x = 0; x < w + 2; ++x) put(ox - 1 + x, oy - 1, 96, 96, 96), put(ox - 1 + x, oy + h, 96, 96, 96);
        for (u32 y = 0; y < h + 2; ++y) put(ox - 1, oy - 1 + y, 96, 96, 96), put(ox + w, oy - 1 + y, 96, 96, 96);
        if (haveFont) {
            std::string name = item.name;
            const size_t slash = name.find_last_of('/');
            // Only the part after the last '/' is shown, but names containing a backslash, as
            // archive entries can, are kept whole.
            if (slash != std::string::npos && name.find('\\') == std::string::npos) name = name.substr(slash + 1);
            name += "  " + std::to_string(item.width) + " x " + std::to_string(item.height);
            // The label is drawn into a coverage plane one cell wide and one label high, then
            // blended into the canvas.
            vela::paint::Plane text(static_cast<int>(cellW), static_cast<int>(label));
            fonts.draw(text, "DejaVuSans", 11, 2, 12, name);
            for (u32 y = 0; y < label; ++y)
                for (u32 x = 0; x < cellW; ++x) {
                    const double v = text.at(static_cast<int>(x), static_cast<int>(y));
                    // Coverage 0..1 maps from the background grey 48 to 230; uncovered pixels are
                    // left alone.
                    const u8 g = u8(48 + v * (230 - 48));
                    if (v > 0) put(cx + x, cy + cellH + y, g, g, g);
                }
        }
    }
    if (!writePng(out, width, height, rgb, message)) {
        // A sheet that failed to write is removed rather than left half-written.
        std::remove(out.c_str());
        return fail(message);
    }
    return 0;
}
