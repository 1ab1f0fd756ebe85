// Still pictures of the screen through CoreGraphics, and the frozen frame
// with which every interactive capture begins.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/base/result.hpp"
#include "core/codec/img.hpp"
#include "mac/platform/coregraphics.hpp"
#include "mac/shell/geometry.hpp"

namespace screen_grab {

// Hides the own windows, grabs the display under the pointer, draws the
// pointer in (when the `cursor` setting is on), lists the other windows and
// opens the capture overlay on it. The result says whether the Screen
// Recording permission was granted; a failed grab gives its text.
Result<bool> freeze(uint8_t kind);

Result<Image> grab_display(uint32_t display_id);
Result<Image> grab_window(uint32_t window_number);
// Everything on screen in the rectangle (global points, origin top-left).
std::optional<Image> grab_rect(const shell::Frame& rect);
// The same picture drawn into `into`, keeping its memory when the size stays
// (grab after grab of one area); false where grab_rect gives none.
bool grab_rect_into(const shell::Frame& rect, Image& into);

// Draws the arrow at the pointer into a picture of the rectangle (global
// points, origin top-left).
void draw_pointer(Image& picture, const shell::Frame& shown);

}  // namespace screen_grab
