// A CoreGraphics image drawn into an Image of its own size: the one place
// where the shell's grabs and the frames of movie files become pixels.
#pragma once

#include "core/codec/img.hpp"
#include "mac/platform/coregraphics.hpp"

#include <optional>

namespace screen_grab {

// Draws the image at its own size into 0xAARRGGBB pixels, every alpha then
// set to 255. With own_space the image's colour space is kept (grabs),
// otherwise the pixels are sRGB (movie frames). None for no image, a zero
// size, or no drawing context.
std::optional<Image> cgimage_to_image(CGImageRef image, bool own_space);

}  // namespace screen_grab
