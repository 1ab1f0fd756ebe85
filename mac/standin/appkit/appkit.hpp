// The stand-in AppKit's insides, shared by its files: the storage of
// responders, views, windows and events, and the application's event queue.
// Windows and views are used on the main thread only; the event queue takes
// events from any thread.
#pragma once

#include "mac/platform/appkit.hpp"
#include "mac/standin/coregraphics/server.hpp"
#include "mac/standin/foundation/foundation.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

namespace standin::appkit {

struct ResponderObject : Object {
    id next_responder = nullptr;  // not retained
};

struct ViewObject : ResponderObject {
    CGRect frame{};   // in the superview (or window content) coordinates
    CGRect bounds{};  // its own coordinates
    id superview = nullptr;       // not retained
    id window = nullptr;          // not retained
    std::vector<id> subviews;     // retained
    bool needs_display = true;
    std::vector<std::string> dragged_types;
    ~ViewObject();
};

struct WindowObject : ResponderObject {
    uint32_t number = 0;
    CGRect frame{};  // AppKit global points: bottom-left origin
    NSUInteger style = 0;
    id content_view = nullptr;   // retained
    id delegate = nullptr;       // not retained
    id first_responder = nullptr;  // not retained; null: the window itself
    id background = nullptr;     // NSColor, retained; null: the window colour
    bool released_when_closed = true;
    bool ordered_in = false;
    bool miniaturized = false;
    bool opaque = true;
    bool has_shadow = true;
    bool accepts_mouse_moved = false;
    bool ignores_mouse = false;
    bool excluded_from_windows_menu = false;
    bool titlebar_transparent = false;
    bool key_view_chosen = false;
    NSInteger level = 0;
    NSInteger animation_behavior = 0;
    NSInteger title_visibility = 0;
    NSUInteger sharing = 1;
    NSUInteger collection = 0;
    double alpha = 1;
    CGSize content_min_size{};
    CGSize min_size{};
    std::string title;
    double scale = 1;
    // What the views draw into: points x scale pixels, premultiplied
    // 0xAARRGGBB, published to the window server after each display.
    std::vector<uint32_t> backing;
    uint32_t backing_width = 0;
    uint32_t backing_height = 0;
    bool needs_display = true;
    // The view that took the press whose drags and release follow.
    id press_view = nullptr;
    // A drag of the whole window (performWindowDragWithEvent:).
    bool moving = false;
    CGPoint move_pointer_start{};
    CGPoint move_origin_start{};
    ~WindowObject();
};

struct EventObject : Object {
    NSEventType type = 0;
    ws::InputEvent input;
    NSInteger window_number = 0;
    CGPoint location{};  // in the window, or global AppKit points without one
    id characters = nullptr;                   // retained, key events
    id characters_ignoring_modifiers = nullptr;  // retained
    NSInteger event_number = 0;
    ~EventObject();
};

// The window with that number among the application's, or nil.
id window_with_number(NSInteger number);
// The application's windows in the order they were made.
std::vector<id> all_windows();
void register_window(id window);
void unregister_window(id window);

// The key window (nil when none) and the change of it.
id key_window();
void make_key(id window);

// Displays every window whose views need it (the display cycle).
void display_needed_windows();
// Draws the window's views into its backing store now and publishes it.
void display_window(id window);
// Re-reads the window's frame, level, alpha and other properties into its
// window-server record.
void sync_window(id window);

// Events. A new event (count 1) from an input event routed to a window.
id new_event(const ws::RoutedEvent& routed);
// Queues an event (retained by the queue). Any thread.
void enqueue_event(id event, bool at_start);

// The first responder chain: sends sel with the event to the responder
// and up its chain, stopping at the first that implements it.
bool send_up_chain(id responder, SEL sel, id argument);

// AppKit's global coordinates (bottom-left origin) and the window server's
// (top-left): the flip is about the first display's height.
ws::Rect to_global(CGRect appkit);
CGRect from_global(const ws::Rect& global);

// Views: drawing a view and its subviews into a backing store of width x
// height pixels whose content area ends at pixel row `content_bottom`; whether
// any view of a tree needs display; a view becoming (or ceasing to be) a
// window's content view; the pasteboard types it accepts in drags.
void draw_view_tree(id view, uint32_t* pixels, size_t width, size_t height, double scale, double content_bottom);
bool tree_needs_display(id view);
void attach_content_view(id view, id window);
void detach_content_view(id view);
std::vector<std::string> dragged_types_of(id view);

// A new autoreleased NSScreen for a display.
id new_screen_object(const ws::Display& display);

// An NSColor as a premultiplied 0xAARRGGBB pixel (opaque black for nil).
uint32_t color_argb(id color);

// Sends an action as a menu item does: to the target, or up the key
// window's responder chain, then to the application and its delegate.
bool send_action(SEL action, id target, id sender);

// Tells a window's delegate of a change (windowDidResize: and the like)
// with a notification of the given name, when the delegate implements it.
void notify_window_delegate(id window, const char* selector, const char* name);

// Performs the item of the menu (or its submenus) whose key equivalent the
// key event is; false when none matches.
bool menu_perform_key_equivalent(id menu, id event);

// The item at a title path ("Vorlanta/Settings") of a menu, or nil; and
// picking an item as a click does (false when it has no action to send).
id menu_item_at_path(id menu, std::string_view path);
bool pick_item(id item);

// The cursor last set and whether the pointer is hidden; the answer the
// next open panels give; the files shown in the file viewer.
std::string cursor_name();
bool cursor_hidden();
void set_private_cursors(bool present);
// Told the pointer's shape and whether it is hidden at once and after each
// change, until replaced (none: nobody is told). The live view shows them.
void set_pointer_link(std::function<void(const std::string& shape, bool hidden)> link);
void script_open_panel(std::optional<std::string> path);
std::vector<std::string> revealed_files();

// How often the standard about panel was asked for.
int about_panels_shown();

// The installers of each file.
void install_responders();
void install_views();
void install_windows();
void install_events();
void install_application();
void install_screens();
void install_menus();
void install_cursors();
void install_colors();
void install_panels();

}  // namespace standin::appkit
