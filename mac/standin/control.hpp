// The stand-in's control API, for tests and the self-test's harness: what a
// person or another application would do to the machine. Call it from the
// main thread unless a function says otherwise.
#pragma once

#include "core/base/result.hpp"
#include "mac/platform/types.hpp"
#include "mac/standin/coregraphics/server.hpp"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace standin::control {

// Replaces the configuration with the text (the grammar of config.hpp) and
// applies it: displays, grants, optional frameworks. Any thread.
Result<void> configure(std::string_view text);

// The home folder the process sees (HOME): the stand-in home, which is
// VORLANTA_STANDIN_HOME when set, else "vorlanta/standin-home" under the XDG
// data folder. Tests point it at a fresh folder of their own.
std::string home();
void use_home(const std::string& path);

// A window of another application.
struct ForeignWindow {
    std::string owner_name = "Stand-in Browser";
    pid_t pid = 0;  // 0: a made-up process id of its own
    std::string title;
    CGRect frame{};  // global points, top-left origin
    int64_t level = 0;
    uint32_t colour = 0xFFFFFFFF;  // its picture until set_foreign_pixels
    uint32_t sharing = 2;
};
// Adds the window, ordered in front of its level; events routed to it go to
// on_event (on the posting thread). Any thread.
uint32_t add_foreign_window(const ForeignWindow& window,
                            std::function<void(const ws::RoutedEvent&)> on_event = {});
// Replaces its picture: width x height premultiplied 0xAARRGGBB pixels
// covering its frame. Any thread.
void set_foreign_pixels(uint32_t number, uint32_t width, uint32_t height, std::vector<uint32_t> pixels);
void remove_foreign_window(uint32_t number);

// A person's input (not subject to the event-posting grant): a pointer move,
// a click of a button at a point, a key press and release. Any thread.
void move_pointer(CGPoint global);
void click(CGPoint global, uint32_t button = 0);
void press_key(uint16_t key_code, uint64_t flags = 0);

// Drops files on the application's window at a global point, as a person
// dragging them there from the file viewer: the deepest view at the point
// that registered for file URLs (the view itself or a view it lies in) gets
// draggingEntered: and performDragOperation:, with the paths as file URLs on
// the drag pasteboard, in order, whether or not the files exist. The view's
// answer; false when no window of the application is there or no view
// there takes files.
bool drop_files(CGPoint global, const std::vector<std::string>& paths);

// Picks the item at a title path of the main menu ("Vorlanta/Settings"),
// or an item of the Dock menu the application delegate gives; false when
// there is no such item. Clicks the Dock icon (the reopen message).
bool pick_menu_item(std::string_view path);
bool pick_dock_menu_item(std::string_view title);
void click_dock_icon();

// Switches the system appearance: the "AppleInterfaceStyle" default and
// the distributed notification that announces it.
void set_dark(bool dark);

// Whether NSCursor has the system's private window-resize shapes, as most
// versions of the system do (the default).
void set_private_cursors(bool present);

// What the next open panels answer: a path chooses it (OK), none cancels.
void script_open_panel(std::optional<std::string> path);

// What the application did to the system.
std::string cursor_name();
bool cursor_hidden();
int screen_capture_requests();
std::vector<std::string> revealed_files();

}  // namespace standin::control
