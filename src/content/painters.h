// The painters: each turns one picture description into a canvas. A
// painter reads its settings from the description (unknown ones are left
// unread and reported by the caller) and throws DescriptionError on bad ones.
#pragma once

#include "content/paint.h"
#include "content/picture_desc.h"
#include "content/text_draw.h"

namespace vela {

struct Painted {
    paint::Canvas canvas;
    bool grey = false;  // stored as pure greys, not quantised colours
};

using Painter = Painted (*)(const PictureDescription& description, paint::Fonts& fonts);

// The painter of this name, or nullptr.
Painter findPainter(const std::string& name);

// Painters by family (painters_text.cpp, painters_scene.cpp, painters_nature.cpp).
Painted paintText(const PictureDescription& d, paint::Fonts& fonts);
Painted paintTitle(const PictureDescription& d, paint::Fonts& fonts);
Painted paintStatue(const PictureDescription& d, paint::Fonts& fonts);
Painted paintRelief(const PictureDescription& d, paint::Fonts& fonts);
Painted paintLogo(const PictureDescription& d, paint::Fonts& fonts);
Painted paintNebula(const PictureDescription& d, paint::Fonts& fonts);
Painted paintShore(const PictureDescription& d, paint::Fonts& fonts);
Painted paintTexture(const PictureDescription& d, paint::Fonts& fonts);

}  // namespace vela
