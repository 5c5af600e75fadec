// Inside the sound kit: reading a module's bytes through the program's file
// operations, and the kit's own file operations over host files.
#pragma once

#include <vector>

#include "platform/sound_kit.h"

namespace vela {

// Reads the module `name` into `data`. An XM module (version 1.04) is read
// part by part as its headers declare, so a module cut short fails with the
// file operations' error ("Unexpected end of file"); anything else is read
// whole and left to the player to judge. Returns a SoundError.
i32 readModuleData(const SoundFileOps& ops, const char* name, std::vector<u8>& data);

}  // namespace vela
