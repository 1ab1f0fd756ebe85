// The five windows of the application and everything about them that AppKit
// does: the window table, creating, placing, showing and hiding, minimising,
// maximising and restoring, the view size in pixels, the screens, opening
// URLs, and the menus.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "mac/platform/types.hpp"
#include "mac/shell/geometry.hpp"

namespace shell {

class MacPlatform;

// The slot's window and content view; nil until created.
id window_of(uint8_t slot);
id view_of(uint8_t slot);

// The slot whose view (or window) this is; none for an object of no slot.
std::optional<uint8_t> slot_of_view(id view);
std::optional<uint8_t> slot_of_window(id window);

// Creates the slot's window and view once.
void create_window(uint8_t slot);

// Sets the content minimum size of windows 1 and 2.
void set_min_size(uint8_t slot, id window);

// Shows (placing when needed) or hides the slot's window.
void show_window(MacPlatform& platform, uint8_t slot, bool shown);

// Sizes the recording bar for a microphone notice below its buttons or for
// none; a bar on the screen grows or shrinks at once, its bottom edge kept.
void fit_recording_bar(MacPlatform& platform, bool notice);

// 0 minimise, 1 maximise, 2 restore; anything else asks the core to close it.
void set_window_state(uint8_t slot, uint32_t action);

// Whether the slot's window is maximised by set_window_state.
bool is_window_maximised(uint8_t slot);

// The slot's view size in pixels and its scale.
ViewSize view_size_px(uint8_t slot);

bool is_window_visible(uint8_t slot);
int64_t window_number(uint8_t slot);

// The displays in the system's order, the first holding the menu bar.
std::vector<ScreenInfo> list_screens();
ScreenInfo screen_under_mouse();
Frame window_screen_visible_frame(id window);

// The pointer in global points (origin bottom-left, y up).
CGPoint mouse_location();

void open_url(std::string_view url);

// Leaves the window out of every screen grab and recording.
void set_excluded_from_capture(id window);

// The main menu and the Dock menu.
void build_main_menu(id delegate);
id make_dock_menu(id delegate);

// Draws the slot's frame buffer over the whole view.
void draw_frame(id view);

}  // namespace shell
