// The stand-in's window server: the displays, every window on them (the
// process's own, which AppKit manages, and windows of other applications
// added through the control API), their stacking order and published
// pictures, the pointer, the compositor behind the grabs, and the routing of
// input to the window it is meant for.
//
// Every function here may be called on any thread: one lock guards the
// model, and it is never held while outside code runs (observers, sinks and
// foreign windows' handlers are called after it is released).
//
// Coordinates are global points with the origin at the top-left corner of
// the first display and y growing downwards, as CoreGraphics has them.
//
// The seam for input and mirrors from outside the process (an X display,
// hot keys): `post_input` routes an event exactly as a posted CoreGraphics
// event; `set_key_filter` sees every key that goes to the system first;
// `windows_front_to_back` lists the windows with their pictures; and
// `add_observer` reports every change (a window's picture after each display
// cycle, its frame, order or visibility).
#pragma once

#include "mac/platform/types.hpp"
#include "mac/standin/config.hpp"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace standin::ws {

struct Rect {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;

    double right() const { return x + w; }
    double bottom() const { return y + h; }
    bool contains(CGPoint p) const { return p.x >= x && p.x < right() && p.y >= y && p.y < bottom(); }
    bool empty() const { return !(w > 0 && h > 0); }
    Rect intersected(const Rect& o) const;
    Rect united(const Rect& o) const;
    static Rect from(CGRect r) { return Rect{r.origin.x, r.origin.y, r.size.width, r.size.height}; }
    CGRect cg() const { return CGRect{{x, y}, {w, h}}; }
};

struct Display {
    uint32_t id = 0;
    Rect bounds;  // global points
    double scale = 1;
};

// A window's published picture: premultiplied 0xAARRGGBB pixels covering
// its frame at `scale` pixels per point. Never changed once published.
struct Surface {
    uint32_t width = 0;
    uint32_t height = 0;
    double scale = 1;
    std::vector<uint32_t> pixels;
};

// One input event as the window server routes it (the content of a
// CoreGraphics event).
struct InputEvent {
    uint32_t type = 0;       // the platform's event type numbers (1 left down ... 22 scroll wheel)
    CGPoint location{};      // global points
    uint64_t flags = 0;      // modifier flags
    uint16_t key_code = 0;
    bool autorepeat = false;
    std::string characters;  // UTF-8; filled from the key code when empty
    std::string characters_ignoring_modifiers;
    uint32_t button = 0;     // 0 left, 1 right, 2 and up other
    int64_t click_count = 1;
    double pressure = 1;
    double scroll_dy = 0;    // lines, or points when continuous
    double scroll_dx = 0;
    bool continuous = false; // pixel-precise deltas (trackpad)
    double timestamp = 0;    // seconds since the stand-in started
};

// An event handed to the window (or process) it was routed to.
struct RoutedEvent {
    InputEvent event;
    uint32_t window = 0;      // 0: to the process, no window
    CGPoint window_location{};  // in the window: points from its bottom-left corner, y up
};

struct WindowState {
    uint32_t number = 0;
    pid_t pid = 0;
    std::string owner_name;
    std::string title;
    int64_t level = 0;
    Rect frame;              // global points
    bool ordered_in = false; // in the window list's visible set
    bool miniaturized = false;
    double alpha = 1;
    uint32_t sharing = 2;    // 0 none, 1 read-only, 2 read-write
    bool ignores_mouse = false;
    uint64_t collection_behavior = 0;
    std::shared_ptr<const Surface> surface;
    // Every pixel of the surface has alpha 255: what lies under the window
    // never shows through it.
    bool opaque = false;

    bool on_screen() const { return ordered_in && !miniaturized; }
};

// The displays of the current configuration, the first being the main one.
std::vector<Display> displays();
std::optional<Display> display_with_id(uint32_t id);
// The display that holds most of the rectangle (the first when none does).
Display display_for(const Rect& rect);
// The height of the first display in points: the flip between AppKit's
// bottom-left and the global top-left coordinates.
double main_height();

// Applies a configuration: displays, and the pointer moved onto the first
// display when it is on none.
void apply_config(const Config& config);

// Windows. Numbers are never reused. A new window starts ordered out.
uint32_t create_window(WindowState initial);
void destroy_window(uint32_t number);
// Changes a window in place (under the lock; keep the change small). False
// when there is no such window.
bool update_window(uint32_t number, const std::function<void(WindowState&)>& change);
std::optional<WindowState> window(uint32_t number);
void set_surface(uint32_t number, std::shared_ptr<const Surface> surface);

// Orders a window in or out: place 1 above `relative_to` (0: above all of
// its level), -1 below it (0: below all of its level), 0 out.
void order_window(uint32_t number, int place, uint32_t relative_to);

// Every window, front-most first: higher levels before lower, and within a
// level the most recently ordered front first. Ordered-out windows follow
// the on-screen ones.
std::vector<WindowState> windows_front_to_back();

// The front-most on-screen window at the point that takes mouse events,
// below the window `below` when it is not 0 (only windows behind it count);
// with `pid`, only that process's windows.
std::optional<uint32_t> window_at(CGPoint point, uint32_t below, std::optional<pid_t> pid);

// The pointer, in global points; moving it keeps it on the displays.
CGPoint pointer();
void set_pointer(CGPoint point);

// The process whose windows take key events from the system, and the key
// window of each process (AppKit sets the own one).
pid_t active_pid();
void set_active_pid(pid_t pid);
uint32_t key_window(pid_t pid);
void set_key_window(pid_t pid, uint32_t number);

// The compositor. Pixels are 0xAARRGGBB, premultiplied; pixels that no
// window and no desktop covers are transparent black.
enum class Pick : uint8_t {
    OnScreen,      // every on-screen window
    Above,         // on-screen windows in front of `relative`
    Below,         // on-screen windows behind `relative`
    Only,          // the one window `relative` alone (on screen or not)
};
struct GrabRequest {
    Rect area;                 // global points; empty: the bounds of the picked windows
    Pick pick = Pick::OnScreen;
    uint32_t relative = 0;
    bool include_relative = false;  // Above and Below also take `relative`
    bool desktop = true;            // draw the desktop background
    bool best_resolution = true;    // the densest display under the area, else 1 pixel per point
    std::vector<uint32_t> leave_out;  // windows left out of the picture (not with Only)
    // Composes pixel by pixel, the plain way the row-wise composition is
    // checked against; the same pixels, only slower.
    bool by_pixel = false;
};
// Nothing when the area is empty or lies on no display and holds no window.
// Windows of sharing type none are left out; so are other processes'
// windows when the process has no screen-recording grant.
std::optional<Surface> grab(const GrabRequest& request);

// Where a grab draws: rows of its width, `pitch` pixels apart.
struct GrabTarget {
    uint32_t* pixels = nullptr;
    size_t pitch = 0;
};
struct GrabbedSize {
    uint32_t width = 0;
    uint32_t height = 0;
    double scale = 1;
    bool opaque = false;  // an opaque window covers it all: every pixel has alpha 255
    // Every pixel drawn, the desktop (or an opaque window) under all of it:
    // every pixel has alpha 255 too.
    bool filled = false;
};
// The pixels grab() gives, drawn into memory the caller hands over once the
// picture's size is known, so that a stream of grabs draws into the same
// memory each time; nothing is drawn when `target` gives no memory. The
// size is none where grab() gives none.
std::optional<GrabbedSize> grab_into(const GrabRequest& request,
                                     const std::function<GrabTarget(uint32_t width, uint32_t height)>& target);

// The colour of the fixed desktop background at a global point.
uint32_t desktop_pixel(double x, double y);

// What lies behind the windows in an area of global points, when a real
// screen is behind the displays (an X display): one pixel per point from the
// area's whole-point origin, `width` x `height`, 0xFFRRGGBB, rows `pitch`
// pixels apart in memory held for as long as the backdrop is (the source's
// own, lent); pixels of alpha 0 are not known and show the fixed
// background. Without `alpha`, the top byte means nothing (an X screen's
// pixels as the X server gives them) and every pixel is known but those in
// `holes`. Called by grabs of the desktop (with the screen-recording grant),
// outside the model's lock, on the grabbing thread. None: the fixed
// background everywhere.
struct Backdrop {
    int64_t x = 0;
    int64_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    size_t pitch = 0;
    std::shared_ptr<const uint32_t> pixels;
    bool alpha = true;
    struct Hole {
        int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // global whole points, [x0, x1) x [y0, y1)
    };
    std::vector<Hole> holes;

    const uint32_t* row(int64_t y_from_top) const { return pixels.get() + static_cast<size_t>(y_from_top) * pitch; }
    // The pixel at a place inside it, from its origin, as 0xAARRGGBB: alpha
    // 0 where it is not known.
    uint32_t known(int64_t bx, int64_t by) const {
        const uint32_t p = row(by)[bx];
        if (alpha) return p;
        const int64_t gx = x + bx, gy = y + by;
        for (const Hole& h : holes) {
            if (gx >= h.x0 && gx < h.x1 && gy >= h.y0 && gy < h.y1) return 0;
        }
        return p | 0xFF000000u;
    }
};
void set_backdrop_source(std::function<std::optional<Backdrop>(const Rect& area)> source);

// Input. Routes the event as the system does: pointer events to the window
// under the pointer (while a button is held, to the window that got the
// press), keys to the active process's key window, scroll events under the
// pointer. With `pid`, only that process's windows are considered and the
// key filter is skipped (events posted to one process bypass hot keys).
// Nothing is delivered without the event-posting grant when `synthetic`.
void post_input(InputEvent event, std::optional<pid_t> pid, bool synthetic = true);

// Where events for this process go (AppKit's event queue).
void set_own_sink(std::function<void(const RoutedEvent&)> sink);

// Events for another process's window (set with the control API).
void set_foreign_handler(uint32_t number, std::function<void(const RoutedEvent&)> handler);

// Sees every key event that goes to the system before it is routed; answers
// true when it took the key (a hot key). Only one filter: a new one replaces
// the last.
void set_key_filter(std::function<bool(const InputEvent&)> filter);

// Change reports.
enum class Change : uint8_t { Created, Moved, Ordered, Surface, Destroyed, Pointer, Displays };
using ObserverId = uint64_t;
ObserverId add_observer(std::function<void(Change, uint32_t window)> observer);
void remove_observer(ObserverId id);

// Seconds since the stand-in started, the time base of events.
double uptime();

}  // namespace standin::ws
