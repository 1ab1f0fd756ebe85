/*
 * Keeps five windows in a table indexed by slot and drives AppKit for them through Objective-C
 * messages. create_window fills a slot once; show_window, set_window_state and fit_recording_bar
 * then move or resize what it holds, and posted events or the platform's redraw flags pass the
 * change on. Drawing runs the other way: draw_frame maps a view back to its slot and paints that
 * slot's pixel buffer. The table is thread-local, so calls that look up a slot must come from the
 * thread that created the windows.
 */
#include "mac/shell/windows.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "mac/bridge/bridge.hpp"
#include "mac/bridge/short_names.hpp"
#include "mac/platform/appkit.hpp"
#include "mac/platform/coregraphics.hpp"
#include "mac/platform/objc.hpp"
#include "mac/platform/windowserver.hpp"
#include "mac/shell/event_queue.hpp"
#include "mac/shell/mac_platform.hpp"
#include "mac/shell/own_windows.hpp"
#include "mac/shell/shell_state.hpp"

namespace shell {
namespace {

// A slot's window and view stay nil until create_window has built both. The reference from alloc
// is held by the table and not given up here. kept is the frame to return to and has meaning only
// while maximised is true.
struct WindowTable {
    std::array<id, 5> windows{};
    std::array<id, 5> views{};
    std::array<bool, 5> maximised{};
    std::array<Frame, 5> kept{};
};

// Each thread gets its own table, so a lookup from another thread finds empty slots instead of the
// real windows.
WindowTable& table() {
    thread_local WindowTable t;
    return t;
}

using objc::short_names::cls;
using objc::short_names::msg;
using objc::short_names::sel;

// Both directions copy the numbers with no flip, so a Frame has AppKit's bottom-left origin with y
// up.
CGRect to_cg(const Frame& f) { return CGRect{{f.x, f.y}, {f.w, f.h}}; }
Frame from_cg(const CGRect& r) { return Frame{r.origin.x, r.origin.y, r.size.width, r.size.height}; }

// Style mask, level and shadow of each slot.
constexpr NSWindowStyleMask kTitled = NSWindowStyleMaskTitled | NSWindowStyleMaskClosable |
                                      NSWindowStyleMaskMiniaturizable | NSWindowStyleMaskResizable |
                                      NSWindowStyleMaskFullSizeContentView;

// The size is read back from the view, so the event carries what AppKit really gave, in pixels,
// and not what was asked for.
void post_resize(uint8_t slot) {
    const ViewSize size = view_size_px(slot);
    post_event(Event::resize(slot, size.width, size.height, size.scale));
}

}  // namespace

// A slot past 4 yields nil just as an uncreated one does, so one nil test covers both cases.
id window_of(uint8_t slot) { return slot < 5 ? table().windows[slot] : nil; }
id view_of(uint8_t slot) { return slot < 5 ? table().views[slot] : nil; }

// The nil test matters: empty slots hold nil, so without it a nil view would match the first of
// them.
std::optional<uint8_t> slot_of_view(id view) {
    if (view == nil) return std::nullopt;
    for (uint8_t i = 0; i < 5; ++i) {
        if (table().views[i] == view) return i;
    }
    return std::nullopt;
}

std::optional<uint8_t> slot_of_window(id window) {
    if (window == nil) return std::nullopt;
    for (uint8_t i = 0; i < 5; ++i) {
        if (table().windows[i] == window) return i;
    }
    return std::nullopt;
}

// Slots 1 and 2 are titled, resizable windows at the normal level; the others are borderless and
// float, slot 0 at the screen saver level. Nothing is shown yet, and 640 by 400 at the origin is
// just a starting frame until show_window places the window.
void create_window(uint8_t slot) {
    if (slot >= 5 || table().windows[slot] != nil) return;
    const objc::AutoreleasePool pool;
    const NSWindowStyleMask style = (slot == 1 || slot == 2) ? kTitled : NSWindowStyleMaskBorderless;
    NSInteger level = NSFloatingWindowLevel;
    if (slot == 0) level = NSScreenSaverWindowLevel;
    if (slot == 1 || slot == 2) level = NSNormalWindowLevel;
    const CGRect rect{{0, 0}, {640, 400}};
    const id window = objc::send<id>(msg(cls("VorlantaWindow"), "alloc"), sel("initWithContentRect:styleMask:backing:defer:"),
                                     rect, style, NSBackingStoreBuffered, NO);
    const id view = objc::send<id>(msg(cls("VorlantaView"), "alloc"), sel("initWithFrame:"), rect);
    if (window == nil || view == nil) return;
    // With this on, closing the window would drop the reference the table relies on and leave a
    // dangling pointer in the slot.
    objc::send<void>(window, sel("setReleasedWhenClosed:"), NO);
    objc::send<void>(window, sel("setContentView:"), view);
    // The delegate is read from the application, so it has to be set there before the first window
    // is created.
    objc::send<void>(window, sel("setDelegate:"), msg(objc::shared_app(), "delegate"));
    objc::send<void>(window, sel("setAcceptsMouseMovedEvents:"), YES);
    objc::send<void>(window, sel("setLevel:"), level);
    objc::send<void>(window, sel("setHasShadow:"), slot == 0 ? NO : YES);
    if (slot == 1 || slot == 2) {
        // Together with the full-size content style in kTitled, this lets the view draw up under
        // the title bar.
        objc::send<void>(window, sel("setTitlebarAppearsTransparent:"), YES);
        objc::send<void>(window, sel("setTitleVisibility:"), NSWindowTitleHidden);
        if (slot == 1) {
            const id type = objc::nsstring_from_str("public.file-url");
            // Slot 1 alone accepts dragged file URLs; the span covers the single local id, so the
            // array holds one type.
            objc::send<void>(view, sel("registerForDraggedTypes:"), objc::nsarray_from(std::span<const id>(&type, 1)));
        }
    }
    // Done at creation, so slots 0 and 3 are already left out of captures when they first appear.
    if (slot == 0 || slot == 3) set_excluded_from_capture(window);
    if (slot == 0) objc::send<void>(window, sel("setCollectionBehavior:"), NSUInteger{257});
    // The window is passed in because the table is not filled yet and window_of would still give
    // nil.
    set_min_size(slot, window);
    // Stored last, once both objects exist and are set up, so a failed allocation leaves the slot
    // empty and a later call can try again.
    table().windows[slot] = window;
    table().views[slot] = view;
}

void set_min_size(uint8_t slot, id window) {
    if (slot == 1 || slot == 2) objc::send<void>(window, sel("setContentMinSize:"), CGSize{640, 440});
}

void set_excluded_from_capture(id window) {
    objc::send<void>(window, sel("setSharingType:"), NSUInteger{NSWindowSharingNone});
}

// Hiding orders the window out and returns. Showing decides whether the present frame may stay,
// places the window if not, brings it forward, then reports its size and asks for a redraw. Call
// create_window for the slot first.
void show_window(MacPlatform& platform, uint8_t slot, bool shown) {
    own::forget_hidden(slot);
    const id window = window_of(slot);
    if (!shown) {
        // Only a flag is set; the own windows are not brought back within this call.
        if (slot == 0) platform.restore_own_windows = true;
        objc::send<void>(window, sel("orderOut:"), nil);
        return;
    }
    const Frame current = from_cg(objc::send<CGRect>(window, sel("frame")));
    // Frame and visibility are read before anything moves, since keeps_frame judges the state the
    // window was in when the call came.
    const bool visible = is_window_visible(slot);
    const ScreenInfo screen = screen_under_mouse();
    const bool placed = slot < 5 && platform.placed[slot];
    if (!keeps_frame(slot, visible, placed, current, screen.frame)) {
        std::optional<Frame> frozen;
        // place_window gets the live screen under the mouse and also the cached screen's frame, if
        // there is one; the two differ once the pointer has moved to another display.
        if (platform.cached_screen) frozen = platform.cached_screen->frame;
        const Frame target = place_window(slot, screen, frozen, platform.bar_size, platform.countdown_square);
        objc::send<void>(window, sel("setFrame:display:"), to_cg(target), NO);
        if (slot < 5) platform.placed[slot] = true;
    }
    // The recording bar comes forward without activating the application, so whichever application
    // is in front keeps the keyboard. The countdown square in the same slot, like the windows of
    // the other slots, activates the application and takes key status.
    if (slot == 3 && !platform.countdown_square) {
        objc::send<void>(window, sel("orderFrontRegardless"));
    } else {
        if (objc::send<BOOL>(window, sel("isMiniaturized"))) objc::send<void>(window, sel("deminiaturize:"), nil);
        objc::send<void>(objc::shared_app(), sel("activateIgnoringOtherApps:"), YES);
        objc::send<void>(window, sel("makeKeyAndOrderFront:"), nil);
    }
    // Posted even when the frame was kept, because the scale may have changed with the screen.
    post_resize(slot);
    // Slot 4 gets the resize event but no redraw flag.
    if (slot < 4) platform.redraw[slot] = true;
}

// The wanted size is recorded even while the bar is hidden or slot 3 shows the countdown square,
// so the next placement uses it. A visible bar is resized where it stands.
void fit_recording_bar(MacPlatform& platform, bool notice) {
    const std::array<uint32_t, 2> size{410, notice ? 100u : 64u};
    if (platform.bar_size == size) return;
    platform.bar_size = size;
    if (platform.countdown_square || !is_window_visible(3)) return;
    const id window = window_of(3);
    Frame frame = from_cg(objc::send<CGRect>(window, sel("frame")));
    // Both floors, 200 here and 40 for the height, lie below the present sizes, so 410 by 64 or
    // 100 passes unchanged.
    const double w = std::max<double>(size[0], 200);
    // Half of the width change goes to each side: a bar 500 wide at x 100 moves to x 145 when
    // narrowed to 410, and its centre stays at 350. y is untouched, so the height changes at the
    // top.
    frame.x += (frame.w - w) / 2;
    frame.w = w;
    frame.h = std::max<double>(size[1], 40);
    objc::send<void>(window, sel("setFrame:display:"), to_cg(frame), YES);
    platform.redraw[3] = true;
}

// Maximising sets the frame directly instead of using AppKit's zoom, so the flag covers just the
// changes made here. A window_state event is posted only when the flag flips.
void set_window_state(uint8_t slot, uint32_t action) {
    if (slot >= 5) return;
    const id window = window_of(slot);
    if (action == 0) {
        objc::send<void>(window, sel("miniaturize:"), nil);
        return;
    }
    // Closing is only requested; the window itself is left as it is.
    if (action != 1 && action != 2) {
        post_event(Event::close_request(slot));
        return;
    }
    const bool want = action == 1;
    // This comes before the comparison below, so asking for the state the window already has still
    // brings it back from the Dock.
    if (objc::send<BOOL>(window, sel("isMiniaturized"))) objc::send<void>(window, sel("deminiaturize:"), nil);
    // Without this return a second maximise would store the maximised frame in kept, and restoring
    // would lose the original one.
    if (table().maximised[slot] == want) return;
    Frame target;
    if (want) {
        table().kept[slot] = from_cg(objc::send<CGRect>(window, sel("frame")));
        // The visible frame leaves out the menu bar and the Dock.
        target = window_screen_visible_frame(window);
    } else {
        target = table().kept[slot];
    }
    objc::send<void>(window, sel("setFrame:display:"), to_cg(target), YES);
    table().maximised[slot] = want;
    post_event(Event::window_state(slot, want));
}

bool is_window_maximised(uint8_t slot) { return slot < 5 && table().maximised[slot]; }

// A slot without a view gives 0 by 0 at scale 1, and a view outside a window counts as scale 1.
// The final call goes to the geometry overload that takes width, height and scale, not back to
// this function.
ViewSize view_size_px(uint8_t slot) {
    const id view = view_of(slot);
    if (view == nil) return ViewSize{0, 0, 1.0f};
    const id window = msg(view, "window");
    const double scale = window == nil ? 1.0 : objc::send<double>(window, sel("backingScaleFactor"));
    const CGRect bounds = objc::send<CGRect>(view, sel("bounds"));
    return shell::view_size_px(bounds.size.width, bounds.size.height, scale);
}

// False for a slot with no window, so fit_recording_bar may run before the bar exists.
bool is_window_visible(uint8_t slot) {
    const id window = window_of(slot);
    return window != nil && objc::send<BOOL>(window, sel("isVisible"));
}

int64_t window_number(uint8_t slot) {
    const id window = window_of(slot);
    return window == nil ? 0 : objc::send<NSInteger>(window, sel("windowNumber"));
}

// The screens are read afresh on each call, so a display added or moved since the last one is
// seen.
std::vector<ScreenInfo> list_screens() {
    const objc::AutoreleasePool pool;
    std::vector<ScreenInfo> out;
    const id screens = msg(cls("NSScreen"), "screens");
    const NSUInteger count = objc::send<NSUInteger>(screens, sel("count"));
    for (NSUInteger i = 0; i < count; ++i) {
        const id screen = objc::send<id>(screens, sel("objectAtIndex:"), i);
        ScreenInfo info;
        info.frame = from_cg(objc::send<CGRect>(screen, sel("frame")));
        info.visible = from_cg(objc::send<CGRect>(screen, sel("visibleFrame")));
        // Anything below 1, zero included, is raised to 1, so callers can multiply or divide by
        // the scale.
        info.scale = std::max(1.0, objc::send<double>(screen, sel("backingScaleFactor")));
        // AppKit keeps the CoreGraphics display number under this key; a screen without it is
        // taken for the main display.
        const id number = objc::send<id>(msg(screen, "deviceDescription"), sel("objectForKey:"),
                                         objc::nsstring_from_str("NSScreenNumber"));
        info.display_id = number == nil ? CGMainDisplayID() : objc::send<unsigned int>(number, sel("unsignedIntValue"));
        out.push_back(info);
    }
    return out;
}

CGPoint mouse_location() { return objc::send<CGPoint>(cls("NSEvent"), sel("mouseLocation")); }

// Callers get a value in every case: a pointer inside no frame falls back to the first screen, and
// with no screens at all the frames are empty, the scale 1 and the id the main display's.
ScreenInfo screen_under_mouse() {
    const std::vector<ScreenInfo> screens = list_screens();
    if (screens.empty()) return ScreenInfo{{}, {}, 1.0, CGMainDisplayID()};
    const CGPoint p = mouse_location();
    for (const ScreenInfo& s : screens) {
        if (frame_contains(s.frame, p.x, p.y)) return s;
    }
    return screens.front();
}

// A window that is on no display has a nil screen; the first screen's visible frame then serves,
// or an empty one if there is none.
Frame window_screen_visible_frame(id window) {
    const id screen = msg(window, "screen");
    if (screen != nil) return from_cg(objc::send<CGRect>(screen, sel("visibleFrame")));
    const std::vector<ScreenInfo> screens = list_screens();
    return screens.empty() ? Frame{} : screens.front().visible;
}

void open_url(std::string_view url) {
    const objc::AutoreleasePool pool;
    const id nsurl = objc::send<id>(cls("NSURL"), sel("URLWithString:"), objc::nsstring_from_str(url));
    objc::send<BOOL>(msg(cls("NSWorkspace"), "sharedWorkspace"), sel("openURL:"), nsurl);
}

namespace {

// The menu comes from alloc and is owned by the caller; the callers here balance that with
// autorelease.
id menu_named(std::string_view title) {
    return objc::send<id>(msg(cls("NSMenu"), "alloc"), sel("initWithTitle:"), objc::nsstring_from_str(title));
}

// An empty action gives a null selector, as submenu titles need, and an empty key leaves the
// modifier mask alone. With a nil target AppKit searches the responder chain, which is how
// performClose: reaches the key window and terminate: the application.
id add_item(id menu, std::string_view title, std::string_view action, std::string_view key, NSUInteger mask,
            id target) {
    const id item = objc::send<id>(menu, sel("addItemWithTitle:action:keyEquivalent:"), objc::nsstring_from_str(title),
                                   action.empty() ? static_cast<SEL>(nullptr) : sel(action), objc::nsstring_from_str(key));
    if (!key.empty()) objc::send<void>(item, sel("setKeyEquivalentModifierMask:"), mask);
    if (target != nil) objc::send<void>(item, sel("setTarget:"), target);
    return item;
}

void add_separator(id menu) { objc::send<void>(menu, sel("addItem:"), msg(cls("NSMenuItem"), "separatorItem")); }

id add_submenu(id parent, std::string_view title) {
    const id sub = msg(menu_named(title), "autorelease");
    const id item = add_item(parent, title, "", "", 0, nil);
    objc::send<void>(parent, sel("setSubmenu:forItem:"), sub, item);
    return sub;
}

constexpr NSUInteger kCommand = NSEventModifierFlagCommand;

}  // namespace

void build_main_menu(id delegate) {
    const objc::AutoreleasePool pool;
    const id app = objc::shared_app();
    const id main = msg(menu_named(""), "autorelease");
    const id app_menu = add_submenu(main, "Vorlanta");
    add_item(app_menu, "About Vorlanta", "orderFrontStandardAboutPanel:", "", 0, nil);
    add_separator(app_menu);
    const id settings = add_item(app_menu, "Settings", "menuPick:", ",", kCommand, delegate);
    // menuPick: can tell items apart by tag. Settings has tag 2 here and in the Dock menu, where 2
    // is its position, so keep the two in step.
    objc::send<void>(settings, sel("setTag:"), NSInteger{2});
    add_separator(app_menu);
    add_item(app_menu, "Hide Vorlanta", "hide:", "h", kCommand, nil);
    add_item(app_menu, "Hide Others", "hideOtherApplications:", "h", kCommand | NSEventModifierFlagOption, nil);
    add_item(app_menu, "Show All", "unhideAllApplications:", "", 0, nil);
    add_separator(app_menu);
    add_item(app_menu, "Quit Vorlanta", "terminate:", "q", kCommand, nil);
    const id window_menu = add_submenu(main, "Window");
    add_item(window_menu, "Minimize", "performMiniaturize:", "m", kCommand, nil);
    add_item(window_menu, "Zoom", "performZoom:", "", 0, nil);
    add_separator(window_menu);
    add_item(window_menu, "Close", "performClose:", "w", kCommand, nil);
    // main is autoreleased, so the application has to take hold of it before the pool ends with
    // this function.
    objc::send<void>(app, sel("setMainMenu:"), main);
    objc::send<void>(app, sel("setWindowsMenu:"), window_menu);
    // Comes last because it sends the delegate its launch notifications, and the menus are in
    // place by then.
    objc::send<void>(app, sel("finishLaunching"));
}

// There is no pool here on purpose of ownership: the result is autoreleased, and a pool in this
// function would free it before the caller got it.
id make_dock_menu(id delegate) {
    const id menu = msg(menu_named(""), "autorelease");
    static constexpr std::string_view kTitles[6] = {"Capture", "Library", "Settings", "Keys", "Timer", "Sign in"};
    // Tags 0 to 5 are the positions in kTitles, so reordering the titles changes what menuPick:
    // receives.
    for (NSInteger i = 0; i < 6; ++i) {
        const id item = add_item(menu, kTitles[i], "menuPick:", "", 0, delegate);
        objc::send<void>(item, sel("setTag:"), i);
    }
    if (state_available()) {
        with_app([&](App& app, MacPlatform&) {
            for (size_t i = 0; i < app.presets.size(); ++i) {
                const id item = add_item(menu, app.presets[i].name, "menuPick:", "", 0, delegate);
                // Preset tags start at 100, clear of the fixed 0 to 5; the third preset gets 102.
                objc::send<void>(item, sel("setTag:"), static_cast<NSInteger>(100 + i));
            }
        });
    }
    return menu;
}

// Has to run while the view is being drawn, since it paints into the current graphics context. A
// view of no slot, an empty buffer or a missing context means nothing is painted.
void draw_frame(id view) {
    const std::optional<uint8_t> slot = slot_of_view(view);
    if (!slot) return;
    std::array<FrameSlot, 5>* frames = frame_slots();
    if (frames == nullptr) return;
    const FrameSlot& frame = (*frames)[*slot];
    if (frame.width == 0 || frame.height == 0) return;
    const id graphics = msg(cls("NSGraphicsContext"), "currentContext");
    const auto context = static_cast<CGContextRef>(objc::send<void*>(graphics, sel("CGContext")));
    if (context == nullptr) return;

    // The pixels are labelled with the colour space of the window's screen, so showing them there
    // needs no colour conversion; sRGB is used when the screen offers none.
    CGColorSpaceRef space = nullptr;
    const id screen = msg(msg(view, "window"), "screen");
    const id colour_space = msg(screen, "colorSpace");
    if (colour_space != nil) {
        auto cg_space = static_cast<CGColorSpaceRef>(objc::send<void*>(colour_space, sel("CGColorSpace")));
        // The space from NSColorSpace is borrowed while the sRGB one below is created, so
        // retaining it lets the one release at the end fit both.
        if (cg_space != nullptr) space = CGColorSpaceRetain(cg_space);
    }
    if (space == nullptr) space = CGColorSpaceCreateWithName(kCGColorSpaceSRGB);

    // CFDataCreate copies the pixels, so the image does not depend on the frame buffer afterwards.
    const CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const uint8_t*>(frame.pixels.data()),
                                        static_cast<CFIndex>(frame.pixels.size() * sizeof(uint32_t)));
    const CGDataProviderRef provider = CGDataProviderCreateWithCFData(data);
    // Each pixel is a little-endian 32-bit word, 0xXXRRGGBB, whose top byte is ignored. Rows are
    // packed: a frame 640 pixels wide has 2560 bytes per row.
    const CGImageRef image =
        CGImageCreate(frame.width, frame.height, 8, 32, size_t{frame.width} * 4, space,
                      kCGBitmapByteOrder32Little | kCGImageAlphaNoneSkipFirst, provider, nullptr, false,
                      kCGRenderingIntentDefault);
    if (image != nullptr) {
        // Without interpolation the pixels keep hard edges when the buffer and the view differ in
        // size, as they can just after a resize.
        CGContextSetInterpolationQuality(context, kCGInterpolationNone);
        CGContextDrawImage(context, objc::send<CGRect>(view, sel("bounds")), image);
        CGImageRelease(image);
    }
    CGDataProviderRelease(provider);
    // CFRelease must not be given null, unlike the CoreGraphics release calls around it.
    if (data != nullptr) CFRelease(data);
    CGColorSpaceRelease(space);
}

}  // namespace shell
