// Synthetic input and waiting: events posted to the application's own
// windows by one of two ways, redraws, waits that keep the application
// running, and the small window and pointer helpers the checks share.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/codec/img.hpp"
#include "mac/platform/types.hpp"
#include "mac/shell/geometry.hpp"

namespace selftest {

enum class SyntheticInputPath : uint8_t { CgEventToPid = 0, NsEventPost = 1 };
std::string_view path_name(SyntheticInputPath path);

inline constexpr int kPress = 1;
inline constexpr int kRelease = 2;
inline constexpr int kDrag = 6;

// One left-button event at (x, y) points from the window's top-left corner.
void post_pointer(SyntheticInputPath path, uint8_t slot, int kind, double x, double y);
// A key press and release, 60 ms of pumping after each.
void post_key(SyntheticInputPath path, uint8_t slot, uint16_t key_code, std::string_view text);

// The window's frame in points, bottom-left origin; zero without a window.
shell::Frame window_frame(uint8_t slot);

// Redraws the slot's view at once, then waits 250 ms.
void redraw_and_wait(uint8_t slot);

// Pumps the application's events in turns of 0.02 s for that long.
void pump_for(uint32_t ms);

// An index walk over an NSArray.
struct ArrayWalk {
    id array = nil;
    uint64_t next = 0;
    uint64_t end = 0;
};
// The path of the next file URL of the walk, advancing past it.
std::optional<std::string> first_file_url_path(ArrayWalk& walk);

// Grabs of global point rectangles (top-left origin); an empty picture for a
// failed grab.
std::vector<Image> grab_rects(std::span<const shell::Frame> rects);

std::vector<int64_t> window_numbers(std::span<const id> windows);

// Moves the pointer to the centre of display n and waits 100 ms.
void warp_pointer_to_screen(size_t n);

// A window's frame in pixels of the first display (top-left origin).
Rect window_rect_px(id window);
// The same frame in points with a top-left origin.
shell::Frame window_frame_top_left(id window);

std::string last_capture_text();

// Asks the core to close the editor, then orders window 1 out.
void close_editor();

// The picture in a window slot's frame buffer.
Image frame_slot_picture(uint8_t slot);
void set_frame_slot_picture(uint8_t slot, const Image& picture);

// Grabs the slot's window; an error text when it fails.
Result<Image> grab_slot(uint8_t slot);

// The first display's frame height and scale (0 and 1 without displays).
double first_screen_height();
double first_screen_scale();

// x truncated toward zero and held in the signed 32-bit range; NaN gives 0.
int32_t saturate_i32(double x);
// Rounded half away from zero and held in 0..4294967295.
uint32_t round_u32(double x);

}  // namespace selftest
