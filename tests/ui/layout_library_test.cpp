// The library screen's shown items and geometry.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <ostream>

#include "core/raster/font.hpp"
#include "core/ui/library_view.hpp"
#include "tests/support/test_paths.hpp"

#include "tests/support/printers.hpp"

namespace {

// Milliseconds, the unit of now_ms and of the item ids, which serve as capture times in the day
// filter test.
constexpr uint64_t kDay = 86'400'000;
constexpr uint64_t kHour = 3'600'000;

// The extra is the padding of both sides together: 68 for header buttons and 32 for chips, before
// scaling. Rounding up happens once, after the sum.
int32_t measured(std::string_view label, float size, float extra) {
    return static_cast<int32_t>(std::ceil(font::embedded_font(FontId::Bold).text_width(label, size) + extra));
}

// The file name comes from the id, and the name sort falls back on it when the title is blank. The
// size keeps its default until a test sets it.
LibraryItem item(uint64_t id, std::string title = {}, ItemKind kind = ItemKind::Image, bool starred = false) {
    LibraryItem it;
    it.id = id;
    it.name = std::to_string(id) + ".png";
    it.title = std::move(title);
    it.kind = kind;
    it.starred = starred;
    return it;
}

Library library_of(std::vector<LibraryItem> items) {
    Library lib;
    lib.items = std::move(items);
    return lib;
}

LibraryViewState view(uint32_t w, uint32_t h, float scale = 1.0f) {
    LibraryViewState st;
    st.width = w;
    st.height = h;
    st.scale = scale;
    st.bar_height = static_cast<int32_t>(std::round(40.0f * scale));
    return st;
}

std::vector<uint64_t> ids(const LibraryLayout& l) {
    std::vector<uint64_t> out;
    for (const auto& c : l.cells) out.push_back(c.id);
    return out;
}

}  // namespace

TEST(LibraryLayout, HeaderAtScalesAndWidths) {
    struct Case {
        uint32_t width;
        float s;
    };
    // Odd widths leave a remainder when the row is centred; 201 and 333 are too narrow to leave
    // the search field any room.
    for (const Case c : {Case{1000, 1.0f}, Case{2001, 2.0f}, Case{1501, 1.0f}, Case{201, 1.0f}, Case{333, 2.0f}}) {
        SCOPED_TRACE(testing::Message() << c.width << " @" << c.s);
        auto st = view(c.width, 700, c.s);
        const auto l = library_view::layout(st, Library{});
        const int32_t sw = measured("Starred", 15.0f * c.s, 68.0f * c.s);
        const int32_t tw = measured("Timer", 15.0f * c.s, 68.0f * c.s);
        const int32_t u = static_cast<int32_t>(c.s);
        const int32_t gap = 12 * u;
        // The search field gets what the two buttons, two gaps and 24 of margin on each side leave
        // over, held between 0 and 560 units.
        const int32_t search_w = std::max(0, std::min(560 * u, static_cast<int32_t>(c.width) - sw - tw - 48 * u - 2 * gap));
        // When the buttons alone are wider than the window this goes negative, and integer
        // division truncates it toward zero.
        const int32_t x = (static_cast<int32_t>(c.width) - 2 * gap - sw - tw - search_w) / 2;
        const int32_t y = 40 * u + 24 * u;
        EXPECT_EQ(l.search, (Rect{x, y, search_w, 48 * u}));
        EXPECT_EQ(l.starred, (Rect{x + search_w + gap, y, sw, 48 * u}));
        EXPECT_EQ(l.timer, (Rect{x + search_w + gap + sw + gap, y, tw, 48 * u}));
        if (c.width == 2001 || c.width == 1501) {
            EXPECT_EQ(l.search.w, 560 * u);
        }
        if (c.width == 201 || c.width == 333) {
            EXPECT_EQ(l.search.w, 0);
        }
    }
}

TEST(LibraryLayout, ChipRow) {
    for (float s : {1.0f, 2.0f}) {
        const auto chips = filter_row::layout_chips(1001, 77, "Oldest", s);
        ASSERT_EQ(chips.size(), 7u);
        const char* labels[] = {"All", "Images", "Videos", "Today", "This week", "Older", "Oldest"};
        const uint32_t chip_ids[] = {20, 21, 22, 30, 31, 32, 40};
        const int32_t u = static_cast<int32_t>(s);
        int32_t total = 0;
        for (auto* lbl : labels) total += measured(lbl, 13.0f * s, 32.0f * s);
        // Seven chips have six gaps: four of 8 inside the groups and two of 24 between them.
        int32_t x = (1001 - total - 4 * 8 * u - 2 * 24 * u) / 2;
        for (size_t i = 0; i < 7; ++i) {
            EXPECT_EQ(chips[i].id, chip_ids[i]);
            EXPECT_EQ(chips[i].label, labels[i]);
            EXPECT_EQ(chips[i].x, x) << labels[i];
            EXPECT_EQ(chips[i].y, 77);
            EXPECT_EQ(chips[i].w, measured(labels[i], 13.0f * s, 32.0f * s));
            EXPECT_EQ(chips[i].h, 36 * u);
            // The wide gaps follow "Videos" and "Older", the last chips of the kind and day
            // groups.
            x += chips[i].w + ((i == 2 || i == 5) ? 24 : 8) * u;
        }
    }
    auto st = view(900, 600);
    st.sort = LibrarySort::Size;
    const auto l = library_view::layout(st, Library{});
    EXPECT_EQ(l.chips.back().label, "Size");
    // The sum is 124: the 40 bar, 24 above the header, its 48 of height and 12 below it.
    EXPECT_EQ(l.chips.front().y, 12 + 48 + 40 + 24);
}

TEST(LibraryLayout, Grid) {
    std::vector<LibraryItem> items;
    for (uint64_t id = 7; id >= 1; --id) items.push_back(item(id));
    const Library lib = library_of(items);

    // 850 wide: grid 802, three columns of 240 with 16 between, centred.
    auto st = view(850, 700);
    auto l = library_view::layout(st, lib);
    EXPECT_EQ(l.grid_left, 24);
    // The chips start at 124 and are 36 high, with 16 below them: 176.
    EXPECT_EQ(l.grid_top, 176);
    EXPECT_EQ(l.grid_width, 802);
    EXPECT_EQ(l.view_height, 700 - 176);
    // Seven items in three columns need three rows, the last holding one cell: 540 + 32 = 572.
    EXPECT_EQ(l.content_height, 3 * 180 + 2 * 16);
    ASSERT_EQ(l.cells.size(), 7u);
    // The columns take 3 * 240 + 2 * 16 = 752 of 802, so the first starts at 24 + 50 / 2 = 49.
    EXPECT_EQ(l.cells[0].rect, (Rect{49, 176, 240, 180}));
    EXPECT_EQ(l.cells[4].rect, (Rect{49 + 256, 176 + 196, 240, 180}));
    EXPECT_EQ(l.cells[6].rect, (Rect{49, 176 + 2 * 196, 240, 180}));
    EXPECT_EQ(ids(l), (std::vector<uint64_t>{7, 6, 5, 4, 3, 2, 1}));

    // Scrolled, with a selection taking the item bar off the visible height.
    st.scroll = 30;
    st.selected = 3;
    l = library_view::layout(st, lib);
    // Cell rectangles already include the scroll: 176 - 30 = 146.
    EXPECT_EQ(l.cells[0].rect.y, 146);
    EXPECT_EQ(l.view_height, 700 - 176 - 88);

    // Scale 2: every length doubles.
    auto st2 = view(1700, 1400, 2.0f);
    l = library_view::layout(st2, lib);
    EXPECT_EQ(l.grid_top, 352);
    EXPECT_EQ(l.cells[0].rect, (Rect{98, 352, 480, 360}));
    EXPECT_EQ(l.content_height, 3 * 360 + 2 * 32);

    // Narrower than one cell: one column from the left edge of the grid.
    auto narrow = view(201, 150);
    l = library_view::layout(narrow, lib);
    // Only 153 pixels remain inside the margins, yet one column is kept at full width, starting at
    // 24 without centring.
    EXPECT_EQ(l.cells[1].rect, (Rect{24, 176 + 196, 240, 180}));
    // The window ends above the grid, 150 against 176, so the visible height stops at 0 instead of
    // going negative.
    EXPECT_EQ(l.view_height, 0);
    EXPECT_EQ(l.content_height, 7 * 180 + 6 * 16);

    // Nothing shown.
    l = library_view::layout(st, Library{});
    EXPECT_TRUE(l.cells.empty());
    // Rows plus the gaps between them would give -16 for zero rows, so the empty grid needs its
    // own answer.
    EXPECT_EQ(l.content_height, 0);
}

TEST(LibraryLayout, Filters) {
    // Midnight UTC at the start of day 20000; the ids below are offsets from it.
    const uint64_t today = 20000 * kDay;
    const Library lib = library_of({
        item(today + 9 * kHour, "Sky", ItemKind::Image, true),
        item(today - 60'000, "Late", ItemKind::Video),         // 23:59 yesterday
        item(today - 6 * kDay, "Six days", ItemKind::Gif, true),
        item(today - 7 * kDay, "Week", ItemKind::Image),
        item(today - 30 * kDay, "Old sky", ItemKind::Image),
    });
    // Kind 1 is images and 2 is videos, with GIFs counted among the videos. Day 1 is today, 2 this
    // week including today, and 3 older. Zero turns a filter off, and shown holds indexes into the
    // library.
    struct Case {
        uint8_t kind, day;
        bool starred;
        std::string search;
        std::vector<size_t> shown;
    };
    // The week reaches back to the midnight six days ago, so index 2 is just inside and index 3 a
    // day outside. Searches are trimmed, ignore case and match inside a title, which is how "
    // SKY\t" finds "Old sky". In the last case the only item of today is an image, so nothing is
    // left.
    const Case cases[] = {
        {0, 0, false, "", {0, 1, 2, 3, 4}},
        {1, 0, false, "", {0, 3, 4}},
        {2, 0, false, "", {1, 2}},
        {0, 1, false, "", {0}},
        {0, 2, false, "", {0, 1, 2}},
        {0, 3, false, "", {3, 4}},
        {0, 0, true, "", {0, 2}},
        {0, 0, false, "  SKY\t", {0, 4}},
        {1, 3, false, "sky", {4}},
        {2, 1, true, "", {}},
    };
    for (const Case& c : cases) {
        auto st = view(900, 600);
        st.now_ms = today + 10 * kHour;
        st.kind_filter = c.kind;
        st.day_filter = c.day;
        st.starred_only = c.starred;
        st.search = c.search;
        std::vector<uint64_t> want;
        for (size_t i : c.shown) want.push_back(lib.items[i].id);
        EXPECT_EQ(library_view::shown_items(st, lib), want) << int(c.kind) << " " << int(c.day) << " " << c.search;
    }

    // Two hours east of UTC, 23:30 UTC yesterday is already today.
    Library east = library_of({item(today - 30 * 60'000), item(today - 3 * kHour)});
    // The second item, at 21:00 UTC, becomes 23:00 local time and so stays in yesterday.
    east.utc_offset_minutes = 120;
    auto st = view(900, 600);
    st.now_ms = today + 10 * kHour;
    st.day_filter = 1;
    EXPECT_EQ(library_view::shown_items(st, east), (std::vector<uint64_t>{today - 30 * 60'000}));
}

TEST(LibraryLayout, Sorts) {
    test::TempDir dir;
    Library lib = library_of({
        item(50, "  Beta "),
        item(40, ""),      // sorts by file name "40.png"
        item(30, "beta"),  // same key as 50: stays after it
        item(20, "Alpha"),
        item(10, "\xC3\x89t\xC3\xA9"),  // "Été": after plain ASCII letters byte-wise
    });
    // Items with size 0 are looked up in this folder under their file names.
    lib.folder = dir.path().string();
    lib.items[0].size = 500;
    lib.items[2].size = 500;
    lib.items[3].size = 0;  // read from the disk
    lib.items[4].size = 0;  // no such file: 0
    lib.items[1].size = 20;
    std::ofstream(dir.path() / "20.png", std::ios::binary) << std::string(700, 'x');

    auto st = view(900, 600);
    using Ids = std::vector<uint64_t>;
    EXPECT_EQ(library_view::shown_items(st, lib), (Ids{50, 40, 30, 20, 10}));
    st.sort = LibrarySort::Oldest;
    EXPECT_EQ(library_view::shown_items(st, lib), (Ids{10, 20, 30, 40, 50}));
    EXPECT_EQ(library_view::shown_items(st, library_of({item(5)})), (Ids{5}));
    st.sort = LibrarySort::Name;
    // Titles are compared trimmed and without case: "40.png", "alpha", "beta", "beta", then the
    // accented one, whose first byte lies above ASCII.
    EXPECT_EQ(library_view::shown_items(st, lib), (Ids{40, 20, 50, 30, 10}));
    st.sort = LibrarySort::Size;
    // The sizes are 700, 500, 500, 20 and 0, largest first; the two equal ones keep their list
    // order.
    EXPECT_EQ(library_view::shown_items(st, lib), (Ids{20, 50, 30, 40, 10}));
    EXPECT_EQ(st.size_cache.at(20), 700u);
    // A missing file is cached as 0 too, so it is not looked up again.
    EXPECT_EQ(st.size_cache.at(10), 0u);

    // Each size is asked once: a file that grows later keeps its first size.
    std::ofstream(dir.path() / "20.png", std::ios::binary) << std::string(1, 'x');
    EXPECT_EQ(library_view::shown_items(st, lib), (Ids{20, 50, 30, 40, 10}));
}

TEST(LibraryLayout, ClampScroll) {
    std::vector<LibraryItem> items;
    for (uint64_t id = 7; id >= 1; --id) items.push_back(item(id));
    Library lib = library_of(items);

    auto st = view(850, 700);  // content 572, visible 524
    st.scroll = 1000;
    st.selected = 4;
    st.tag_edit = 4;
    library_view::clamp_scroll(st, lib);
    EXPECT_EQ(st.selected, std::optional<uint64_t>(4));
    EXPECT_EQ(st.tag_edit, std::optional<uint64_t>(4));
    // The item bar takes 88 from the 524 visible, leaving 436, so the furthest scroll is 572 - 436
    // = 136.
    EXPECT_EQ(st.scroll, 572 - (524 - 88));

    st.tag_edit = 5;  // not the selected item
    // A tag edit is only kept for the selected item, so a mismatch ends the edit but not the
    // selection.
    library_view::clamp_scroll(st, lib);
    EXPECT_FALSE(st.tag_edit);

    st.tag_edit = 4;
    // Index 3 holds id 4. Once it is gone the selection names nothing, and both the selection and
    // the tag edit must be dropped.
    lib.items.erase(lib.items.begin() + 3);  // the selected item goes
    library_view::clamp_scroll(st, lib);
    EXPECT_FALSE(st.selected);
    EXPECT_FALSE(st.tag_edit);

    st.scroll = -5;
    // Six items need two rows, 376 pixels, which fit in 524, so 0 is the only valid scroll.
    library_view::clamp_scroll(st, lib);
    EXPECT_EQ(st.scroll, 0);

    st.scroll = 40;
    library_view::clamp_scroll(st, Library{});
    EXPECT_EQ(st.scroll, 0);
}
