/*
 * Makes the show ready from the resource archive. load_assets opens the archive and builds the
 * blend tables. It then chooses the display mode, starts the sound and loads the scene with its
 * textures, then the pictures, in that order. Each entry is read through a fresh buffered stream
 * from open_entry. Every failure goes to report_error, which does not return, so later steps can
 * assume earlier ones succeeded. The Show owns what is loaded: the scene system, the frame image
 * and the pictures, with animation_table pointing into the scene.
 */
#include "show/assets.h"

#include <cstdio>
#include <string>

#include "effects/blend.h"
#include "image/picture.h"
#include "show/driver.h"
#include "show/music.h"
#include "stream/archive.h"
#include "stream/buffer.h"

namespace vela {

// The index of a name here is the index of its slot in show.colour_pictures, so the order must
// match the code that draws them.
const char* const kColourPictureNames[kColourPictureCount] = {
    "images\\KOVTEXT.gif", "images\\SZOBOR.gif", "images\\TAVOR.gif",
    "images\\VELALOGO.gif", "images\\TORVEN.gif", "images\\MARVO.gif",
};

// Loaded in this order into show.grey_pictures; entries marked true load as InvGrey8, the others
// as Grey8.
const GreyPictureName kGreyPictureNames[kGreyPictureCount] = {
    {"images\\CREDITS\\01.gif", false},
    {"images\\CREDITS\\02.gif", false},
    {"images\\CREDITS\\03.gif", false},
    {"images\\CREDITS\\04.gif", false},
    {"images\\CREDITS\\05.gif", false},
    // The greetings, in alphabetical order of their names.
    {"images\\GREETS\\clang.gif", true},
    {"images\\GREETS\\cmake.gif", true},
    {"images\\GREETS\\debian.gif", true},
    {"images\\GREETS\\dejavu.gif", true},
    {"images\\GREETS\\freetype.gif", true},
    {"images\\GREETS\\gcc.gif", true},
    {"images\\GREETS\\giflib.gif", true},
    {"images\\GREETS\\git.gif", true},
    {"images\\GREETS\\googletest.gif", true},
    {"images\\GREETS\\libimagequant.gif", true},
    {"images\\GREETS\\libopenmpt.gif", true},
    {"images\\GREETS\\libpng.gif", true},
    {"images\\GREETS\\libxmp.gif", true},
    {"images\\GREETS\\linux.gif", true},
    {"images\\GREETS\\ninja.gif", true},
    {"images\\GREETS\\sdl.gif", true},
    {"images\\GREETS\\xorg.gif", true},
    {"images\\GREETS\\zlib.gif", true},
    {"images\\MESH2\\01.gif", true},
    {"images\\MESH2\\02.gif", true},
    {"images\\MESH2\\03.gif", true},
    {"images\\endscr.gif", false},
    {"images\\endscr2.gif", false},
};

namespace {

// Buffer size, in bytes, of each entry's BufferStream.
constexpr u32 kStreamBuffer = 4096;

// A buffered stream over a new entry stream of the archive, opened on one
// entry. A recorded failure never clears, so every entry gets a stream of
// its own and is judged by that stream alone.
std::unique_ptr<BufferStream> open_entry(Show& show, const char* name) {
    auto stream = std::make_unique<BufferStream>(globalArchive().createStream(), kStreamBuffer);
    stream->open(name, Stream::modeRead);
    // report_error does not return, so a caller never receives a stream that failed to open.
    if (stream->failed()) report_error(show, "Open file", name);
    return stream;
}

std::unique_ptr<MemImage> load_picture_entry(Show& show, const char* name, u32 format) {
    auto image = std::make_unique<MemImage>();
    std::unique_ptr<BufferStream> stream = open_entry(show, name);
    // An entry that holds no picture would leave an image without pixels
    // for the timeline to draw.
    const bool loaded = loadPicture(*stream, *image, format, 0);
    stream->close();
    // A null pixel pointer is checked as well as the loader's result, because a load can report
    // success and still leave no pixels.
    if (!loaded || image->pixels == nullptr) report_error(show, "Open file", name);
    return image;
}

}  // namespace

void build_gradient(ARGB& list, u32 red, u32 green, u32 blue) {
    list.clear();
    // Worked example for red 255: i = 0 gives 255 * 255 >> 8 = 254, i = 128 gives 127, and i = 255
    // gives 0.
    for (u32 i = 0; i < 256; ++i) {
        const u32 r = (red * (255 - i)) >> 8;
        const u32 g = (green * (255 - i)) >> 8;
        const u32 b = (blue * (255 - i)) >> 8;
        // Packed as 0x00RRGGBB with the top byte zero; a channel argument above 255 would spill
        // into the next channel's bits.
        list.append((r << 16) | (g << 8) | b);
    }
}

void select_camera(Animation& animation) { animation.camera = animation.lastCamera(); }

void load_scene(Show& show) {
    show.scene_system = std::make_unique<System>();
    System& scene = *show.scene_system;
    {
        std::unique_ptr<BufferStream> stream = open_entry(show, kSceneFile);
        // The stream is closed before the check, and success is judged by the scene's own failed
        // flag and error code, not by the stream.
        scene.load(*stream);
        stream->close();
    }
    if (scene.failed()) {
        const std::string detail = std::string(kSceneFile) + ": " + errorMessage(scene.errorCode);
        report_error(show, "Scene file", detail.c_str());
    }
    // Slot 0 stays null, so animation_table[k] is scene.animations[k] for k from 1, the same
    // numbering the scene list uses.
    show.animation_table.assign(1, nullptr);
    for (u32 i = 1; i <= scene.animations.count(); ++i) {
        Animation* animation = scene.animations[i];
        show.animation_table.push_back(animation);
        // A camera is chosen for every animation in the scene, not only for the ones the timeline
        // uses.
        select_camera(*animation);
    }
    // The timeline draws animations 1 to 6, each through its camera.
    if (scene.animations.count() < kAnimationsUsed) {
        const std::string detail = std::string(kSceneFile) + ": " + std::to_string(scene.animations.count()) +
                                   " animations, the show needs " + std::to_string(kAnimationsUsed);
        report_error(show, "Scene file", detail.c_str());
    }
    for (u32 k = 1; k <= kAnimationsUsed; ++k) {
        if (show.animation_table[k]->camera == nullptr) {
            const std::string detail = std::string(kSceneFile) + ": animation " + std::to_string(k) + " has no camera";
            report_error(show, "Scene file", detail.c_str());
        }
    }
}

void load_pictures(Show& show) {
    for (u32 k = 0; k < kColourPictureCount; ++k)
        show.colour_pictures[k] = load_picture_entry(show, kColourPictureNames[k], Bgrx32);
    for (u32 k = 0; k < kGreyPictureCount; ++k)
        show.grey_pictures[k] =
            load_picture_entry(show, kGreyPictureNames[k].name, kGreyPictureNames[k].inverted ? InvGrey8 : Grey8);
}

void load_assets(Show& show, bool sound_setup, ScreenPreference preference) {
    // The tick counter is reset before start_sound, so ticks count from this run's timer only.
    tick_count = 0;

    FileLibary& archive = globalArchive();
    archive.openArchive("vela.pak", Stream::modeRead);
    if (archive.failed()) report_error(show, "PAK file", nullptr);
    // Names must be found in the archive's directory, with their folders.
    archive.allowPlainFiles = false;
    archive.ignoreDirectories = false;

    build_blend_tables();

    show.display = new Monitor(Bgrx32, 0);
    show.mode_index = show.display->chooseMode(preference);
    // chooseMode returning 0 means no usable mode was found.
    if (show.mode_index == 0) report_error(show, "Video init", nullptr);

    // Sound starts after the archive is open, because the kit loads its tune through the archive
    // file operations.
    start_sound(show, sound_setup);

    load_scene(show);
    show.frame_image = std::make_unique<PolyImage>();
    System& scene = *show.scene_system;
    // The material manager needs the archive and the maps folder before loadTextures. The scene
    // also needs its target image and prepare() before that call.
    scene.materialManager.archive = &archive;
    scene.materialManager.setFolder("maps\\");
    scene.setTarget(show.frame_image.get());
    scene.prepare();
    std::printf("Loading gfx\n");
    scene.loadTextures(-1);
    load_pictures(show);
}

// The table is cleared first because its pointers point into the scene system that reset()
// destroys.
void delete_scene(Show& show) {
    show.animation_table.clear();
    show.scene_system.reset();
}

}  // namespace vela
