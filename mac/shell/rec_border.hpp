// The thin red frame around the area being recorded: four borderless,
// click-through band windows just outside it, left out of every grab and
// recording so that the frame never shows in the video it marks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "core/base/geom.hpp"
#include "mac/platform/types.hpp"
#include "mac/shell/geometry.hpp"

namespace rec_border {

// A band in global pixels; all zero when it has no area.
struct Band {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool empty() const { return right - left < 1 || bottom - top < 1; }
    friend bool operator==(const Band&, const Band&) = default;
};

// The band thickness in pixels for the first screen's backing scale.
int32_t thickness(double scale);

// Top, bottom, left and right bands around `area`, clamped to the screens'
// bounding rectangle; the top and bottom bands cover the corners.
std::array<Band, 4> bands_around(const Rect& area, const Rect& screens, double scale);

// A band as a window's content rectangle in points, y up from the bottom of
// the first screen (scale s, frame height h).
CGRect band_frame(const Band& band, double s, double h);

// Closes any border, then opens a window for each band that has an area.
void show(const Rect& area);

// Empties the four slots, then closes and releases their windows.
void close();

// Alpha 110/255 on every band while paused, 1.0 when running.
void set_dimmed(bool dimmed);

// The band windows that exist, top, bottom, left, right.
std::array<id, 4> band_windows();

}  // namespace rec_border
