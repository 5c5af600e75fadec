// The text format of the show's tunes (content/music/*.txt) and its compiler
// to an XmModule. The format is described at the top of music_text.cpp and in
// content/music/README.md. Compiling never ends the program: a failure comes
// back as "name:line: message".
#pragma once

#include <string>

#include "content/xm_writer.h"

namespace vela {

bool compileMusic(const std::string& text, const std::string& sourceName, XmModule& out, std::string& error);

// Reads `path` and compiles it; the source name in messages is the file name.
bool compileMusicFile(const std::string& path, XmModule& out, std::string& error);

}  // namespace vela
