/*
 * Converts between AppKit points, whose y runs up from the first screen's bottom, and pixels,
 * whose y runs down from its top, and works out window frames and waits. The global pixel space
 * uses the first screen's scale for all screens, so the first entry of `screens` is the reference
 * and must stay first. The flip is first height minus y minus height. Nothing here keeps state.
 */
#include "mac/shell/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/base/num.hpp"

namespace shell {

// Right and top edges are excluded, so a point on the border of two adjoining screens belongs to
// just one of them.
bool frame_contains(const Frame& f, double x, double y) {
    return f.x <= x && x < f.x + f.w && f.y <= y && y < f.y + f.h;
}

// A screen above the first gets a negative y: with first height 900 and scale 2, a frame at y 900
// and 1080 high starts at (900 - 900 - 1080) * 2 = -2160.
Rect screen_rect_px(const Frame& frame, double s, double first_height) {
    return Rect{num::round_to<int32_t>(frame.x * s), num::round_to<int32_t>((first_height - frame.y - frame.h) * s),
                num::round_to<int32_t>(frame.w * s), num::round_to<int32_t>(frame.h * s)};
}

Rect all_screens_rect_px(std::span<const ScreenInfo> screens) {
    if (screens.empty()) return Rect{};
    const double s = screens.front().scale;
    const double first_height = screens.front().frame.h;
    // The limits start inverted so that the first screen replaces them. Sums are 64-bit because x
    // + w may not fit 32 bits.
    int64_t left = std::numeric_limits<int64_t>::max();
    int64_t top = left;
    int64_t right = std::numeric_limits<int64_t>::min();
    int64_t bottom = right;
    for (const ScreenInfo& screen : screens) {
        const Rect r = screen_rect_px(screen.frame, s, first_height);
        left = std::min<int64_t>(left, r.x);
        top = std::min<int64_t>(top, r.y);
        right = std::max<int64_t>(right, int64_t{r.x} + r.w);
        bottom = std::max<int64_t>(bottom, int64_t{r.y} + r.h);
    }
    return Rect{num::clamp_to<int32_t>(left), num::clamp_to<int32_t>(top), num::clamp_to<int32_t>(right - left),
                num::clamp_to<int32_t>(bottom - top)};
}

Rect frozen_area_to_global_px(const Rect& area, const ScreenInfo& frozen, std::span<const ScreenInfo> screens) {
    const double s1 = screens.empty() ? 1.0 : screens.front().scale;
    const double first_height = screens.empty() ? 0.0 : screens.front().frame.h;
    // Frozen pixels become points and then global pixels in one factor. With a first scale of 2
    // and a frozen scale of 1, x 100 on a screen at 1440 points becomes 200 + 2880 = 3080.
    const double f = s1 / frozen.scale;
    return Rect{num::round_to<int32_t>(area.x * f + s1 * frozen.frame.x),
                num::round_to<int32_t>(area.y * f + s1 * (first_height - frozen.frame.y - frozen.frame.h)),
                num::round_to<int32_t>(area.w * f), num::round_to<int32_t>(area.h * f)};
}

ScreenPoint pointer_in_screen_px(double px, double py, const ScreenInfo& screen) {
    const Frame& f = screen.frame;
    return ScreenPoint{num::saturate<int32_t>((px - f.x) * screen.scale),
                       num::saturate<int32_t>((f.h - (py - f.y)) * screen.scale)};
}

ViewSize view_size_px(double bounds_w, double bounds_h, double backing_scale) {
    // A scale below 1 or not a number counts as 1, so the size never shrinks below the points.
    const double scale = backing_scale >= 1.0 ? backing_scale : 1.0;
    return ViewSize{num::round_to<uint32_t>(bounds_w * scale), num::round_to<uint32_t>(bounds_h * scale),
                    static_cast<float>(scale)};
}

namespace {

Frame centred(const Frame& in, double w, double h) { return Frame{in.x + (in.w - w) / 2, in.y + (in.h - h) / 2, w, h}; }

}  // namespace

Frame place_window(uint8_t slot, const ScreenInfo& screen, const std::optional<Frame>& frozen,
                   std::array<uint32_t, 2> bar, bool countdown) {
    const Frame& vis = screen.visible;
    if (slot == 0) return frozen ? *frozen : screen.frame;
    if (slot == 1 || slot == 2) {
        // The screen has the last word over the minimum: a visible width of 1000 gives 900, while
        // 600 gives 540, raised to 640 and cut back to 600.
        const double w = std::min(std::max(std::min(0.9 * vis.w, 1100.0), 640.0), vis.w);
        const double h = std::min(std::max(std::min(0.9 * vis.h, 720.0), 440.0), vis.h);
        return centred(vis, w, h);
    }
    if (countdown) return centred(vis, 160, 160);
    const double w = std::max<double>(bar[0], 200);
    const double h = std::max<double>(bar[1], 40);
    return Frame{vis.x + (vis.w - w) / 2, vis.y + 24, w, h};
}

// A window never placed is always placed. Shown windows 1 and 2 stay put; hidden 1, 2 and 4 stay
// only if their centre is still on the given screen.
bool keeps_frame(uint8_t slot, bool visible, bool placed, const Frame& current, const Frame& screen_frame) {
    if (!placed) return false;
    if (visible) return slot == 1 || slot == 2;
    if (slot != 1 && slot != 2 && slot != 4) return false;
    return frame_contains(screen_frame, current.x + current.w / 2, current.y + current.h / 2);
}

std::optional<std::array<double, 2>> enforced_content_size(double width, double height, double limit_w,
                                                           double limit_h) {
    const double want_w = std::min(std::max(width, 640.0), limit_w);
    const double want_h = std::min(std::max(height, 440.0), limit_h);
    // Half a point of slack keeps rounding from triggering another resize.
    if (want_w > width + 0.5 || want_h > height + 0.5) {
        // Only grows: 800x400 becomes 800x440, and a side already above its limit keeps its
        // length.
        return std::array<double, 2>{std::max(want_w, width), std::max(want_h, height)};
    }
    return std::nullopt;
}

bool is_title_band_press(float x, float y, float scale, uint32_t window_width, bool buttons_at_left,
                         bool band_moves_window) {
    float s = 1.0f;
    if (std::isnormal(scale) && scale > 0.0f) s = std::clamp(scale, 0.5f, 4.0f);
    // Written as negated conditions so that a coordinate that is not a number is rejected too.
    if (!(x >= 0.0f && y >= 0.0f && y < 40.0f * s)) return false;
    if (!(x < static_cast<float>(window_width))) return false;
    const float d = buttons_at_left ? x : static_cast<float>(window_width) - x;
    // Cells are 46 units wide, counted from the side with the buttons; cells 0 to 2 are theirs. At
    // scale 2 a press 275 pixels in is cell 2 and one at 276 is cell 3.
    const int64_t cell = num::saturate<int64_t>(d / (46.0f * s));
    return cell > 2 || band_moves_window;
}

double pump_timeout_s(uint64_t now_ms, const std::array<uint32_t, 4>& intervals,
                      const std::array<uint64_t, 4>& last_fire, bool recording) {
    std::optional<uint64_t> wait;
    for (size_t i = 0; i < 4; ++i) {
        // An interval of 0 is a timer that is off. An overdue timer gives a wait of 0 instead of
        // wrapping below zero.
        if (intervals[i] == 0) continue;
        const uint64_t due = last_fire[i] + intervals[i];
        const uint64_t remaining = due > now_ms ? due - now_ms : 0;
        wait = wait ? std::min(*wait, remaining) : remaining;
    }
    if (!wait) return recording ? 0.2 : 0.5;
    uint64_t ms = *wait;
    // With 300 ms left until the next timer, a recording shortens the wait to 0.2 s.
    if (recording) ms = std::min<uint64_t>(ms, 200);
    return static_cast<double>(ms) / 1000.0;
}

int32_t utc_offset_minutes(int64_t seconds_from_gmt) { return num::clamp_to<int32_t>(seconds_from_gmt / 60); }

Result<RecordingArea> plan_recording_area(const Rect& area, std::span<const ScreenInfo> screens,
                                          const ScreenInfo& under_pointer) {
    const double s0 = screens.empty() ? 1.0 : screens.front().scale;
    const double first_height = screens.empty() ? 0.0 : screens.front().frame.h;
    const double cx = (area.x + area.w / 2.0) / s0;
    const double cy = (area.y + area.h / 2.0) / s0;
    const ScreenInfo* display = &under_pointer;
    for (const ScreenInfo& screen : screens) {
        // Flipped to a top-left origin, because the area's centre is measured that way.
        const Frame top_left{screen.frame.x, first_height - screen.frame.y - screen.frame.h, screen.frame.w,
                             screen.frame.h};
        if (frame_contains(top_left, cx, cy)) {
            display = &screen;
            break;
        }
    }
    const double left = display->frame.x;
    const double top = first_height - display->frame.y - display->frame.h;
    RecordingArea out;
    out.display = *display;
    out.points = Frame{area.x / s0 - left, area.y / s0 - top, area.w / s0, area.h / s0};
    // Clearing the lowest bit rounds down to even: 301 becomes 300, and 1 becomes 0, which is
    // refused below.
    out.width_px = num::round_to<uint32_t>(display->scale * out.points.w) & ~1u;
    out.height_px = num::round_to<uint32_t>(display->scale * out.points.h) & ~1u;
    if (out.width_px == 0 || out.height_px == 0) return std::unexpected(std::string("empty recording area"));
    return out;
}

std::string recording_path(const std::string& folder, int64_t unix_seconds, bool gif) {
    return fmt::format("{}/Recording-{}.{}", folder, std::max<int64_t>(unix_seconds, 0), gif ? "gif" : "mp4");
}

ScrollPlan plan_scroll(const Rect& area_px, double first_scale) {
    ScrollPlan plan;
    plan.area = Frame{area_px.x / first_scale, area_px.y / first_scale, area_px.w / first_scale,
                      area_px.h / first_scale};
    plan.point_x = plan.area.x + plan.area.w / 2;
    plan.point_y = plan.area.y + plan.area.h / 2;
    // Four fifths of the height, so successive pictures overlap: 1000 pixels at scale 2 are 500
    // points and give -400.
    plan.wheel = num::round_to<int32_t>(-(0.8 * plan.area.h));
    return plan;
}

}  // namespace shell
