// The trays of large tiles anchored to the bottom of the editor canvas.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/geom.hpp"
#include "core/widgets/labeled_rect.hpp"

namespace effects_panel {

// n tiles, shrunk in tenths down to half size until their rows fit; rows are
// centred and the lowest ends 8 units above the area's bottom.
std::vector<Rect> tray_grid(Rect area, size_t n, float scale);
// Presets and "type a size" without a focused field; the typing tiles with one.
std::vector<LabeledRect> resize_tiles(Rect area, float scale, uint8_t resize_focus);
std::vector<LabeledRect> stamp_tiles(Rect area, float scale);
std::vector<LabeledRect> arrange_tiles(Rect area, float scale);

}  // namespace effects_panel
