// Start-up and the fatal error path.
#include "show/driver.h"

#include <cstdio>
#include <cstdlib>

#include "stream/archive.h"

namespace vela {

bool display_active = false;
void (*restore_display_hook)() = nullptr;

void report_error(const char* message, const char* detail) {
    if (display_active && restore_display_hook) restore_display_hook();
    std::printf("ERROR: %s %s\n", message ? message : "Hmm...", detail ? detail : "");
    std::fflush(stdout);
    std::exit(255);
}

int run_show(int argc, char** argv) {
    (void)argv;
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const bool sound_setup = argc > 1;
    (void)sound_setup;

    FileLibary& archive = globalArchive();
    archive.openArchive("vela.pak", Stream::modeRead);
    if (archive.failed()) report_error("PAK file", nullptr);
    return 0;
}

}  // namespace vela
