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

// The same pixels drawn into `into`, whose memory is kept when it already
// has the image's size (a stream of grabs of one area) and resized
// otherwise; what it held before does not show through. False, with `into`
// left as it was or resized, where cgimage_to_image gives none.
bool cgimage_into_image(CGImageRef image, bool own_space, Image& into);

}  // namespace screen_grab
