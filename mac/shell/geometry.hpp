// The numbers of the shell's window and screen handling, kept apart from the
// messages that carry them: screens in points and pixels, window placement,
// the pointer and capture areas in pixels, view sizes, the title band, the
// pump's wait and the recording area.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/base/geom.hpp"
#include "core/base/result.hpp"
#include "core/platform/platform.hpp"

namespace shell {

// A rectangle in points, AppKit's global coordinates (origin bottom-left of
// the first screen, y up) unless a function says otherwise.
struct Frame {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
    friend bool operator==(const Frame&, const Frame&) = default;
};

// One display.
struct ScreenInfo {
    Frame frame;
    Frame visible;
    double scale = 1;  // at least 1
    uint32_t display_id = 0;
    friend bool operator==(const ScreenInfo&, const ScreenInfo&) = default;
};

// Whether a point lies in the frame, left and bottom edges inclusive.
bool frame_contains(const Frame& frame, double x, double y);

// The screen's frame in pixels of the global pixel space: the first screen's
// scale s and frame height H, origin at the first screen's top-left, y down.
Rect screen_rect_px(const Frame& frame, double first_scale, double first_height);

// The bounding rectangle of all screens in that pixel space; empty without screens.
Rect all_screens_rect_px(std::span<const ScreenInfo> screens);

// An area in pixels of the frozen display turned into the global pixel space.
Rect frozen_area_to_global_px(const Rect& area, const ScreenInfo& frozen, std::span<const ScreenInfo> screens);

// The pointer at (px, py) (global points, y up) in pixels from the top-left of the
// screen, truncated; outside the screen when the pointer is elsewhere.
ScreenPoint pointer_in_screen_px(double px, double py, const ScreenInfo& screen);

// A view's size in pixels and its scale.
struct ViewSize {
    uint32_t width = 0;
    uint32_t height = 0;
    float scale = 1.0f;
    friend bool operator==(const ViewSize&, const ViewSize&) = default;
};
ViewSize view_size_px(double bounds_w, double bounds_h, double backing_scale);

// The first shown frame of a window slot on the screen under the pointer.
// `frozen` is the frozen display's frame (slot 0), `bar` the recording bar's
// size in points and `countdown` whether windows 3 and 4 show the countdown.
Frame place_window(uint8_t slot, const ScreenInfo& screen, const std::optional<Frame>& frozen,
                   std::array<uint32_t, 2> bar, bool countdown);

// Whether showing a window keeps its present frame instead of placing it.
bool keeps_frame(uint8_t slot, bool visible, bool placed, const Frame& current, const Frame& screen_frame);

// The content size a resized editor or main window must grow to, or none
// when it is big enough: at least 640 x 440 points unless the screen's
// visible content area is smaller.
std::optional<std::array<double, 2>> enforced_content_size(double width, double height, double limit_w,
                                                           double limit_h);

// Whether a left press at (x, y) pixels in window 1 or 2 lies in the title
// band away from the window buttons (or anywhere in the band when every press
// there moves the window).
bool is_title_band_press(float x, float y, float scale, uint32_t window_width, bool buttons_at_left,
                         bool band_moves_window);

// How long the pump may wait, in seconds: until the next timer is due, 0.5 s
// without timers, and never above 0.2 s while a recording runs.
double pump_timeout_s(uint64_t now_ms, const std::array<uint32_t, 4>& intervals,
                      const std::array<uint64_t, 4>& last_fire, bool recording);

// The local time zone's offset in whole minutes, truncated toward zero.
int32_t utc_offset_minutes(int64_t seconds_from_gmt);

// Where a recording of a global pixel area goes: the display under the
// area's centre, the area in that display's points (origin top-left) and the
// even pixel size to record.
struct RecordingArea {
    ScreenInfo display;
    Frame points;       // origin relative to the display's top-left, y down
    uint32_t width_px = 0;
    uint32_t height_px = 0;
};
// `under_pointer` is taken when no screen holds the centre. Fails with
// "empty recording area" when either even size is 0.
Result<RecordingArea> plan_recording_area(const Rect& area, std::span<const ScreenInfo> screens,
                                          const ScreenInfo& under_pointer);

// The output file of a recording started at `unix_seconds`.
std::string recording_path(const std::string& folder, int64_t unix_seconds, bool gif);

// A scrolling capture's area in global points (top-left origin), the point
// the wheel turns at and the wheel amount.
struct ScrollPlan {
    Frame area;
    double point_x = 0;
    double point_y = 0;
    int32_t wheel = 0;
};
ScrollPlan plan_scroll(const Rect& area_px, double first_scale);

}  // namespace shell
