#include "mac/standin/control.hpp"

#include "mac/standin/appkit/appkit.hpp"
#include "mac/standin/foundation/foundation.hpp"
#include "mac/standin/pasteboard/dragging.hpp"
#include "mac/standin/services_config.hpp"
#include "mac/standin/x11/mirror.hpp"

#include <algorithm>

#include <unistd.h>

#include <atomic>

namespace standin::control {
namespace {

// Atomic so that windows added from several threads still get distinct ids.
std::atomic<pid_t> next_foreign_pid{90001};

ws::InputEvent pointer_event(uint32_t type, CGPoint at, uint32_t button) {
    ws::InputEvent e;
    e.type = type;
    e.location = at;
    e.button = button;
    return e;
}

id shared_app() {
    static const SEL shared = sel("sharedApplication");
    return objc::send<id>(objc_getClass("NSApplication"), shared);
}

id app_delegate() {
    static const SEL delegate = sel("delegate");
    return objc::send<id>(shared_app(), delegate);
}

}  // namespace

// Nothing is applied until the whole text has parsed, so a bad text leaves the running
// configuration as it was.
Result<void> configure(std::string_view text) {
    auto config = parse_config(text);
    if (!config) return fail(config.error());
    ws::apply_config(*config);
    apply_service_settings_from_environment();
    x11::follow_config(*config);
    return {};
}

// The window gets its handler and its first pixels before it is ordered in, so neither is missing
// once it is on screen. A pid of 0 asks for a fresh one, which makes each such window belong to a
// different process.
uint32_t add_foreign_window(const ForeignWindow& window, std::function<void(const ws::RoutedEvent&)> on_event) {
    ws::WindowState state;
    state.pid = window.pid != 0 ? window.pid : next_foreign_pid.fetch_add(1);
    state.owner_name = window.owner_name;
    state.title = window.title;
    state.frame = ws::Rect::from(window.frame);
    state.level = window.level;
    state.sharing = window.sharing;
    const uint32_t number = ws::create_window(state);
    if (on_event) ws::set_foreign_handler(number, std::move(on_event));
    // A single pixel of the window's colour stands for the whole area until set_foreign_pixels
    // supplies a real picture.
    set_foreign_pixels(number, 1, 1, {window.colour});
    ws::order_window(number, 1, 0);
    return number;
}

// Pixels must hold exactly width times height values, or the program stops. An unknown window
// number is ignored, as the window may be gone already.
void set_foreign_pixels(uint32_t number, uint32_t width, uint32_t height, std::vector<uint32_t> pixels) {
    // The cast makes the product size_t instead of 32-bit, so large sizes do not wrap. Width 0 is
    // tested separately because an empty vector would match it.
    if (pixels.size() != static_cast<size_t>(width) * height || width == 0) {
        fatal("standin::control::set_foreign_pixels: " + std::to_string(pixels.size()) + " pixels for " +
              std::to_string(width) + "x" + std::to_string(height));
    }
    const auto w = ws::window(number);
    if (!w) return;
    auto surface = std::make_shared<ws::Surface>();
    surface->width = width;
    surface->height = height;
    // Pixels per point, taken from the width alone: 400 pixels across a 200-point window give 2.
    // The fallback of 1 avoids dividing by an empty frame.
    surface->scale = w->frame.w > 0 ? width / w->frame.w : 1;
    surface->pixels = std::move(pixels);
    ws::set_surface(number, std::move(surface));
}

void remove_foreign_window(uint32_t number) { ws::destroy_window(number); }

void move_pointer(CGPoint global) { ws::post_input(pointer_event(5, global, 0), std::nullopt, false); }

// Buttons 0 and 1 have event types of their own, 1 and 2 or 3 and 4; every higher button shares 25
// and 26 and is told apart by the button field.
void click(CGPoint global, uint32_t button) {
    const uint32_t down = button == 0 ? 1 : button == 1 ? 3 : 25;
    const uint32_t up = button == 0 ? 2 : button == 1 ? 4 : 26;
    ws::post_input(pointer_event(down, global, button), std::nullopt, false);
    ws::post_input(pointer_event(up, global, button), std::nullopt, false);
}

// Posts the press and then the release with the same flags. The modifier keys themselves get no
// events.
void press_key(uint16_t key_code, uint64_t flags) {
    for (const uint32_t type : {10u, 11u}) {
        ws::InputEvent e;
        e.type = type;
        e.key_code = key_code;
        e.flags = flags;
        e.location = ws::pointer();
        ws::post_input(e, std::nullopt, false);
    }
}

// Returns false when the point has no window, the front window belongs to another process, or no
// view under the point accepts files.
bool drop_files(CGPoint global, const std::vector<std::string>& paths) {
    static const SEL hit = sel("hitTest:");
    // Another application's window in front takes the drop, not ours below.
    const auto number = ws::window_at(global, 0, std::nullopt);
    if (!number) return false;
    const auto state = ws::window(*number);
    if (!state || state->pid != getpid()) return false;
    const id window = appkit::window_with_number(*number);
    if (window == nullptr) return false;
    // Global y runs down and window y runs up from the bottom edge: with that edge at 400, a
    // global y of 150 becomes 250.
    const CGPoint in_window{global.x - state->frame.x, state->frame.bottom() - global.y};
    const id content = storage<appkit::WindowObject>(window).content_view;
    // Gives the deepest view at the point. The search then climbs through its superviews, so a
    // drop on a plain label reaches the registered view around it.
    id view = content == nullptr ? nullptr : objc::send<id>(content, hit, in_window);
    // Both names a view may register files under: the file URL type and
    // the older list of file names.
    const auto takes_files = [](id v) {
        const auto types = appkit::dragged_types_of(v);
        return std::ranges::any_of(types, [](const std::string& t) {
            return t == "public.file-url" || t == "NSFilenamesPboardType";
        });
    };
    while (view != nullptr && !takes_files(view)) view = storage<appkit::ViewObject>(view).superview;
    if (view == nullptr) return false;
    return pasteboard::drop_files_on(view, paths, in_window);
}

bool pick_menu_item(std::string_view path) {
    static const SEL main_menu = sel("mainMenu");
    return appkit::pick_item(appkit::menu_item_at_path(objc::send<id>(shared_app(), main_menu), path));
}

bool pick_dock_menu_item(std::string_view title) {
    const id delegate = app_delegate();
    static const SEL dock_menu = sel("applicationDockMenu:");
    // The delegate method is optional, and sending a message the class does not implement would
    // fail.
    if (delegate == nullptr || !class_respondsToSelector(delegate->isa, dock_menu)) return false;
    // Keeps an autoreleased menu alive until the item has been picked.
    const objc::AutoreleasePool pool;
    return appkit::pick_item(appkit::menu_item_at_path(objc::send<id>(delegate, dock_menu, shared_app()), title));
}

// Activates the application first, even without a delegate, then tells the delegate whether a
// window is visible. The delegate's answer is not used.
void click_dock_icon() {
    const id delegate = app_delegate();
    static const SEL reopen = sel("applicationShouldHandleReopen:hasVisibleWindows:");
    static const SEL activate = sel("activateIgnoringOtherApps:");
    objc::send<void>(shared_app(), activate, YES);
    if (delegate == nullptr || !class_respondsToSelector(delegate->isa, reopen)) return;
    bool visible = false;
    static const SEL is_visible = sel("isVisible");
    for (const id w : appkit::all_windows()) visible = visible || objc::send<BOOL>(w, is_visible) != NO;
    objc::send<BOOL>(delegate, reopen, shared_app(), static_cast<BOOL>(visible ? YES : NO));
}

// Light is written as a null object, not as a "Light" string, in keeping with macOS, where the key
// is absent in light mode. The default is set before the notification goes out because observers
// read it on receipt.
void set_dark(bool dark) {
    const objc::AutoreleasePool pool;
    static const SEL standard = sel("standardUserDefaults");
    static const SEL set_object = sel("setObject:forKey:");
    const id defaults = objc::send<id>(objc_getClass("NSUserDefaults"), standard);
    objc::send<void>(defaults, set_object, dark ? autorelease(new_string("Dark")) : nullptr,
                     autorelease(new_string("AppleInterfaceStyle")));
    post_distributed_notification("AppleInterfaceThemeChangedNotification", nullptr);
}

void script_open_panel(std::optional<std::string> path) { appkit::script_open_panel(std::move(path)); }
std::string cursor_name() { return appkit::cursor_name(); }
bool cursor_hidden() { return appkit::cursor_hidden(); }
void set_private_cursors(bool present) { appkit::set_private_cursors(present); }
std::vector<std::string> revealed_files() { return appkit::revealed_files(); }

}  // namespace standin::control
