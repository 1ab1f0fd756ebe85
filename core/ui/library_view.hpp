// The library screen's view state and its layout: the shown items after
// search, filters and sort, and the geometry of the header, chips and grid.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/geom.hpp"
#include "core/library/library.hpp"
#include "core/prefs/user_prefs.hpp"
#include "core/widgets/hover_tip.hpp"

// "Newest", "Oldest", "Name" or "Size": shown on the sort chip and stored in settings.
std::string_view sort_name(LibrarySort sort);

struct LibraryClick {
    uint64_t id = 0;
    uint64_t time = 0;  // app clock, ms
};

struct LibraryDrag {
    float x = 0.0f;
    float y = 0.0f;
    uint64_t id = 0;
};

// The App reads and writes the fields below; the library view owns the rest.
struct LibraryViewState {
    std::optional<uint64_t> selected;
    std::optional<LibraryClick> last_click;
    std::optional<LibraryDrag> drag;
    std::optional<uint64_t> tag_edit;
    LibrarySort sort = LibrarySort::Newest;
    std::string search;
    std::string tag_text;
    HoverTip tip;
    uint64_t trim_id = 0;
    uint8_t trim_ok = 2;  // 1 yes, 0 no, 2 not yet known
    uint32_t width = 0;   // content pixels
    uint32_t height = 0;
    uint64_t now_ms = 0;  // wall clock, ms since 1970
    std::map<uint64_t, uint64_t> size_cache;  // byte sizes by item id, for the Size sort
    int32_t scroll = 0;
    float scroll_rest = 0.0f;
    float scale = 1.0f;
    int32_t bar_height = 40;  // the title bar, pixels
    uint8_t kind_filter = 0;  // 0 all, 1 pictures, 2 videos and GIFs
    uint8_t day_filter = 0;   // 0 any, 1 today, 2 last 7 days, 3 older
    bool starred_only = false;
    bool timed_running = false;
};

struct FilterChip {
    int32_t x = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;
    uint32_t id = 0;
    std::string_view label;
};

struct LibraryCell {
    uint64_t id = 0;
    Rect rect;
    friend bool operator==(const LibraryCell&, const LibraryCell&) = default;
};

struct LibraryLayout {
    std::vector<FilterChip> chips;
    std::vector<LibraryCell> cells;
    Rect search;
    Rect starred;
    Rect timer;
    int32_t grid_left = 0;
    int32_t grid_top = 0;
    int32_t grid_width = 0;
    int32_t view_height = 0;
    int32_t content_height = 0;
};

namespace filter_row {

// All, Images, Videos | Today, This week, Older | the sort chip, centred.
std::vector<FilterChip> layout_chips(int32_t width, int32_t y, std::string_view sort_label, float scale);

}  // namespace filter_row

namespace library_view {

// The ids of the shown items, in shown order. Fills the size cache for the Size sort.
std::vector<uint64_t> shown_items(LibraryViewState& state, const Library& library);

// Everything the screen shows, laid out for the state's window size.
LibraryLayout layout(LibraryViewState& state, const Library& library);

// After the library changed: drops a selection and tag editor that lost their
// item, and keeps the scroll inside the content.
void clamp_scroll(LibraryViewState& state, const Library& library);

}  // namespace library_view
