/*
 * Takes still pictures through CoreGraphics and builds the frozen frame that opens a capture. The
 * grabbing calls are looked up by name at run time, and each CGImage is turned into an Image and
 * then released. freeze ties the parts together: it hides the own windows, grabs the display,
 * draws the pointer, lists the windows and hands it all to app_shots. It borrows the shell state
 * twice, so it must not be called from inside with_app. CoreGraphics measures from the top-left
 * corner of the first screen while ScreenInfo frames measure from the bottom-left, so heights are
 * flipped on the way.
 */
#include "mac/shell/screen_grab.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "core/app/app_shots.hpp"
#include "mac/bridge/bridge.hpp"
#include "mac/bridge/shell_log.hpp"
#include "mac/platform/cgevent.hpp"
#include "mac/platform/dl.hpp"
#include "mac/platform/windowserver.hpp"
#include "mac/shell/grab_math.hpp"
#include "mac/shell/own_windows.hpp"
#include "mac/shell/shell_state.hpp"
#include "mac/shell/windows.hpp"
#include "mac/video/cgimage_image.hpp"

namespace screen_grab {
namespace {

// Gives -1 when the key is absent or the number does not fit, so a caller cannot tell a failed
// read from a stored -1.
int64_t read_i64(CFDictionaryRef entry, CFStringRef key) {
    const auto number = static_cast<CFNumberRef>(CFDictionaryGetValue(entry, key));
    int64_t value = -1;
    if (number == nullptr || !CFNumberGetValue(number, kCFNumberSInt64Type, &value)) return -1;
    return value;
}

std::vector<ListedWindow> list_windows() {
    std::vector<ListedWindow> out;
    const CFArrayRef list = CGWindowListCopyWindowInfo(
        kCGWindowListOptionOnScreenOnly | kCGWindowListExcludeDesktopElements, kCGNullWindowID);
    // A failed listing looks the same as a screen with no windows: the caller gets an empty list.
    if (list == nullptr) return out;
    const CFIndex count = CFArrayGetCount(list);
    for (CFIndex i = 0; i < count; ++i) {
        const auto entry = static_cast<CFDictionaryRef>(const_cast<void*>(CFArrayGetValueAtIndex(list, i)));
        ListedWindow w;
        w.layer = read_i64(entry, kCGWindowLayer);
        w.owner_pid = read_i64(entry, kCGWindowOwnerPID);
        const auto bounds_dict = static_cast<CFDictionaryRef>(const_cast<void*>(CFDictionaryGetValue(entry, kCGWindowBounds)));
        CGRect bounds{};
        // A window without readable bounds stays in the list with the default frame instead of
        // being dropped.
        if (bounds_dict != nullptr && CGRectMakeWithDictionaryRepresentation(bounds_dict, &bounds)) {
            w.bounds = shell::Frame{bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height};
        }
        w.owner_name = objc::string_from_nsstring(
            reinterpret_cast<id>(const_cast<void*>(CFDictionaryGetValue(entry, kCGWindowOwnerName))));
        out.push_back(std::move(w));
    }
    // The entries and their values belong to the array, so everything needed from them has to be
    // read before this release.
    CFRelease(list);
    return out;
}

// The height used to flip between bottom-left and top-left coordinates; 0 when no screen is
// listed.
double first_screen_height() {
    const auto screens = shell::list_screens();
    return screens.empty() ? 0.0 : screens.front().frame.h;
}

}  // namespace

Result<Image> grab_display(uint32_t display_id) {
    // Looked up by name so that the program still starts on a system where the function is gone;
    // the caller then gets an error text instead.
    const auto create = reinterpret_cast<CGDisplayCreateImageFn>(platform::dl_sym(nullptr, "CGDisplayCreateImage"));
    if (create == nullptr) {
        return std::unexpected(
            std::string("not yet: CGDisplayCreateImage is gone on this macOS and the ScreenCaptureKit path is not written"));
    }
    const CGImageRef image = create(display_id);
    auto picture = cgimage_to_image(image, true);
    // The picture was created for this function, so it is released here whether or not the
    // conversion worked.
    if (image != nullptr) CGImageRelease(image);
    if (!picture) return std::unexpected(std::string("CGDisplayCreateImage returned no image"));
    return std::move(*picture);
}

Result<Image> grab_window(uint32_t window_number) {
    const auto create =
        reinterpret_cast<CGWindowListCreateImageFn>(platform::dl_sym(nullptr, "CGWindowListCreateImage"));
    if (create == nullptr) return std::unexpected(std::string("not yet: CGWindowListCreateImage is gone on this macOS"));
    // CGRectNull asks for the window's own bounds. Ignoring the framing leaves the shadow out, and
    // best resolution gives pixels rather than points.
    const CGImageRef image = create(CGRectNull, kCGWindowListOptionIncludingWindow, window_number,
                                    kCGWindowImageBoundsIgnoreFraming | kCGWindowImageBestResolution);
    auto picture = cgimage_to_image(image, true);
    if (image != nullptr) CGImageRelease(image);
    if (!picture) return std::unexpected(fmt::format("CGWindowListCreateImage gave nothing for window {}", window_number));
    return std::move(*picture);
}

bool grab_rect_into(const shell::Frame& rect, Image& into) {
    const auto create =
        reinterpret_cast<CGWindowListCreateImageFn>(platform::dl_sym(nullptr, "CGWindowListCreateImage"));
    if (create == nullptr) return false;
    // The rectangle is in points but the result is in pixels: 100 by 50 points on a display of
    // scale 2 gives 200 by 100.
    const CGImageRef image = create(CGRect{{rect.x, rect.y}, {rect.w, rect.h}}, kCGWindowListOptionOnScreenOnly,
                                    kCGNullWindowID, kCGWindowImageBestResolution);
    const bool drawn = cgimage_into_image(image, true, into);
    if (image != nullptr) CGImageRelease(image);
    return drawn;
}

std::optional<Image> grab_rect(const shell::Frame& rect) {
    Image picture;
    if (!grab_rect_into(rect, picture)) return std::nullopt;
    return picture;
}

void draw_pointer(Image& picture, const shell::Frame& shown) {
    // An event made without a source carries the current pointer position in global top-left
    // points, the same space as `shown`. Without an event the picture stays as it was.
    const CGEventRef event = CGEventCreate(nullptr);
    if (event == nullptr) return;
    const CGPoint p = CGEventGetLocation(event);
    CFRelease(event);
    draw_pointer_at(picture, shown, p.x, p.y);
}

Result<bool> freeze(uint8_t kind) {
    shell::own::hide_own_windows();
    const shell::ScreenInfo screen = shell::screen_under_mouse();
    auto grabbed = grab_display(screen.display_id);
    // Only this failure path brings the own windows back here; after a success they stay hidden
    // while the overlay is open.
    if (!grabbed) {
        shell::own::show_own_windows();
        return std::unexpected(grabbed.error());
    }
    Image picture = std::move(*grabbed);
    bool draw_cursor = false;
    // The setting is copied out so that the borrow ends before the drawing starts.
    shell::with_app([&](App& app, shell::MacPlatform&) { draw_cursor = app.cursor; });
    if (draw_cursor) {
        const double h = first_screen_height();
        // Flips the frame to a top-left origin. With a first screen 900 high, a display at y 900
        // and 1080 high gets 900 - 900 - 1080 = -1080, which is directly above the first.
        draw_pointer(picture, shell::Frame{screen.frame.x, h - screen.frame.y - screen.frame.h, screen.frame.w,
                                           screen.frame.h});
    }
    // A missing permission is no error: the system is asked for it, the overlay still opens on
    // what was grabbed, and the result is false.
    const bool granted = CGPreflightScreenCaptureAccess();
    if (!granted) {
        shell_log::write_line("capture: Screen Recording not granted, the frozen frame shows the desktop only");
        CGRequestScreenCaptureAccess();
    }
    const std::vector<ListedWindow> listed = list_windows();
    std::vector<ScreenWindow> windows = frozen_windows(listed, getpid(), screen, first_screen_height());
    shell::with_app([&](App& app, shell::MacPlatform& platform) {
        // Remembered with the frozen frame because an area picked on it is in this display's
        // pixels; to_core later copies it to last_area_screen.
        platform.cached_screen = screen;
        app_shots::begin_capture(app, platform, static_cast<CaptureKind>(kind), std::move(picture), std::move(windows));
    });
    return granted;
}

}  // namespace screen_grab
