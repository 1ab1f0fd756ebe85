/*
 * Keeps the state of a small window server in one model behind one mutex, and routes input and
 * composes pictures from it. A change takes the lock, edits the model, drops the lock and then
 * tells the observers; observers, event sinks, the key filter and the backdrop source run
 * unlocked, so they may call back in. post_input finds the process and window for an event,
 * keeping a held button's drags with the window first pressed. grab_into copies the window list
 * under the lock, then draws the desktop and the windows, back to front, into memory its caller
 * supplies.
 */
#include "mac/standin/coregraphics/server.hpp"

#include "mac/standin/keys.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

namespace standin::ws {

Rect Rect::intersected(const Rect& o) const {
    const double l = std::max(x, o.x);
    const double t = std::max(y, o.y);
    const double r = std::min(right(), o.right());
    const double b = std::min(bottom(), o.bottom());
    // Written as a negation so that a NaN edge also counts as no overlap. Rectangles that only
    // touch give the empty one: 0 to 10 and 10 to 20 leave l and r both at 10.
    if (!(r > l && b > t)) return Rect{};
    return Rect{l, t, r - l, b - t};
}

Rect Rect::united(const Rect& o) const {
    // An empty rectangle adds nothing. Without this its corner would stretch the result, and
    // grab_into starts its sum of frames from an empty one.
    if (empty()) return o;
    if (o.empty()) return *this;
    const double l = std::min(x, o.x);
    const double t = std::min(y, o.y);
    return Rect{l, t, std::max(right(), o.right()) - l, std::max(bottom(), o.bottom()) - t};
}

namespace {

using Clock = std::chrono::steady_clock;

struct Observer {
    ObserverId id = 0;
    std::function<void(Change, uint32_t)> call;
};

// Everything but start is read and written under lock, nearly always through locked(). A number is
// in stack exactly when its window is ordered in, and each number in stack has an entry in
// windows.
struct Model {
    std::mutex lock;
    std::vector<Display> displays;
    std::map<uint32_t, WindowState> windows;
    // Ordered-in windows, back to front; levels are applied when listing.
    std::vector<uint32_t> stack;
    // Counts from 1 because 0 means "no window" throughout.
    uint32_t next_number = 1;
    CGPoint pointer{};
    pid_t active = getpid();
    // A value of 0 means the process has no key window, the same as having no entry.
    std::map<pid_t, uint32_t> key_windows;
    // The window that took a button press gets the drags and the release.
    uint32_t press_window = 0;
    // Kept apart from the window, so that a press whose window is destroyed still sends its drags
    // and release to the same process.
    pid_t press_pid = 0;
    // One bit for each held button, 0 when none is down.
    unsigned buttons_down = 0;
    // Takes the events meant for this process; those for other processes go to the handler of the
    // window in foreign.
    std::function<void(const RoutedEvent&)> own_sink;
    std::function<bool(const InputEvent&)> key_filter;
    std::function<std::optional<Backdrop>(const Rect&)> backdrop;
    std::map<uint32_t, std::function<void(const RoutedEvent&)>> foreign;
    std::vector<Observer> observers;
    ObserverId next_observer = 1;
    bool configured = false;
    Clock::time_point start = Clock::now();
};

// Never destroyed: windows may be released by exit-time clean-up.
Model& model() {
    static Model* m = new Model;
    return *m;
}

std::vector<Display> displays_from(const Config& config) {
    std::vector<Display> out;
    uint32_t id = 1;
    for (const DisplaySpec& d : config.displays) {
        // Ids follow the order of the configuration, from 1. The first display serves as the main
        // one in main_height and as the fallback in display_for.
        out.push_back(Display{id++, Rect{d.x, d.y, d.width, d.height}, d.scale});
    }
    return out;
}

// Makes sure the displays exist (the configuration is read on first use).
std::unique_lock<std::mutex> locked() {
    // The mutex is not recursive, so nothing that holds the returned guard may call a function
    // that takes it again.
    Model& m = model();
    std::unique_lock guard(m.lock);
    if (!m.configured) {
        guard.unlock();
        const Config config = current_config();
        guard.lock();
        // Looked at again because another thread may have set up the displays while the lock was
        // down; its work must not be overwritten. The list needs at least one display, as front()
        // is used here and later without a test.
        if (!m.configured) {
            m.displays = displays_from(config);
            m.pointer = CGPoint{m.displays.front().bounds.w / 2, m.displays.front().bounds.h / 2};
            m.configured = true;
        }
    }
    return guard;
}

void notify(Change change, uint32_t window) {
    std::vector<Observer> observers;
    {
        Model& m = model();
        const std::lock_guard guard(m.lock);
        // Called from a copy, so an observer may add or remove observers while it runs. One
        // removed during a round can still get that round's call.
        observers = m.observers;
    }
    for (const Observer& o : observers) o.call(change, window);
}

// A point on some display is left alone; any other goes to the nearest point of the nearest
// display, the earlier one on a tie.
CGPoint clamp_to_displays(const std::vector<Display>& displays, CGPoint p) {
    double best = std::numeric_limits<double>::infinity();
    CGPoint out = p;
    for (const Display& d : displays) {
        if (d.bounds.contains(p)) return p;
        // The largest number below the edge, so the result lies inside the display and not on its
        // far border: on a display from 0 to 1920, an x of 2000 becomes just under 1920 and falls
        // in column 1919.
        const double right = std::nextafter(d.bounds.right(), d.bounds.x);
        const double bottom = std::nextafter(d.bounds.bottom(), d.bounds.y);
        const CGPoint c{std::clamp(p.x, d.bounds.x, right), std::clamp(p.y, d.bounds.y, bottom)};
        const double dist = std::hypot(c.x - p.x, c.y - p.y);
        if (dist < best) {
            best = dist;
            out = c;
        }
    }
    return out;
}

// Front to back: on-screen windows by level, then the ordered-out ones.
std::vector<const WindowState*> ordered(const Model& m) {
    // Pointers into the model's map, good only while the lock is held.
    std::vector<const WindowState*> out;
    for (auto it = m.stack.rbegin(); it != m.stack.rend(); ++it) out.push_back(&m.windows.at(*it));
    // Has to be stable, so that windows of one level keep their stack order. With A, B, C back to
    // front and only B on a higher level, the reversed list C, B, A becomes B, C, A.
    std::stable_sort(out.begin(), out.end(),
                     [](const WindowState* a, const WindowState* b) { return a->level > b->level; });
    for (const auto& [number, w] : m.windows) {
        if (!w.ordered_in) out.push_back(&w);
    }
    return out;
}

// With below set, windows are passed over up to and including that one, so the answer lies
// strictly behind it; a number that is not listed finds nothing. Windows that ignore the mouse or
// are fully transparent let the point through.
std::optional<uint32_t> window_at_locked(const Model& m, CGPoint point, uint32_t below, std::optional<pid_t> pid) {
    bool passed = below == 0;
    for (const WindowState* w : ordered(m)) {
        if (!passed) {
            passed = w->number == below;
            continue;
        }
        if (!w->on_screen() || w->ignores_mouse || w->alpha <= 0) continue;
        if (pid && w->pid != *pid) continue;
        if (w->frame.contains(point)) return w->number;
    }
    return std::nullopt;
}

}  // namespace

std::vector<Display> displays() {
    const auto guard = locked();
    return model().displays;
}

std::optional<Display> display_with_id(uint32_t id) {
    const auto guard = locked();
    for (const Display& d : model().displays) {
        if (d.id == id) return d;
    }
    return std::nullopt;
}

// Picks the display with the largest overlap. The strict comparison gives a tie to the earlier
// display, and a rectangle that touches none gets the first.
Display display_for(const Rect& rect) {
    const auto guard = locked();
    const auto& all = model().displays;
    const Display* best = &all.front();
    double best_area = 0;
    for (const Display& d : all) {
        const Rect i = d.bounds.intersected(rect);
        const double area = i.w * i.h;
        if (area > best_area) {
            best_area = area;
            best = &d;
        }
    }
    return *best;
}

double main_height() {
    const auto guard = locked();
    return model().displays.front().bounds.h;
}

void apply_config(const Config& config) {
    set_config(config);
    {
        Model& m = model();
        // Takes the plain lock because locked() would first set up the displays from the
        // configuration, which is done here anyway.
        const std::lock_guard guard(m.lock);
        m.displays = displays_from(config);
        m.configured = true;
        // The display under the pointer may be gone or smaller now.
        m.pointer = clamp_to_displays(m.displays, m.pointer);
    }
    notify(Change::Displays, 0);
}

uint32_t create_window(WindowState initial) {
    uint32_t number = 0;
    {
        auto guard = locked();
        Model& m = model();
        number = m.next_number++;
        initial.number = number;
        // A new window is not in stack yet, so it must start ordered out whatever the caller
        // passed; order_window brings it in.
        initial.ordered_in = false;
        m.windows[number] = std::move(initial);
    }
    notify(Change::Created, number);
    return number;
}

void destroy_window(uint32_t number) {
    std::function<void(const RoutedEvent&)> handler;
    {
        auto guard = locked();
        Model& m = model();
        // An unknown number, or a second destroy of the same one, ends here without telling the
        // observers.
        if (m.windows.erase(number) == 0) return;
        std::erase(m.stack, number);
        for (auto& [pid, key] : m.key_windows) {
            if (key == number) key = 0;
        }
        // Only the window is forgotten. The buttons stay down and press_pid stays set, so the rest
        // of the press still goes to its process.
        if (m.press_window == number) m.press_window = 0;
        // Destroyed outside the lock: the handler may own objects.
        const auto it = m.foreign.find(number);
        if (it != m.foreign.end()) {
            handler = std::move(it->second);
            m.foreign.erase(it);
        }
    }
    // Lets go of what the handler owned, with the lock down, before the observers hear of it.
    handler = nullptr;
    notify(Change::Destroyed, number);
}

bool update_window(uint32_t number, const std::function<void(WindowState&)>& change) {
    {
        auto guard = locked();
        const auto it = model().windows.find(number);
        if (it == model().windows.end()) return false;
        const uint32_t kept = it->second.number;
        // Runs under the lock, so it must not call back into functions that take it. It should
        // leave ordered_in alone too, since that has to agree with stack; the number is put back
        // below if it was altered.
        change(it->second);
        it->second.number = kept;
    }
    // Sent for any change made this way, not only for a new place.
    notify(Change::Moved, number);
    return true;
}

std::optional<WindowState> window(uint32_t number) {
    const auto guard = locked();
    const auto it = model().windows.find(number);
    if (it == model().windows.end()) return std::nullopt;
    return it->second;
}

// Replaces the picture as a whole. The pixels are shared and constant, so a grab under way goes on
// reading the old ones. A missing or empty surface is never opaque; the test for empty is needed
// because all_of is true of no pixels.
void set_surface(uint32_t number, std::shared_ptr<const Surface> surface) {
    // Looked at once as it is published, outside the lock: a grab of a
    // window that covers the area leaves out what lies under it.
    const bool opaque = surface != nullptr && !surface->pixels.empty() &&
                        std::all_of(surface->pixels.begin(), surface->pixels.end(),
                                    [](uint32_t p) { return (p >> 24) == 255; });
    {
        auto guard = locked();
        const auto it = model().windows.find(number);
        if (it == model().windows.end()) return;
        it->second.surface = std::move(surface);
        it->second.opaque = opaque;
    }
    notify(Change::Surface, number);
}

// A positive place puts the window just in front of relative_to, a negative one just behind it,
// and 0 takes it off the screen.
void order_window(uint32_t number, int place, uint32_t relative_to) {
    {
        auto guard = locked();
        Model& m = model();
        const auto it = m.windows.find(number);
        if (it == m.windows.end()) return;
        // Taken out before the other window is looked up, as the removal shifts the entries. It
        // also means a window ordered relative to itself is no longer found and goes to the very
        // front or back.
        std::erase(m.stack, number);
        it->second.ordered_in = place != 0;
        if (place != 0) {
            const auto rel = relative_to == 0 ? m.stack.end() : std::find(m.stack.begin(), m.stack.end(), relative_to);
            if (place > 0) {
                // The stack runs back to front, so in front means one place later. Ordering 1
                // above 2 in [1, 2, 3] first leaves [2, 3] and then gives [2, 1, 3].
                m.stack.insert(rel == m.stack.end() ? m.stack.end() : rel + 1, number);
            } else {
                m.stack.insert(rel == m.stack.end() ? m.stack.begin() : rel, number);
            }
        }
    }
    notify(Change::Ordered, number);
}

std::vector<WindowState> windows_front_to_back() {
    const auto guard = locked();
    std::vector<WindowState> out;
    for (const WindowState* w : ordered(model())) out.push_back(*w);
    return out;
}

std::optional<uint32_t> window_at(CGPoint point, uint32_t below, std::optional<pid_t> pid) {
    const auto guard = locked();
    return window_at_locked(model(), point, below, pid);
}

CGPoint pointer() {
    const auto guard = locked();
    return model().pointer;
}

void set_pointer(CGPoint point) {
    {
        auto guard = locked();
        model().pointer = clamp_to_displays(model().displays, point);
    }
    notify(Change::Pointer, 0);
}

pid_t active_pid() {
    const auto guard = locked();
    return model().active;
}

void set_active_pid(pid_t pid) {
    const auto guard = locked();
    model().active = pid;
}

uint32_t key_window(pid_t pid) {
    const auto guard = locked();
    const auto it = model().key_windows.find(pid);
    return it == model().key_windows.end() ? 0 : it->second;
}

void set_key_window(pid_t pid, uint32_t number) {
    const auto guard = locked();
    // The number is stored without looking for the window; destroy_window turns it to 0 when that
    // window goes.
    model().key_windows[pid] = number;
}

void set_own_sink(std::function<void(const RoutedEvent&)> sink) {
    const auto guard = locked();
    model().own_sink = std::move(sink);
}

void set_foreign_handler(uint32_t number, std::function<void(const RoutedEvent&)> handler) {
    // Outlives the lock below, so the replaced handler and what it owns are destroyed with the
    // lock down.
    std::function<void(const RoutedEvent&)> old;
    {
        const auto guard = locked();
        auto& slot = model().foreign[number];
        old = std::move(slot);
        slot = std::move(handler);
    }
}

void set_backdrop_source(std::function<std::optional<Backdrop>(const Rect&)> source) {
    const auto guard = locked();
    model().backdrop = std::move(source);
}

void set_key_filter(std::function<bool(const InputEvent&)> filter) {
    const auto guard = locked();
    model().key_filter = std::move(filter);
}

ObserverId add_observer(std::function<void(Change, uint32_t)> observer) {
    const auto guard = locked();
    // Ids only go up, so an old id cannot remove a later observer.
    const ObserverId id = model().next_observer++;
    model().observers.push_back(Observer{id, std::move(observer)});
    return id;
}

void remove_observer(ObserverId id) {
    const auto guard = locked();
    std::erase_if(model().observers, [id](const Observer& o) { return o.id == id; });
}

// Seconds on a clock that is never set back, counted from the first use of the model. Needs no
// lock, as start does not change after that.
double uptime() {
    return std::chrono::duration<double>(Clock::now() - model().start).count();
}

namespace {

// The numbers are those of CGEventType: 10 and 11 are key down and key up, 12 a change of modifier
// flags.
bool is_key(uint32_t type) { return type == 10 || type == 11 || type == 12; }
bool is_press(uint32_t type) { return type == 1 || type == 3 || type == 25; }
bool is_release(uint32_t type) { return type == 2 || type == 4 || type == 26; }
bool is_drag(uint32_t type) { return type == 6 || type == 7 || type == 27; }
// Scroll events are not among these: they are routed by their location but do not move the
// pointer.
bool is_pointer(uint32_t type) { return is_press(type) || is_release(type) || is_drag(type) || type == 5; }

}  // namespace

// Completes the event, offers untargeted keys to the filter, then picks the target and updates the
// press state under one hold of the lock, and delivers after it is dropped. The event is a copy,
// so filling it in does not touch the caller's.
void post_input(InputEvent event, std::optional<pid_t> pid, bool synthetic) {
    if (synthetic && current_config().post != Grant::Granted) return;
    if (event.timestamp == 0) event.timestamp = uptime();
    if (is_key(event.type)) {
        // Comes before key_text, which works the characters out from the flags.
        event.flags |= key_flags(event.key_code);
        // Text set by the sender is kept. A change of flags has no text to fill in.
        if (event.characters.empty() && event.characters_ignoring_modifiers.empty() && event.type != 12) {
            const KeyText text = key_text(event.key_code, event.flags);
            event.characters = text.characters;
            event.characters_ignoring_modifiers = text.ignoring_modifiers;
        }
    }
    if (is_key(event.type) && !pid) {
        std::function<bool(const InputEvent&)> filter;
        {
            const auto guard = locked();
            filter = model().key_filter;
        }
        // A filter that returns true has taken the key, and it goes no further. Keys aimed at a
        // process never get here.
        if (filter && filter(event)) return;
    }

    RoutedEvent routed;
    pid_t target_pid = 0;
    std::function<void(const RoutedEvent&)> deliver;
    bool moved_pointer = false;
    {
        auto guard = locked();
        Model& m = model();
        if (is_pointer(event.type)) {
            m.pointer = clamp_to_displays(m.displays, event.location);
            // The clamped place is also what the window search and the receiver see.
            event.location = m.pointer;
            moved_pointer = true;
        }
        uint32_t number = 0;
        if (is_key(event.type)) {
            target_pid = pid.value_or(m.active);
            const auto it = m.key_windows.find(target_pid);
            // A process without a key window still gets the key, with window 0.
            number = it == m.key_windows.end() ? 0 : it->second;
        } else if ((is_drag(event.type) || is_release(event.type)) && m.buttons_down != 0 &&
                   (!pid || *pid == m.press_pid)) {
            // Wherever the pointer has gone, the window first pressed gets the rest. A press that
            // began on the desktop has process 0 here, so its drags and release go to nobody.
            number = m.press_window;
            target_pid = m.press_pid;
        } else {
            const auto hit = window_at_locked(m, event.location, 0, pid);
            number = hit.value_or(0);
            if (hit) {
                target_pid = m.windows.at(number).pid;
            } else if (pid) {
                // With no window of that process at the point, the process still gets the event,
                // with window 0.
                target_pid = *pid;
            }
        }
        // Buttons past 31 share the top bit, since a shift by 32 or more is undefined.
        const unsigned bit = 1u << std::min<uint32_t>(event.button, 31);
        if (is_press(event.type)) {
            // Only the first button down picks the window. Left down in A, then right down over B,
            // leaves both releases to A: the mask goes 1, 3, 2, 0, and the window is forgotten at
            // 0.
            if (m.buttons_down == 0) {
                m.press_window = number;
                m.press_pid = target_pid;
            }
            m.buttons_down |= bit;
            if (number != 0) m.active = target_pid;
        } else if (is_release(event.type)) {
            // Comes after the routing above, so the last release still reaches the pressed window.
            m.buttons_down &= ~bit;
            if (m.buttons_down == 0) m.press_window = 0;
        }
        if (target_pid == 0) return;  // the desktop: nobody takes it
        routed.window = number;
        const auto w = m.windows.find(number);
        if (w != m.windows.end()) {
            const Rect& f = w->second.frame;
            // Window coordinates run up from the bottom-left corner while the screen's run down.
            // In a frame at y 100 with height 200, an event at y 120 lies at 300 - 120 = 180.
            routed.window_location = CGPoint{event.location.x - f.x, f.bottom() - event.location.y};
        }
        if (target_pid == getpid()) {
            deliver = m.own_sink;
        } else {
            // Copied out under the lock, so the call below still has a whole handler if the window
            // is destroyed meanwhile.
            const auto h = m.foreign.find(number);
            if (h != m.foreign.end()) deliver = h->second;
        }
    }
    if (moved_pointer) notify(Change::Pointer, 0);
    routed.event = std::move(event);
    if (deliver) deliver(routed);
}

namespace {

// Soft diagonal bands in dark blue: never near the colours the self-test
// looks for (its marker green and the recording border red).
uint32_t band(int64_t v, int64_t period, int64_t steps) {
    // Adding steps and taking the remainder again brings negative places into 0 to steps - 1: with
    // period 24 and 40 steps, 50 gives 2 and -50 gives -2, then 38.
    const int64_t m = ((v / period) % steps + steps) % steps;
    return static_cast<uint32_t>(m);
}

// The desktop's colour in three parts: one of the column, one of the row and
// one of their sum.
uint32_t desktop_column_part(int64_t fx) { return 0xFF000000u | (0x50 + band(fx, 24, 40)); }
uint32_t desktop_row_part(int64_t fy) { return (0x22 + band(fy, 24, 20)) << 8; }
// Each part has bytes of its own and none overflows (blue ends at 0x77, green at 0x35, red at
// 0x27), so the three can simply be joined with OR. The point 0, 0 gives 0xFF182250.
uint32_t desktop_sum_part(int64_t fx, int64_t fy) { return (0x18 + band(fx + fy, 12, 16)) << 16; }

uint32_t desktop_at(int64_t fx, int64_t fy) {
    return desktop_column_part(fx) | desktop_row_part(fy) | desktop_sum_part(fx, fy);
}

}  // namespace

uint32_t desktop_pixel(double x, double y) {
    // Floors before the cast, which would otherwise take -0.5 to 0 instead of -1.
    return desktop_at(static_cast<int64_t>(std::floor(x)), static_cast<int64_t>(std::floor(y)));
}

namespace {

// 268,435,456 pixels, which is 1 GiB at four bytes each.
constexpr double kMaxGrabPixels = 1 << 28;

// Fades a premultiplied pixel, so all four channels shrink together. The 127 rounds to nearest:
// 255 at alpha 128 gives 32767 / 255 = 128.
uint32_t scale_pixel(uint32_t p, uint32_t alpha) {
    if (alpha >= 255) return p;
    const auto channel = [&](int shift) {
        return ((((p >> shift) & 0xFF) * alpha + 127) / 255) << shift;
    };
    return channel(24) | channel(16) | channel(8) | channel(0);
}

// Source over destination for premultiplied colours, so the source is added as it stands.
// 0x80800000 over 0xFF0000FF keeps 127 parts in 255 of the blue and gives 0xFF80007F.
uint32_t over(uint32_t src, uint32_t dst) {
    const uint32_t a = src >> 24;
    if (a == 255) return src;
    if (a == 0) return dst;
    const uint32_t inv = 255 - a;
    const auto channel = [&](int shift) {
        const uint32_t s = (src >> shift) & 0xFF;
        const uint32_t d = (dst >> shift) & 0xFF;
        // The cap stops a colour larger than its alpha from spilling into the next channel.
        return std::min<uint32_t>(255, s + (d * inv + 127) / 255) << shift;
    };
    return channel(24) | channel(16) | channel(8) | channel(0);
}

// The output pixel range [first, last) whose centres fall inside [from, to)
// (in output pixels, from the area's left or top edge).
// The picture a grab draws into.
struct Canvas {
    uint32_t* pixels;
    // In pixels, not bytes, and possibly more than width.
    size_t pitch;
    uint32_t width;
    uint32_t height;
    uint32_t* row(int64_t y) const { return pixels + static_cast<size_t>(y) * pitch; }
};

// Pixel i has its centre at i + 0.5, hence the half taken off. From 1.5 to 4.2 gives [1, 4), with
// centres 1.5, 2.5 and 3.5. Two frames that share an edge neither overlap nor leave a gap. A range
// off the canvas comes back empty, never reversed.
std::pair<int64_t, int64_t> covered(double from, double to, int64_t limit) {
    const auto first = static_cast<int64_t>(std::max(0.0, std::ceil(from - 0.5)));
    const auto last = static_cast<int64_t>(std::min(static_cast<double>(limit), std::ceil(to - 0.5)));
    return {first, std::max(first, last)};
}

// Takes each output pixel's centre to a point on the screen and from there to a surface pixel.
// draw_window must give the same result, so a change to the sampling or blending here belongs in
// both.
void draw_window_by_pixel(const Canvas& out, const Rect& area, double scale, const WindowState& w) {
    const Surface& s = *w.surface;
    if (s.width == 0 || s.height == 0) return;
    const auto [x0, x1] = covered((w.frame.x - area.x) * scale, (w.frame.right() - area.x) * scale, out.width);
    const auto [y0, y1] = covered((w.frame.y - area.y) * scale, (w.frame.bottom() - area.y) * scale, out.height);
    if (x0 >= x1 || y0 >= y1) return;
    const uint32_t alpha = static_cast<uint32_t>(std::lround(std::clamp(w.alpha, 0.0, 1.0) * 255));
    if (alpha == 0) return;
    std::vector<uint32_t> columns(static_cast<size_t>(x1 - x0));
    for (int64_t x = x0; x < x1; ++x) {
        const double gx = area.x + (static_cast<double>(x) + 0.5) / scale;
        const auto sx = static_cast<int64_t>(std::floor((gx - w.frame.x) * s.scale));
        // Repeats the edge pixel where the frame reaches past the surface, and keeps the index
        // inside the row.
        columns[static_cast<size_t>(x - x0)] = static_cast<uint32_t>(std::clamp<int64_t>(sx, 0, s.width - 1));
    }
    for (int64_t y = y0; y < y1; ++y) {
        const double gy = area.y + (static_cast<double>(y) + 0.5) / scale;
        const auto sy = std::clamp<int64_t>(static_cast<int64_t>(std::floor((gy - w.frame.y) * s.scale)), 0,
                                            s.height - 1);
        const uint32_t* src = s.pixels.data() + static_cast<size_t>(sy) * s.width;
        uint32_t* dst = out.row(y);
        for (int64_t x = x0; x < x1; ++x) {
            const uint32_t p = scale_pixel(src[columns[static_cast<size_t>(x - x0)]], alpha);
            dst[x] = over(p, dst[x]);
        }
    }
}

// The same pixels as draw_window_by_pixel, a row at a time: the columns are
// worked out once, a window shown at its own density takes its source row as
// one run, and its opaque pixels are copied without blending.
void draw_window(const Canvas& out, const Rect& area, double scale, const WindowState& w) {
    const Surface& s = *w.surface;
    if (s.width == 0 || s.height == 0) return;
    const auto [x0, x1] = covered((w.frame.x - area.x) * scale, (w.frame.right() - area.x) * scale, out.width);
    const auto [y0, y1] = covered((w.frame.y - area.y) * scale, (w.frame.bottom() - area.y) * scale, out.height);
    if (x0 >= x1 || y0 >= y1) return;
    const uint32_t alpha = static_cast<uint32_t>(std::lround(std::clamp(w.alpha, 0.0, 1.0) * 255));
    if (alpha == 0) return;
    const auto n = static_cast<size_t>(x1 - x0);
    std::vector<uint32_t> columns(n);
    bool run = true;  // the columns follow each other in the source
    for (size_t i = 0; i < n; ++i) {
        const double gx = area.x + (static_cast<double>(x0) + static_cast<double>(i) + 0.5) / scale;
        const auto sx = static_cast<int64_t>(std::floor((gx - w.frame.x) * s.scale));
        columns[i] = static_cast<uint32_t>(std::clamp<int64_t>(sx, 0, s.width - 1));
        // True only if column i is the first one plus i all the way, so a repeated or skipped
        // column, or one held at the edge, ends it.
        run = run && columns[i] == columns[0] + i;
    }
    for (int64_t y = y0; y < y1; ++y) {
        const double gy = area.y + (static_cast<double>(y) + 0.5) / scale;
        const auto sy = std::clamp<int64_t>(static_cast<int64_t>(std::floor((gy - w.frame.y) * s.scale)), 0,
                                            s.height - 1);
        const uint32_t* src = s.pixels.data() + static_cast<size_t>(sy) * s.width;
        uint32_t* dst = out.row(y) + x0;
        // A faded window has every pixel scaled, so none can be copied even when the surface is
        // opaque.
        if (alpha < 255) {
            for (size_t i = 0; i < n; ++i) dst[i] = over(scale_pixel(src[columns[i]], alpha), dst[i]);
        } else if (run && w.opaque) {
            // Every pixel has alpha 255, for which over returns the source unchanged, so a plain
            // copy gives the same row.
            std::memcpy(dst, src + columns[0], n * sizeof(uint32_t));
        } else if (run) {
            const uint32_t* from = src + columns[0];
            for (size_t i = 0; i < n;) {
                // An opaque stretch is copied whole; the rest is blended.
                size_t end = i;
                while (end < n && (from[end] >> 24) == 255) ++end;
                if (end > i) {
                    std::memcpy(dst + i, from + i, (end - i) * sizeof(uint32_t));
                    i = end;
                    continue;
                }
                dst[i] = over(from[i], dst[i]);
                ++i;
            }
        } else {
            for (size_t i = 0; i < n; ++i) dst[i] = over(src[columns[i]], dst[i]);
        }
    }
}

// What lies behind the windows, for the compositor: the backdrop's known
// pixels, else the fixed desktop.
struct Behind {
    // A reference, so the backdrop has to outlive this object.
    const std::optional<Backdrop>& backdrop;

    uint32_t at(int64_t gx, int64_t gy) const {
        if (backdrop) {
            const int64_t bx = gx - backdrop->x;
            const int64_t by = gy - backdrop->y;
            if (bx >= 0 && by >= 0 && bx < backdrop->width && by < backdrop->height) {
                const uint32_t p = backdrop->known(bx, by);
                // Alpha 0 marks a point the backdrop does not know, and the desktop shows there.
                if ((p >> 24) != 0) return p;
            }
        }
        return desktop_at(gx, gy);
    }

    void fill_by_pixel(const Canvas& out, const Rect& area, double scale, const Display& d) const {
        const auto [x0, x1] = covered((d.bounds.x - area.x) * scale, (d.bounds.right() - area.x) * scale, out.width);
        const auto [y0, y1] = covered((d.bounds.y - area.y) * scale, (d.bounds.bottom() - area.y) * scale, out.height);
        std::vector<int64_t> columns;
        for (int64_t x = x0; x < x1; ++x) {
            columns.push_back(static_cast<int64_t>(std::floor(area.x + (static_cast<double>(x) + 0.5) / scale)));
        }
        for (int64_t y = y0; y < y1; ++y) {
            const auto gy = static_cast<int64_t>(std::floor(area.y + (static_cast<double>(y) + 0.5) / scale));
            uint32_t* row = out.row(y);
            for (int64_t x = x0; x < x1; ++x) row[x] = at(columns[static_cast<size_t>(x - x0)], gy);
        }
    }

    // The same pixels a row at a time: a row that shows the same points as
    // the one above it is a copy of it, the desktop's column colours are
    // worked out once, and a point shown by several pixels is looked at once.
    void fill(const Canvas& out, const Rect& area, double scale, const Display& d) const {
        const auto [x0, x1] = covered((d.bounds.x - area.x) * scale, (d.bounds.right() - area.x) * scale, out.width);
        const auto [y0, y1] = covered((d.bounds.y - area.y) * scale, (d.bounds.bottom() - area.y) * scale, out.height);
        // The code below reads columns[0], which needs at least one column.
        if (x0 >= x1) return;
        const auto n = static_cast<size_t>(x1 - x0);
        std::vector<int64_t> columns(n);
        std::vector<uint32_t> column_parts(n);
        for (size_t i = 0; i < n; ++i) {
            columns[i] = static_cast<int64_t>(std::floor(area.x + (static_cast<double>(x0) + static_cast<double>(i) + 0.5) / scale));
            column_parts[i] = desktop_column_part(columns[i]);
        }
        // Each pixel shows the next point: a row of the backdrop is read
        // straight along, as a recording of a whole screen reads it.
        bool one_to_one = true;
        for (size_t i = 1; i < n && one_to_one; ++i) one_to_one = columns[i] == columns[i - 1] + 1;
        // The pixels [from, to) of a row that the backdrop's columns cover.
        size_t from = 0, to = 0;
        if (backdrop && one_to_one) {
            // The backdrop's span moved to this row's pixels and cut to it. With the row starting
            // at point 40 and 200 pixels long, a backdrop at 100 that is 80 wide gives 60 and 140.
            from = static_cast<size_t>(std::clamp<int64_t>(backdrop->x - columns[0], 0, static_cast<int64_t>(n)));
            to = static_cast<size_t>(std::clamp<int64_t>(backdrop->x + backdrop->width - columns[0], 0,
                                                         static_cast<int64_t>(n)));
        }
        const uint32_t* above = nullptr;
        int64_t above_gy = 0;
        for (int64_t y = y0; y < y1; ++y) {
            const auto gy = static_cast<int64_t>(std::floor(area.y + (static_cast<double>(y) + 0.5) / scale));
            uint32_t* row = out.row(y) + x0;
            // At scale 2 the centres of two rows fall in the same point, so every second row is a
            // copy.
            if (above != nullptr && gy == above_gy) {
                std::memcpy(row, above, n * sizeof(uint32_t));
                continue;
            }
            const uint32_t* known = nullptr;  // the backdrop's row, from column backdrop->x
            if (backdrop && gy >= backdrop->y && gy - backdrop->y < backdrop->height) {
                known = backdrop->row(gy - backdrop->y);
            }
            const uint32_t row_part = desktop_row_part(gy);
            if (known != nullptr && one_to_one) {
                const auto desktop = [&](size_t i) { return column_parts[i] | row_part | desktop_sum_part(columns[i], gy); };
                for (size_t i = 0; i < from; ++i) row[i] = desktop(i);
                // Where the first covered pixel lies in the backdrop's row: a row starting at
                // point 150 over a backdrop at 100 begins 50 pixels in.
                const uint32_t* source = known + (columns[0] + static_cast<int64_t>(from) - backdrop->x);
                if (backdrop->alpha) {
                    for (size_t i = from; i < to; ++i) {
                        const uint32_t p = source[i - from];
                        row[i] = (p >> 24) != 0 ? p : desktop(i);
                    }
                } else {
                    // Without alpha the top byte carries nothing, so it is set to opaque; the
                    // unknown places come from the list of holes and are painted over afterwards,
                    // so the order matters.
                    for (size_t i = from; i < to; ++i) row[i] = source[i - from] | 0xFF000000u;
                    for (const Backdrop::Hole& h : backdrop->holes) {
                        if (gy < h.y0 || gy >= h.y1) continue;
                        // Limited to the covered span, so a hole outside it gives an empty range.
                        const auto first = static_cast<size_t>(std::clamp<int64_t>(h.x0 - columns[0], static_cast<int64_t>(from), static_cast<int64_t>(to)));
                        const auto last = static_cast<size_t>(std::clamp<int64_t>(h.x1 - columns[0], static_cast<int64_t>(from), static_cast<int64_t>(to)));
                        for (size_t i = first; i < last; ++i) row[i] = desktop(i);
                    }
                }
                for (size_t i = to; i < n; ++i) row[i] = desktop(i);
                above = row;
                above_gy = gy;
                continue;
            }
            int64_t last_gx = 0;
            uint32_t last = 0;
            for (size_t i = 0; i < n; ++i) {
                const int64_t gx = columns[i];
                // Tests i as well, because last_gx starts at 0, which is itself a valid point.
                if (i > 0 && gx == last_gx) {
                    row[i] = last;
                    continue;
                }
                last_gx = gx;
                last = 0;
                if (known != nullptr) {
                    const int64_t bx = gx - backdrop->x;
                    if (bx >= 0 && bx < backdrop->width) last = backdrop->known(bx, gy - backdrop->y);
                }
                if ((last >> 24) == 0) last = column_parts[i] | row_part | desktop_sum_part(gx, gy);
                row[i] = last;
            }
            above = row;
            above_gy = gy;
        }
    }
};

}  // namespace

std::optional<Surface> grab(const GrabRequest& request) {
    Surface out;
    const auto size = grab_into(request, [&](uint32_t width, uint32_t height) {
        // Sized once, so the pointer handed out stays good while grab_into draws. A refused grab
        // never gets here and allocates nothing.
        out.pixels.assign(static_cast<size_t>(width) * height, 0);
        return GrabTarget{out.pixels.data(), width};
    });
    if (!size) return std::nullopt;
    out.width = size->width;
    out.height = size->height;
    out.scale = size->scale;
    return out;
}

std::optional<GrabbedSize> grab_into(const GrabRequest& request,
                                     const std::function<GrabTarget(uint32_t width, uint32_t height)>& target) {
    std::vector<Display> all_displays;
    std::vector<WindowState> stack;
    std::function<std::optional<Backdrop>(const Rect&)> backdrop_source;
    {
        const auto guard = locked();
        all_displays = model().displays;
        // Copies made front to back, so the drawing needs no lock; each copy's shared surface
        // keeps its pixels alive. The list must not change after this, as picked points into it.
        for (const WindowState* w : ordered(model())) stack.push_back(*w);
        backdrop_source = model().backdrop;
    }
    const bool granted = current_config().screen == Grant::Granted;
    const pid_t self = getpid();

    // The picked windows, back to front.
    std::vector<const WindowState*> picked;
    const auto visible_to_us = [&](const WindowState& w) {
        // A window with sharing 0 is left out even of its own process's grabs. Other processes'
        // windows need the screen grant.
        return w.sharing != 0 && (granted || w.pid == self) && w.surface != nullptr;
    };
    if (request.pick == Pick::Only) {
        for (const WindowState& w : stack) {
            // A window asked for alone is taken even when it is off the screen.
            if (w.number == request.relative && visible_to_us(w)) picked.push_back(&w);
        }
        if (picked.empty()) return std::nullopt;
    } else {
        bool seen_relative = false;
        for (const WindowState& w : stack) {
            const bool is_relative = w.number == request.relative;
            // Set before any window is skipped, so a window that is itself hidden or left out
            // still divides the list.
            if (is_relative) seen_relative = true;
            if (!w.on_screen() || !visible_to_us(w)) continue;
            if (std::find(request.leave_out.begin(), request.leave_out.end(), w.number) != request.leave_out.end()) {
                continue;
            }
            bool take = true;
            // With A, B, C front to back and B as the relative, Above takes A and Below takes C,
            // and include_relative adds B to either. If the relative is not listed, Above takes
            // all and Below none.
            if (request.pick == Pick::Above) take = !seen_relative || (is_relative && request.include_relative);
            if (request.pick == Pick::Below) take = (seen_relative && !is_relative) || (is_relative && request.include_relative);
            if (take) picked.push_back(&w);
        }
        std::reverse(picked.begin(), picked.end());
    }

    Rect area = request.area;
    if (area.empty()) {
        for (const WindowState* w : picked) area = area.united(w->frame);
    }
    if (area.empty()) return std::nullopt;

    double scale = 1;
    if (request.best_resolution) {
        if (request.pick == Pick::Only) {
            // There is a first one: Pick::Only has returned by now if it found nothing.
            scale = picked.front()->surface->scale;
        } else {
            for (const Display& d : all_displays) {
                // The densest display the area touches decides, and the result is never below 1.
                if (!d.bounds.intersected(area).empty()) scale = std::max(scale, d.scale);
            }
        }
    }
    const double width = std::round(area.w * scale);
    const double height = std::round(area.h * scale);
    // Checked as doubles, before the casts, and written so that NaN fails as well. An area that
    // rounds to no pixels is refused too.
    if (!(width >= 1 && height >= 1) || width * height > kMaxGrabPixels) return std::nullopt;

    GrabbedSize size{static_cast<uint32_t>(width), static_cast<uint32_t>(height), scale, false};
    // Asked for once, after the last refusal, so a caller provides memory only for a picture that
    // will exist.
    const GrabTarget into = target(size.width, size.height);
    // A target without pixels learns the size and has nothing drawn.
    if (into.pixels == nullptr) return size;
    const Canvas out{into.pixels, into.pitch, size.width, size.height};
    // What an opaque window over the whole area hides is not drawn. An area
    // of whole pixels is all drawn by what covers it.
    const bool whole = width == area.w * scale && height == area.h * scale;
    size_t first = 0;
    // Goes from the front window back and stops at the first that hides all below it. An area of
    // 100.5 points at scale 1 makes 101 pixels, and the last centre, at 100.5, lies outside the
    // area, so parts of pixels rule the shortcut out.
    for (size_t i = whole ? picked.size() : 0; i-- > 0;) {
        const WindowState& w = *picked[i];
        if (w.opaque && w.alpha >= 1.0 && w.frame.x <= area.x && w.frame.y <= area.y &&
            w.frame.right() >= area.right() && w.frame.bottom() >= area.bottom()) {
            first = i;
            size.opaque = true;
            break;
        }
    }
    const bool under = request.desktop && request.pick != Pick::Only && !size.opaque;
    bool everywhere = size.opaque;  // every pixel is drawn
    if (under && whole) {
        for (const Display& d : all_displays) {
            // One display has to cover the area alone. An area across two displays is cleared
            // first even though both then fill it.
            everywhere = everywhere || (d.bounds.x <= area.x && d.bounds.y <= area.y &&
                                        d.bounds.right() >= area.right() && d.bounds.bottom() >= area.bottom());
        }
    }
    if (!everywhere) {
        // The memory may still hold an earlier picture, as reused grab memory does. Goes row by
        // row, so what lies between width and pitch is not touched.
        for (uint32_t y = 0; y < size.height; ++y) std::fill_n(out.row(y), size.width, 0u);
    }
    if (under) {
        // Other applications' real windows are behind ours only for a
        // process that may record the screen.
        std::optional<Backdrop> backdrop;
        if (backdrop_source && granted) backdrop = backdrop_source(area);
        const Behind behind{backdrop};
        // Each display fills only its own part; what lies on no display stays transparent.
        for (const Display& d : all_displays) {
            if (request.by_pixel) {
                behind.fill_by_pixel(out, area, scale, d);
            } else {
                behind.fill(out, area, scale, d);
            }
        }
    }
    // Starts at the covering window if there is one and works forward, each window blending over
    // what is already there.
    for (size_t i = first; i < picked.size(); ++i) {
        if (request.by_pixel) {
            draw_window_by_pixel(out, area, scale, *picked[i]);
        } else {
            draw_window(out, area, scale, *picked[i]);
        }
    }
    // Windows blended over opaque pixels leave them opaque.
    size.filled = everywhere && (size.opaque || under);
    return size;
}

}  // namespace standin::ws
