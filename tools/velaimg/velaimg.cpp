// velaimg: shows and converts pictures as the system's loader reads them.
//
//   velaimg info FILE        type, pixel format, size and colours of a picture
//   velaimg convert IN OUT   IN is any picture the loader reads (RAW, GIF);
//                            OUT is written by its extension: .png, .raw, .ppm
//
// Errors are one line on standard error; the exit status is 0 on success,
// 1 when a picture cannot be read or written, 2 for a wrong command line.
#include <png.h>

#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image/convert.h"
#include "image/gif.h"
#include "image/picture.h"
#include "image/raw.h"

namespace {

using namespace vela;

constexpr const char* kUsage =
    "usage: velaimg info FILE\n"
    "       velaimg convert IN OUT\n"
    "\n"
    "Shows and converts pictures as the show's loader reads them.\n"
    "  info FILE        picture type, pixel format, size and colours\n"
    "  convert IN OUT   IN is a RAW or GIF picture (recognised by content);\n"
    "                   OUT is written by its extension: .png, .raw or .ppm\n"
    "  -h, --help       this text\n";

int fail(const std::string& message) {
    std::fprintf(stderr, "velaimg: %s\n", message.c_str());
    return 1;
}

int usageError(const std::string& message) {
    std::fprintf(stderr, "velaimg: %s (see velaimg --help)\n", message.c_str());
    return 2;
}

// A picture read as the loader reads it, in its own format and palette.
struct Picture {
    std::string type;  // "RAW" or "GIF"
    MemImage image;
    ARGB palette;
    std::string warning;  // the file is shorter than its header says, ...
};

// Opens and reads `path`; on failure returns false with a message.
bool readPicture(const std::string& path, Picture& out, std::string& message) {
    DiskStream stream;
    stream.open(path.c_str(), Stream::modeRead);
    if (stream.failed()) {
        message = path + ": cannot open (" + errorMessage(stream.errorCode) + ")";
        return false;
    }
    std::unique_ptr<Image> picture(openPicture(stream));
    if (picture == nullptr) {
        stream.close();
        message = path + ": not a picture the loader reads (RAW or GIF)";
        return false;
    }
    picture->open();
    auto* streamImage = dynamic_cast<SImage*>(picture.get());
    out.type = streamImage ? "RAW" : "GIF";
    if (streamImage ? streamImage->headerFailed : !picture->isOpen()) {
        message = path + ": " +
                  (streamImage ? std::string(errorMessage(streamImage->errorCode))
                               : std::string("no image in the GIF file, or one it refuses"));
        stream.close();
        return false;
    }
    if (picture->isIndexed()) out.palette.assign(picture->palette());
    out.image.copyFrom(*picture);
    if (streamImage && streamImage->failed())
        out.warning = std::string(errorMessage(streamImage->errorCode)) +
                      ": the file holds less than its header says; the missing pixels are black";
    picture->release();
    stream.close();
    return true;
}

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
    MemImage colour;
    picture.image.setPalette(&picture.palette);
    convertImage(picture.image, Bgrx32, 0, &colour);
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

bool writePng(const std::string& path, Picture& picture, std::string& message) {
    const std::vector<u8> rgb = rgbOf(picture);
    const u32 width = picture.image.width(), height = picture.image.height();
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

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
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
    return usageError("unknown command \"" + command + "\"");
}
