/*
 * Works out which library items pass the search and filters, in what order, and where the screen's
 * header, chips and grid cells go. layout() is the centre: it takes the ordered ids from
 * shown_items(), turns them into cells, and measures the content and the view. clamp_scroll() runs
 * a layout in turn to learn how far the grid may scroll. The state is passed as mutable even for a
 * layout, because sorting by size fills its size cache. The day filters read now_ms from the
 * state, so it must be current before a call.
 */
#include "core/ui/library_view.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/base/num.hpp"
#include "core/base/text.hpp"
#include "core/base/text_case.hpp"
#include "core/raster/font.hpp"
#include "core/ui/ui_px.hpp"

namespace {

constexpr int64_t kDayMs = 86'400'000;

using ui_px::to_i32;

float bold_width(std::string_view text, float size) {
    return font::embedded_font(FontId::Bold).text_width(text, size);
}

// Ids and clock readings are u64; beyond i64 they are no real times, so they
// are capped there rather than wrapped into the past.
int64_t as_signed(uint64_t v) { return num::clamp_to<int64_t>(v); }

// Counts calendar days in the library's own time zone, not spans of 24 hours: an item made at
// 23:50 has age 1 at 00:30 and is no longer of today. An id counts as the item's creation time in
// ms. An id later than now gives a negative age, which passes filters 1 and 2. Filter 2 takes ages
// up to 6, today included, and filter 3 starts at 7, so no item is in both.
bool keeps_day(uint8_t filter, uint64_t now_ms, uint64_t id, int32_t utc_offset_minutes) {
    if (filter == 0) return true;
    const int64_t off = int64_t{utc_offset_minutes} * 60'000;
    // Floored, since a negative offset can push a small time below zero: -3'600'000 ms must fall
    // on day -1, not day 0.
    const int64_t age = num::floor_div(as_signed(now_ms) + off, kDayMs) - num::floor_div(as_signed(id) + off, kDayMs);
    switch (filter) {
        case 1: return age <= 0;
        case 2: return age <= 6;
        case 3: return age > 6;
        default: return true;
    }
}

// A title of nothing but blanks counts as none, and the file name then decides the order.
std::string name_key(const LibraryItem& item) {
    const std::string_view title = text::trim(item.title);
    return title.empty() ? text::to_lower(item.name) : text::to_lower(title);
}

uint64_t item_size(LibraryViewState& state, const Library& library, const LibraryItem& item) {
    if (auto it = state.size_cache.find(item.id); it != state.size_cache.end()) return it->second;
    uint64_t size = item.size;
    // A recorded size of 0 is taken as not known, so the disk is asked. A failed read gives 0,
    // which is cached like any other size, so each id costs at most one look at the disk while its
    // entry stays.
    if (size == 0) {
        std::error_code ec;
        const auto on_disk = std::filesystem::file_size(library::join_path(library.folder, item.name), ec);
        size = ec ? 0 : static_cast<uint64_t>(on_disk);
    }
    state.size_cache[item.id] = size;
    return size;
}

}  // namespace

std::string_view sort_name(LibrarySort sort) {
    switch (sort) {
        case LibrarySort::Newest: return "Newest";
        case LibrarySort::Oldest: return "Oldest";
        case LibrarySort::Name: return "Name";
        case LibrarySort::Size: return "Size";
    }
    // Reached only by a value outside the enum.
    return "Newest";
}

namespace filter_row {

// The chips keep views of their labels, so the text behind sort_label must outlive the result.
std::vector<FilterChip> layout_chips(int32_t width, int32_t y, std::string_view sort_label, float scale) {
    const float s = num::effective_scale(scale);
    const std::pair<uint32_t, std::string_view> chips[7] = {
        {20, "All"}, {21, "Images"}, {22, "Videos"}, {30, "Today"}, {31, "This week"}, {32, "Older"}, {40, sort_label},
    };
    const int64_t h = num::units(36, s);
    const int64_t small_gap = num::units(8, s);
    const int64_t big_gap = num::units(24, s);
    int64_t widths[7];
    int64_t total = 0;
    for (size_t i = 0; i < 7; ++i) {
        widths[i] = num::ceil_to<int32_t>(bold_width(chips[i].second, 13.0f * s) + s * 32.0f);
        total += widths[i];
    }
    // Seven chips have six gaps: four small ones inside the groups and two big ones after ids 22
    // and 32. In a window narrower than the row, x starts below zero and the row overhangs both
    // sides.
    int64_t x = (int64_t{width} - total - 4 * small_gap - 2 * big_gap) / 2;
    std::vector<FilterChip> out;
    out.reserve(7);
    for (size_t i = 0; i < 7; ++i) {
        out.push_back({to_i32(x), y, to_i32(widths[i]), to_i32(h), chips[i].first, chips[i].second});
        const bool group_end = chips[i].first == 22 || chips[i].first == 32;
        x += widths[i] + (group_end ? big_gap : small_gap);
    }
    return out;
}

}  // namespace filter_row

namespace library_view {

// Collects indexes into library.items, so the sorts move small values rather than items. The
// library's own order is taken as newest first: Newest leaves it alone and Oldest reverses it.
std::vector<uint64_t> shown_items(LibraryViewState& state, const Library& library) {
    const std::string query = text::to_lower(text::trim(state.search));
    std::vector<size_t> kept;
    for (size_t i = 0; i < library.items.size(); ++i) {
        const LibraryItem& item = library.items[i];
        if (!library::matches_search(item, library, query)) continue;
        if (state.starred_only && !item.starred) continue;
        if (state.kind_filter == 1 && item.kind != ItemKind::Image) continue;
        if (state.kind_filter == 2 && item.kind == ItemKind::Image) continue;
        if (!keeps_day(state.day_filter, state.now_ms, item.id, library.utc_offset_minutes)) continue;
        kept.push_back(i);
    }
    if (kept.size() >= 2) {
        switch (state.sort) {
            case LibrarySort::Newest: break;
            case LibrarySort::Oldest: std::reverse(kept.begin(), kept.end()); break;
            case LibrarySort::Name: {
                // Keys are made once per item before sorting, not in each comparison. Equal names
                // keep the library's order, as the sort is stable.
                std::vector<std::pair<std::string, size_t>> keyed;
                keyed.reserve(kept.size());
                for (size_t i : kept) keyed.emplace_back(name_key(library.items[i]), i);
                std::stable_sort(keyed.begin(), keyed.end(),
                                 [](const auto& a, const auto& b) { return a.first < b.first; });
                for (size_t k = 0; k < kept.size(); ++k) kept[k] = keyed[k].second;
                break;
            }
            case LibrarySort::Size: {
                std::vector<std::pair<uint64_t, size_t>> keyed;
                keyed.reserve(kept.size());
                for (size_t i : kept) keyed.emplace_back(item_size(state, library, library.items[i]), i);
                // Largest first; items of equal size, those of unknown size among them, stay in
                // library order.
                std::stable_sort(keyed.begin(), keyed.end(),
                                 [](const auto& a, const auto& b) { return a.first > b.first; });
                for (size_t k = 0; k < kept.size(); ++k) kept[k] = keyed[k].second;
                break;
            }
        }
    }
    std::vector<uint64_t> ids;
    ids.reserve(kept.size());
    for (size_t i : kept) ids.push_back(library.items[i].id);
    return ids;
}

LibraryLayout layout(LibraryViewState& state, const Library& library) {
    const float s = num::effective_scale(state.scale);
    auto r = [s](float k) { return int64_t{num::units(k, s)}; };
    const int64_t width = state.width;
    const int64_t top = state.bar_height;
    LibraryLayout out;

    const int64_t star_w = num::ceil_to<int32_t>(s * 68.0f + bold_width("Starred", 15.0f * s));
    const int64_t timer_w = num::ceil_to<int32_t>(s * 68.0f + bold_width("Timer", 15.0f * s));
    const int64_t gap = r(12);
    // The search box takes what the two buttons, gaps and margins leave, up to its full width, and
    // shrinks to 0 before the buttons lose any of theirs.
    const int64_t search_w = std::max<int64_t>(0, std::min(r(560), width - star_w - timer_w - r(48) - 2 * gap));
    const int64_t search_x = (width - 2 * gap - star_w - timer_w - search_w) / 2;
    const int64_t header_y = top + r(24);
    const int32_t header_h = to_i32(r(48));
    out.search = {to_i32(search_x), to_i32(header_y), to_i32(search_w), header_h};
    out.starred = {to_i32(search_x + search_w + gap), to_i32(header_y), to_i32(star_w), header_h};
    out.timer = {to_i32(search_x + search_w + gap + star_w + gap), to_i32(header_y), to_i32(timer_w), header_h};

    out.chips = filter_row::layout_chips(to_i32(width), to_i32(r(12) + r(48) + top + r(24)), sort_name(state.sort), s);

    const int64_t grid_left = r(24);
    const int64_t grid_top = r(12) + r(36) + (top + r(24) + r(48)) + r(16);
    const int64_t grid_width = std::max<int64_t>(0, width - r(48));
    const int64_t cw = r(240), ch = r(180), g = r(16);
    // The last column needs no gap after it, hence the extra g. With cells of 240, gaps of 16 and
    // a grid width of 952, 968 / 256 gives 3 columns.
    int64_t cols = (grid_width + g) / (cw + g);
    // A grid too narrow for one cell gives 0 here, which would divide by zero below.
    if (cols < 2) cols = 1;
    const int64_t x0 = grid_left + std::max<int64_t>(0, grid_width - cols * cw - (cols - 1) * g) / 2;

    const std::vector<uint64_t> ids = shown_items(state, library);
    out.cells.reserve(ids.size());
    // Every shown item gets a cell, also those scrolled out of view.
    for (size_t i = 0; i < ids.size(); ++i) {
        const int64_t col = static_cast<int64_t>(i) % cols;
        const int64_t row = static_cast<int64_t>(i) / cols;
        const int64_t x = x0 + col * (cw + g);
        const int64_t y = grid_top - state.scroll + row * (ch + g);
        out.cells.push_back({ids[i], Rect{to_i32(x), to_i32(y), to_i32(cw), to_i32(ch)}});
    }
    const int64_t n = static_cast<int64_t>(ids.size());
    // Rounded up: 7 items in 3 columns make 3 rows, and no items make none.
    const int64_t rows = (n + cols - 1) / cols;
    out.content_height = to_i32(std::max<int64_t>(0, rows * ch + std::max<int64_t>(0, rows - 1) * g));

    int64_t view_h = std::max<int64_t>(0, int64_t{state.height} - grid_top);
    // A selection shortens the view, which lets the content scroll that much further.
    if (state.selected) view_h -= r(88);
    out.view_height = to_i32(view_h);
    out.grid_left = to_i32(grid_left);
    out.grid_top = to_i32(grid_top);
    out.grid_width = to_i32(grid_width);
    return out;
}

void clamp_scroll(LibraryViewState& state, const Library& library) {
    // Looks in the whole library, so a selected item that a filter merely hides stays selected.
    const bool still_there =
        state.selected && std::any_of(library.items.begin(), library.items.end(),
                                      [&](const LibraryItem& item) { return item.id == *state.selected; });
    if (state.selected && !still_there) {
        state.selected.reset();
        state.tag_edit.reset();
    } else if (!state.selected || state.tag_edit != state.selected) {
        state.tag_edit.reset();
    }
    // Laid out after the selection is settled, since the view height depends on it. The old scroll
    // only shifts the cells, not the two heights used here.
    const LibraryLayout laid = layout(state, library);
    if (state.scroll < 0) {
        state.scroll = 0;
    } else {
        // Content shorter than the view leaves no room, and the scroll returns to 0.
        const int64_t room = std::max<int64_t>(0, int64_t{laid.content_height} - laid.view_height);
        state.scroll = to_i32(std::min<int64_t>(state.scroll, room));
    }
}

}  // namespace library_view
