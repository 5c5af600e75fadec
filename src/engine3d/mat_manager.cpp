// The texture cache: pictures by name-table identifier, read from the
// archive's texture folder and converted to the formats materials ask for.
#include <cstring>
#include <memory>

#include "engine3d/material.h"
#include "engine3d/system.h"
#include "image/convert.h"
#include "image/picture.h"
#include "stream/archive.h"
#include "stream/buffer.h"

namespace vela {

namespace {
constexpr u32 kTextureBuffer = 4096;
constexpr u32 kMaxColours = 256;
}  // namespace

Mat_Manager::~Mat_Manager() { clear(); }

void Mat_Manager::clear() {
    pictures.clear();
    pictureIds.clear();
    sources_.clear();
    sourceIds_.clear();
    displaced_.clear();
}

void Mat_Manager::fileNameOf(u32 id, char name[kPathSize]) const {
    const char* text = system ? system->nameOf(id) : nullptr;
    copyBounded(name, text ? text : "", kPathSize);
    setExtension(name, "gif");
    if (folder[0] != '\0') prependDirectory(name, folder);
}

Stream* Mat_Manager::openFile(const char* name) {
    // A fresh stream for every attempt: a failed open leaves its stream in
    // the error state, which would make the next attempt look failed too.
    Stream* stream = archive ? archive->createStream() : new DiskStream;
    stream->open(name, Stream::modeRead);
    if (stream->failed() || !stream->isOpen()) {
        delete stream;
        return nullptr;
    }
    return stream;
}

MemImage* Mat_Manager::sourceOf(u32 id) {
    for (u32 i = 1; i <= sourceIds_.count; ++i)
        if (sourceIds_[i] == id) return sources_[i];
    return nullptr;
}

MemImage* Mat_Manager::makeEntry(MemImage& source, i32 format) {
    auto* entry = new MemImage;
    if (format == -1 || static_cast<u32>(format) == source.info.format) {
        entry->copyFrom(source);
        // An indexed picture needs its palette to mean anything later.
        entry->setPalette(&source.palette());
    } else {
        convertImage(source, static_cast<u32>(format), kMaxColours, entry);
    }
    return entry;
}

Image* Mat_Manager::get(u32 id, i32 format) {
    u32 last = 0;
    for (u32 i = 1; i <= pictureIds.count; ++i) {
        if (pictureIds[i] != id) continue;
        if (format == -1 || pictures[i]->info.format == static_cast<u32>(format)) return pictures[i];
        last = i;
    }
    if (last == 0) return load(id, format);
    // Converted from the picture as it was read, so that conversions never
    // compound; the entry it replaces is kept, as materials may use it.
    MemImage* source = sourceOf(id);
    MemImage* entry =
        source ? makeEntry(*source, format)
               : static_cast<MemImage*>(convertImage(*pictures[last], static_cast<u32>(format), kMaxColours));
    displaced_.append(pictures.swapOut(last, entry));
    return entry;
}

Image* Mat_Manager::load(u32 id, i32 format) {
    char name[kPathSize];
    fileNameOf(id, name);
    Stream* file = openFile(name);
    if (file == nullptr) {
        char fallback[kPathSize];
        copyBounded(fallback, "default", kPathSize);
        setExtension(fallback, "raw");
        if (folder[0] != '\0') prependDirectory(fallback, folder);
        file = openFile(fallback);
    }
    if (file == nullptr) return nullptr;

    MemImage* entry = nullptr;
    {
        BufferStream buffered(file, kTextureBuffer);
        std::unique_ptr<Image> picture(openPicture(buffered));
        if (picture) {
            picture->open();
            auto* streamImage = dynamic_cast<SImage*>(picture.get());
            // A picture whose header failed has no size to trust: dropped.
            const bool read = streamImage ? !streamImage->headerFailed : picture->isOpen();
            if (read && isPowerOfTwo(picture->width()) && isPowerOfTwo(picture->height())) {
                // The palette first: reading it must not move the stream
                // under the rows.
                ARGB palette;
                if (picture->isIndexed()) palette.assign(picture->palette());
                auto* source = new MemImage;
                source->create(picture->info.size, picture->info.format, picture->info.colours, &palette,
                               picture->info.tag);
                // Rows a damaged file cannot give stay black.
                std::memset(source->pixels, 0, source->pixelBytes());
                picture->seekLine(0);
                for (u32 y = 0; y < source->height() && !(picture->flags & Basic::flagError); ++y)
                    picture->readLine(source->row(y));
                entry = makeEntry(*source, format);
                if (sourceOf(id) == nullptr) {
                    sources_.append(source);
                    sourceIds_.append(id);
                } else {
                    delete source;
                }
                pictures.append(entry);
                pictureIds.append(id);
            }
            picture->release();
        }
    }
    file->close();
    delete file;
    return entry;
}

}  // namespace vela
