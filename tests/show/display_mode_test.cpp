// Setting the chosen mode: a mode that can be set but has no present
// routine stops start-up with "Video set mode" before anything is drawn.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "display/display_support.h"
#include "show/driver.h"

namespace vela {
namespace {

TEST(SetDisplayMode, AModeWithoutAPresentRoutineIsAVideoSetModeError) {
    EXPECT_EXIT(
        {
            // Six-byte Packed pixels: the true-colour preference chooses them.
            CardProfile card;
            card.name = "deep48";
            card.modes = {directMode(0x120, 320, 240, 48, {16, 32}, {16, 16}, {16, 0})};
            static testing_support::Machine machine(card);
            dup2(2, 1);  // the error line, where the death test can read it
            Show show;
            show.display = new Monitor(Bgrx32, 0);
            show.mode_index = show.display->chooseMode(ScreenPreference::TrueColour);
            show.frame_image = std::make_unique<PolyImage>();
            // Nothing was presented before the program ended.
            std::atexit([] {
                std::fprintf(stderr, "%llu retraces\n", static_cast<unsigned long long>(machine.card().retraces()));
            });
            set_display_mode(show);
            std::fprintf(stderr, "went on\n");
            std::exit(0);
        },
        ::testing::ExitedWithCode(255), "^ERROR: Video set mode \n0 retraces\n$");
}

}  // namespace
}  // namespace vela
