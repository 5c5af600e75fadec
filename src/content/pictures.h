// The pictures step of the content build: every description file in
// CONTENT/pictures (*.txt, in name order) painted and stored as its entry.
#pragma once

#include <string>
#include <vector>

#include "content/builder.h"
#include "content/picture_desc.h"
#include "content/text_draw.h"

namespace vela {

// The entry's bytes: a GIF (256 dithered colours, or 256 greys for grey
// painters), or a RAW picture when the entry name ends in ".raw".
// Throws DescriptionError for errors in the description.
std::vector<u8> paintPicture(const PictureDescription& description, paint::Fonts& fonts);

// Reads, paints and stores every picture; errors as "file:line: message".
bool buildPictures(BuildContext& context, std::string& error);

}  // namespace vela
