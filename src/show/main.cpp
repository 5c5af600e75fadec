// Entry of vela and vela_tc: one source, built twice; VELA_TRUE_COLOUR
// selects the true-colour screen preference.
#include "show/driver.h"

int main(int argc, char** argv) {
#ifdef VELA_TRUE_COLOUR
    return vela::run_show(argc, argv, vela::ScreenPreference::TrueColour);
#else
    return vela::run_show(argc, argv, vela::ScreenPreference::HighColour);
#endif
}
