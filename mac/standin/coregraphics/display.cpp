// Displays, grabs, the window list, the pointer and the privacy checks: the
// CoreGraphics face of the window server (server.hpp).
#include "mac/platform/windowserver.hpp"
#include "mac/standin/control.hpp"
#include "mac/standin/coregraphics/coregraphics.hpp"
#include "mac/standin/foundation/foundation.hpp"
#include "mac/standin/x11/mirror.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

namespace standin {
namespace {

// Answers CoreGraphics calls about displays, windows, the pointer and permissions from the window
// server's current state and configuration. Image calls turn their arguments into a GrabRequest
// and hand it to the grabber. The window list gathers the server's windows, merges in those of an
// X display, filters them by the option bits and builds one dictionary for each. The permission
// calls read the configured grants, and the request forms also add to atomic counters that live as
// long as the process.
std::atomic<int> screen_capture_requests{0};
std::atomic<int> post_event_requests{0};

// Passes a failed grab on as a null image, the way CoreGraphics reports failure.
CGImageRef image_of(const std::optional<ws::Surface>& surface) {
    if (!surface) return nullptr;
    return make_argb_image(surface->width, surface->height, surface->pixels);
}

// Like integer and dictionary below, it returns an object the caller does not own, so callers need
// an autorelease pool around it if it is to be freed soon.
id real_number(double value) {
    static const SEL with_double = sel("numberWithDouble:");
    return objc::send<id>(objc_getClass("NSNumber"), with_double, value);
}

id integer(int64_t value) {
    static const SEL with_long_long = sel("numberWithLongLong:");
    return objc::send<id>(objc_getClass("NSNumber"), with_long_long, static_cast<long long>(value));
}

// Splits the pairs into two parallel arrays because the message takes values and keys separately,
// values first. The dictionary retains what it is given, so autoreleased entries last as long as
// it does.
id dictionary(const std::vector<std::pair<id, id>>& entries) {
    std::vector<id> keys;
    std::vector<id> values;
    for (const auto& [k, v] : entries) {
        keys.push_back(k);
        values.push_back(v);
    }
    static const SEL with_objects = sel("dictionaryWithObjects:forKeys:count:");
    return objc::send<id>(objc_getClass("NSDictionary"), with_objects, static_cast<const id*>(values.data()),
                          static_cast<const id*>(keys.data()), static_cast<NSUInteger>(keys.size()));
}

id key(CFStringRef name) { return reinterpret_cast<id>(const_cast<__CFString*>(name)); }

// The key names must stay the ones CGRectMakeWithDictionaryRepresentation looks up, since callers
// pass this dictionary to it to get the rectangle back.
id bounds_dictionary(const ws::Rect& r) {
    // Immortal keys are made once; making them per call would leak one set per window listed.
    static const id x = constant_string("X");
    static const id y = constant_string("Y");
    static const id width = constant_string("Width");
    static const id height = constant_string("Height");
    return dictionary({{x, real_number(r.x)}, {y, real_number(r.y)}, {width, real_number(r.w)}, {height, real_number(r.h)}});
}

// The level the desktop picture windows stand on.
constexpr int64_t kDesktopLevel = std::numeric_limits<int32_t>::min() + 20;

}  // namespace

// Counts requests whether or not they were granted. Nothing here sets it back to zero, so a test
// should compare the values before and after.
int control::screen_capture_requests() { return standin::screen_capture_requests.load(); }

}  // namespace standin

// Defines a constant whose text is its own name, so kCGWindowNumber holds the string
// "kCGWindowNumber".
#define STANDIN_KEY(name) const CFStringRef name = reinterpret_cast<CFStringRef>(standin::constant_string(#name))

extern "C" {

// The infinite origin is what marks the null rectangle; a zero size alone means only an empty one.
const CGRect CGRectNull{{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
                        {0, 0}};

STANDIN_KEY(kCGWindowNumber);
STANDIN_KEY(kCGWindowStoreType);
STANDIN_KEY(kCGWindowLayer);
STANDIN_KEY(kCGWindowBounds);
STANDIN_KEY(kCGWindowSharingState);
STANDIN_KEY(kCGWindowAlpha);
STANDIN_KEY(kCGWindowOwnerPID);
STANDIN_KEY(kCGWindowMemoryUsage);
STANDIN_KEY(kCGWindowOwnerName);
STANDIN_KEY(kCGWindowName);
STANDIN_KEY(kCGWindowIsOnscreen);

bool CGRectIsNull(CGRect rect) { return std::isinf(rect.origin.x) || std::isinf(rect.origin.y); }

// The main display is the first in the server's list, which must hold at least one.
CGDirectDisplayID CGMainDisplayID(void) { return standin::ws::displays().front().id; }

CGError CGGetActiveDisplayList(uint32_t max_displays, CGDirectDisplayID* displays, uint32_t* display_count) {
    const auto all = standin::ws::displays();
    // Without an array the call only reports how many displays there are, so a caller can size its
    // array and call again. With an array the count is the number written: room for one of two
    // displays gives 1.
    if (displays == nullptr) {
        if (display_count != nullptr) *display_count = static_cast<uint32_t>(all.size());
        return kCGErrorSuccess;
    }
    uint32_t n = 0;
    for (const auto& d : all) {
        if (n >= max_displays) break;
        displays[n++] = d.id;
    }
    if (display_count != nullptr) *display_count = n;
    return kCGErrorSuccess;
}

// An unknown display gives a zero rectangle, and the two pixel sizes below give 0.
CGRect CGDisplayBounds(CGDirectDisplayID display) {
    const auto d = standin::ws::display_with_id(display);
    return d ? d->bounds.cg() : CGRect{};
}

size_t CGDisplayPixelsWide(CGDirectDisplayID display) {
    const auto d = standin::ws::display_with_id(display);
    // Bounds are in points, so 1280 points at scale 1.5 are 1920 pixels. Rounding keeps a product
    // a hair under a whole number from losing a pixel.
    return d ? static_cast<size_t>(std::lround(d->bounds.w * d->scale)) : 0;
}

size_t CGDisplayPixelsHigh(CGDirectDisplayID display) {
    const auto d = standin::ws::display_with_id(display);
    return d ? static_cast<size_t>(std::lround(d->bounds.h * d->scale)) : 0;
}

CGImageRef CGDisplayCreateImage(CGDirectDisplayID display) {
    const auto d = standin::ws::display_with_id(display);
    if (!d) return nullptr;
    standin::ws::GrabRequest request;
    request.area = d->bounds;
    return standin::image_of(standin::ws::grab(request));
}

CGImageRef CGWindowListCreateImage(CGRect bounds, CGWindowListOption list_option, CGWindowID window,
                                   CGWindowImageOption image_option) {
    using standin::ws::Pick;
    standin::ws::GrabRequest request;
    // CGRectNull means no bounds were given, and the request then keeps its default area. The test
    // comes before the conversion because that rectangle's origin is infinite.
    if (!CGRectIsNull(bounds)) {
        request.area = standin::ws::Rect::from(bounds);
        if (request.area.empty()) return nullptr;
    }
    // Another X program's window: what the screen shows at its place.
    if (window >= standin::x11::kOtherWindows && (list_option & kCGWindowListOptionIncludingWindow) != 0 &&
        (list_option & (kCGWindowListOptionOnScreenAboveWindow | kCGWindowListOptionOnScreenBelowWindow)) == 0) {
        // screen_windows gives nothing when there is no X display to ask; the call then ends in
        // null, as it does when the number is not in the list.
        if (const auto on_x = standin::x11::screen_windows()) {
            for (const standin::x11::ScreenWindow& x : *on_x) {
                if (x.number != window) continue;
                // Given bounds are cut to the window: bounds (0, 0, 100, 100) and a frame at (60,
                // 20) of 200 x 50 leave (60, 20, 40, 50). Null bounds take the whole frame.
                request.area = CGRectIsNull(bounds) ? x.frame : request.area.intersected(x.frame);
                if (request.area.empty()) return nullptr;
                request.pick = Pick::OnScreen;
                request.best_resolution = (image_option & kCGWindowImageNominalResolution) == 0;
                return standin::grab_image(request);
            }
        }
        // Stops here so that a number from the X range is not looked up among the server's own
        // windows.
        return nullptr;
    }
    request.relative = window;
    request.include_relative = (list_option & kCGWindowListOptionIncludingWindow) != 0;
    // The order settles combined bits: above wins over below, and both win over on-screen. Whether
    // the named window itself is drawn is carried separately by include_relative.
    if ((list_option & kCGWindowListOptionOnScreenAboveWindow) != 0) {
        request.pick = Pick::Above;
    } else if ((list_option & kCGWindowListOptionOnScreenBelowWindow) != 0) {
        // kCGWindowListOptionAll is 0, so it has no bit to test and must be compared as a whole.
        request.pick = Pick::Below;
    } else if ((list_option & kCGWindowListOptionOnScreenOnly) != 0 || list_option == kCGWindowListOptionAll) {
        request.pick = Pick::OnScreen;
    } else {
        // Reached with the including bit and no on-screen, above or below bit: the picture of that
        // one window.
        request.pick = Pick::Only;
    }
    request.desktop = (list_option & kCGWindowListExcludeDesktopElements) == 0;
    request.best_resolution = (image_option & kCGWindowImageNominalResolution) == 0;
    return standin::grab_image(request);
}

CFArrayRef CGWindowListCopyWindowInfo(CGWindowListOption option, CGWindowID relative_to_window) {
    using namespace standin;
    // Frees the numbers, strings and dictionaries made on the way. The returned array comes from
    // new_array and belongs to the caller, so it outlives the pool.
    const objc::AutoreleasePool pool;
    // Read once, so that one list shows titles by one answer even if the configuration changes
    // meanwhile.
    const bool granted = current_config().screen == Grant::Granted;
    const pid_t self = getpid();
    std::vector<id> entries;
    const auto add = [&](uint32_t number, int64_t level, const ws::Rect& frame, uint32_t sharing, double alpha,
                         pid_t pid, const std::string& owner, const std::string& title, bool on_screen) {
        // The memory figure is an estimate of four bytes per square point: a 100 x 50 frame
        // reports 20000.
        std::vector<std::pair<id, id>> fields{
            {key(kCGWindowNumber), integer(number)},
            {key(kCGWindowStoreType), integer(1)},
            {key(kCGWindowLayer), integer(level)},
            {key(kCGWindowBounds), bounds_dictionary(frame)},
            {key(kCGWindowSharingState), integer(sharing)},
            {key(kCGWindowAlpha), real_number(alpha)},
            {key(kCGWindowOwnerPID), integer(pid)},
            {key(kCGWindowMemoryUsage), integer(static_cast<int64_t>(frame.w * frame.h * 4))},
            {key(kCGWindowOwnerName), autorelease(new_string(owner))},
        };
        // Other applications' window titles are private without the grant.
        if (!title.empty() && (granted || pid == self)) {
            fields.emplace_back(key(kCGWindowName), autorelease(new_string(title)));
        }
        // The key is left out for windows that are not on screen, not set to false, so readers
        // must treat its absence as no.
        if (on_screen) fields.emplace_back(key(kCGWindowIsOnscreen), reinterpret_cast<id>(const_cast<__CFBoolean*>(kCFBooleanTrue)));
        entries.push_back(dictionary(fields));
    };

    // Above and below speak of the on-screen order, so either one leaves out hidden windows as
    // well.
    const bool only_on_screen = (option & (kCGWindowListOptionOnScreenOnly | kCGWindowListOptionOnScreenAboveWindow |
                                           kCGWindowListOptionOnScreenBelowWindow)) != 0;
    const bool above = (option & kCGWindowListOptionOnScreenAboveWindow) != 0;
    const bool below = (option & kCGWindowListOptionOnScreenBelowWindow) != 0;
    const bool including = (option & kCGWindowListOptionIncludingWindow) != 0;
    // The including bit by itself asks for just the named window; next to above or below it only
    // adds that window to the rest.
    const bool only_one = including && !above && !below && !only_on_screen && option != kCGWindowListOptionAll;
    // One form for the server's windows and those of X, so that both can be reordered and filtered
    // together. It holds its own strings.
    struct Row {
        uint32_t number;
        int64_t level;
        ws::Rect frame;
        uint32_t sharing;
        double alpha;
        pid_t pid;
        std::string owner;
        std::string title;
        bool on_screen;
    };
    std::vector<Row> rows;
    for (const ws::WindowState& w : ws::windows_front_to_back()) {
        rows.push_back(Row{w.number, w.level, w.frame, w.sharing, w.alpha, w.pid, w.owner_name, w.title, w.on_screen()});
    }
    // On an X display the screen holds other programs' windows too, stacked
    // with ours as the X server stacks them; windows it does not show keep
    // their order after those.
    if (const auto on_x = x11::screen_windows()) {
        std::vector<Row> stacked;
        for (const x11::ScreenWindow& x : *on_x) {
            if (x.ours) {
                const auto it = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.number == x.number; });
                // The two lists are taken one after the other, so a window can be in one and not
                // in the other; such a window is passed over.
                if (it == rows.end()) continue;
                // The row is moved out and its empty shell erased at once, so rows ends up holding
                // just the windows X did not show.
                stacked.push_back(std::move(*it));
                rows.erase(it);
            } else {
                // Other programs' windows are given level 0, full opacity and on-screen state.
                stacked.push_back(Row{x.number, 0, x.frame, kCGWindowSharingReadOnly, 1.0, static_cast<pid_t>(x.pid),
                                      x.program, x.title, true});
            }
        }
        stacked.insert(stacked.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
        rows = std::move(stacked);
    }
    bool seen_relative = false;
    for (const Row& w : rows) {
        const bool is_relative = w.number == relative_to_window;
        // Set before the tests below, so the named window already counts as seen on its own turn.
        // With windows 5, 4, 3 from front to back and 4 named, above takes 5 and below takes 3;
        // the including bit adds 4 to either. If the named window is not listed, above takes every
        // on-screen window and below takes none.
        if (is_relative) seen_relative = true;
        bool take = true;
        if (only_one) {
            // The on-screen state is not checked here, so a hidden window can still be asked about
            // by number.
            take = is_relative;
        } else {
            if (only_on_screen && !w.on_screen) take = false;
            if (above && (seen_relative && !(is_relative && including))) take = false;
            if (below && (!seen_relative || (is_relative && !including))) take = false;
        }
        if (take) add(w.number, w.level, w.frame, w.sharing, w.alpha, w.pid, w.owner, w.title, w.on_screen);
    }
    // The desktop pictures lie behind every window, so they close the list and are left out when
    // only windows above another are wanted.
    if ((option & kCGWindowListExcludeDesktopElements) == 0 && !only_one && !above) {
        for (const ws::Display& d : ws::displays()) {
            // Display 1 gets window number 0x7FFF0001. The process id is 0, which is not ours, so
            // the title appears only with the screen grant.
            add(0x7FFF0000u + d.id, kDesktopLevel, d.bounds, kCGWindowSharingReadOnly, 1.0, 0, "Dock",
                "Desktop Picture", true);
        }
    }
    return reinterpret_cast<CFArrayRef>(new_array(entries));
}

bool CGRectMakeWithDictionaryRepresentation(CFDictionaryRef dictionary, CGRect* rect) {
    if (dictionary == nullptr || rect == nullptr) return false;
    static const SEL object_for_key = standin::sel("objectForKey:");
    static const SEL double_value = standin::sel("doubleValue");
    // The numbers are collected here first, so a dictionary that lacks one of the four keys leaves
    // *rect as it was.
    double values[4] = {0, 0, 0, 0};
    const char* names[4] = {"X", "Y", "Width", "Height"};
    const objc::AutoreleasePool pool;
    for (int i = 0; i < 4; ++i) {
        // The key is a new string each time, matched by its text and not its address, so
        // dictionaries with keys made elsewhere work too.
        const id value = objc::send<id>(dictionary, object_for_key, standin::autorelease(standin::new_string(names[i])));
        if (value == nullptr) return false;
        values[i] = objc::send<double>(value, double_value);
    }
    *rect = CGRect{{values[0], values[1]}, {values[2], values[3]}};
    return true;
}

CGError CGWarpMouseCursorPosition(CGPoint point) {
    // NaN and infinite coordinates are refused before the pointer moves.
    if (!std::isfinite(point.x) || !std::isfinite(point.y)) return kCGErrorIllegalArgument;
    standin::ws::set_pointer(point);
    return kCGErrorSuccess;
}

// Reads the configuration at each call, so a grant changed by control::configure shows on the next
// one.
bool CGPreflightScreenCaptureAccess(void) { return standin::current_config().screen == standin::Grant::Granted; }

// Shows no prompt and leaves the grant as it is: it counts the request and gives the same answer
// as the preflight call. The counter is atomic because tests may read it from another thread.
bool CGRequestScreenCaptureAccess(void) {
    standin::screen_capture_requests.fetch_add(1);
    return CGPreflightScreenCaptureAccess();
}

// Posting events has a grant of its own, separate from the one for the screen.
bool CGPreflightPostEventAccess(void) { return standin::current_config().post == standin::Grant::Granted; }

bool CGRequestPostEventAccess(void) {
    standin::post_event_requests.fetch_add(1);
    return CGPreflightPostEventAccess();
}

}  // extern "C"
