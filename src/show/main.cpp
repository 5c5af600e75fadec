// Entry of vela and vela_tc: one source, built twice; VELA_TRUE_COLOUR
// selects the true-colour screen preference.
#include "show/driver.h"

namespace vela {
#ifdef VELA_TRUE_COLOUR
const bool true_colour_build = true;
#else
const bool true_colour_build = false;
#endif
}  // namespace vela

int main(int argc, char** argv) { return vela::run_show(argc, argv); }
