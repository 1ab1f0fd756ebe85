/*
 * Draws the frame around a recorded area as up to four thin windows. The geometry is worked out in
 * whole global pixels by bands_around(), turned into AppKit points by band_frame(), and only then
 * made into windows by show(). The windows live in four thread-local slots that show() fills,
 * set_dimmed() reads and close() empties, so these calls belong on one thread.
 */
#include "mac/shell/rec_border.hpp"

#include <algorithm>
#include <vector>

#include "core/base/num.hpp"
#include "mac/bridge/bridge.hpp"
#include "mac/platform/appkit.hpp"
#include "mac/shell/windows.hpp"

namespace rec_border {
namespace {

using objc::selector;
using objc::send;

constexpr double dimmed_alpha = 110.0 / 255.0;
constexpr NSInteger status_window_level = 25;
// Can join all spaces, stationary, ignores window cycling, full-screen auxiliary.
constexpr NSUInteger band_behaviour = 0x151;

// Order is top, bottom, left, right, with nil where a band has no area. Each window here carries
// the reference from its alloc, which close() gives back.
thread_local std::array<id, 4> bands{};

id make_band_window(const CGRect& frame) {
    const id window = send<id>(send<id>(objc::class_named("NSWindow"), selector("alloc")),
                               selector("initWithContentRect:styleMask:backing:defer:"), frame, NSUInteger{0},
                               NSUInteger{2}, NO);
    if (window == nil) return nil;
    const id red = send<id>(objc::class_named("NSColor"), selector("colorWithSRGBRed:green:blue:alpha:"), 1.0,
                            59.0 / 255.0, 48.0 / 255.0, 1.0);
    send<void>(window, selector("setBackgroundColor:"), red);
    // A window made in code is by default released by its own close. Turned off here, since
    // close() below sends the release itself and a second one would be one too many.
    send<void>(window, selector("setReleasedWhenClosed:"), NO);
    send<void>(window, selector("setOpaque:"), NO);
    send<void>(window, selector("setHasShadow:"), NO);
    send<void>(window, selector("setAnimationBehavior:"), NSInteger{2});
    send<void>(window, selector("setIgnoresMouseEvents:"), YES);
    send<void>(window, selector("setExcludedFromWindowsMenu:"), YES);
    send<void>(window, selector("setLevel:"), status_window_level);
    send<void>(window, selector("setCollectionBehavior:"), band_behaviour);
    send<void>(window, selector("setAlphaValue:"), 1.0);
    // Set before the window is ordered front, so it is never on screen without the exclusion.
    shell::set_excluded_from_capture(window);
    send<void>(window, selector("orderFrontRegardless"));
    return window;
}

}  // namespace

// Scale 1 gives 3 pixels and scale 2 gives 6; the floor of 1 keeps a band from vanishing at tiny
// scales.
int32_t thickness(double scale) {
    const int32_t t = num::round_to<int32_t>(3.0f * static_cast<float>(scale));
    return t < 2 ? 1 : t;
}

std::array<Band, 4> bands_around(const Rect& area, const Rect& screens, double scale) {
    // 64-bit edges keep x + w and y + h from overflowing before they are clamped back to 32 bits.
    const int64_t t = thickness(scale);
    const int64_t l = area.x, r = int64_t{area.x} + area.w, top = area.y, b = int64_t{area.y} + area.h;
    const int64_t sl = screens.x, sr = int64_t{screens.x} + screens.w, st = screens.y,
                  sb = int64_t{screens.y} + screens.h;
    auto band = [](int64_t left, int64_t top_edge, int64_t right, int64_t bottom) {
        Band out{num::clamp_to<int32_t>(left), num::clamp_to<int32_t>(top_edge), num::clamp_to<int32_t>(right),
                 num::clamp_to<int32_t>(bottom)};
        return out.empty() ? Band{} : out;
    };
    // For an area at 100,100 of 200 by 50 and t = 3, well inside the screens, the top band runs
    // from 97,97 to 303,100 and the left one from 97,100 to 100,150. An area touching the left
    // screen edge gets a left band of no width, which becomes the all-zero Band.
    const int64_t across_left = std::max(l - t, sl), across_right = std::min(r + t, sr);
    return {
        band(across_left, std::max(top - t, st), across_right, std::min(top, sb)),
        band(across_left, std::max(b, st), across_right, std::min(b + t, sb)),
        band(std::max(l - t, sl), std::max(top, st), std::min(l, sr), std::min(b, sb)),
        band(std::max(r, sl), std::max(top, st), std::min(r + t, sr), std::min(b, sb)),
    };
}

// Flips y, as the band's top counts downwards. With s = 2 and h = 900, the band 100,200 to 300,206
// becomes 100 by 3 points at x = 50, y = 900 - 100 - 3 = 797.
CGRect band_frame(const Band& band, double s, double h) {
    const double width = (band.right - band.left) / s;
    const double height = (band.bottom - band.top) / s;
    return CGRect{{band.left / s, h - band.top / s - height}, {width, height}};
}

void show(const Rect& area) {
    // Without this, the slots would be overwritten and the old windows could no longer be closed.
    close();
    const objc::AutoreleasePool pool;
    const std::vector<shell::ScreenInfo> screens = shell::list_screens();
    const double scale = screens.empty() ? 1.0 : screens[0].scale;
    const double height = screens.empty() ? 0.0 : screens[0].frame.h;
    const std::array<Band, 4> geometry = bands_around(area, shell::all_screens_rect_px(screens), scale);
    for (size_t i = 0; i < 4; ++i) {
        if (geometry[i].empty()) continue;
        bands[i] = make_band_window(band_frame(geometry[i], scale, height));
    }
}

void close() {
    // The slots are emptied before any window is messaged, so a further close() finds nothing to
    // release.
    const std::array<id, 4> taken = std::exchange(bands, {});
    const objc::AutoreleasePool pool;
    for (const id window : taken) {
        if (window == nil) continue;
        send<void>(window, selector("close"));
        send<void>(window, selector("release"));
    }
}

// Changes only the windows open now; a border shown later starts at full alpha.
void set_dimmed(bool dimmed) {
    for (const id window : bands) {
        if (window != nil) send<void>(window, selector("setAlphaValue:"), dimmed ? dimmed_alpha : 1.0);
    }
}

// Hands out plain pointers, nil slots included, without a reference: they are good only until the
// next close().
std::array<id, 4> band_windows() { return bands; }

}  // namespace rec_border
