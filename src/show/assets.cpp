#include "show/assets.h"

#include "effects/blend.h"
#include "show/driver.h"
#include "show/music.h"
#include "stream/archive.h"

namespace vela {

ARGB gradient_glow;
ARGB gradient_black;
ARGB gradient_warm;
ARGB gradient_white;

void build_gradient(ARGB& list, u32 red, u32 green, u32 blue) {
    list.clear();
    for (u32 i = 0; i < 256; ++i) {
        const u32 r = (red * (255 - i)) >> 8;
        const u32 g = (green * (255 - i)) >> 8;
        const u32 b = (blue * (255 - i)) >> 8;
        list.append((r << 16) | (g << 8) | b);
    }
}

void load_assets(bool sound_setup, ScreenPreference preference) {
    tick_count = 0;

    FileLibary& archive = globalArchive();
    archive.openArchive("vela.pak", Stream::modeRead);
    if (archive.failed()) report_error("PAK file", nullptr);
    // Names must be found in the archive's directory, with their folders.
    archive.allowPlainFiles = false;
    archive.ignoreDirectories = false;

    build_blend_tables();

    display = new Monitor(Bgrx32, 0);
    mode_index = display->chooseMode(preference);
    if (mode_index == 0) report_error("Video init", nullptr);

    start_sound(sound_setup);

    frame_image = new MemImage;
}

void delete_scene() {}

}  // namespace vela
