/*
 * Feeds made-up events to the library view's input handler and checks both the action it returns,
 * paired with an item id, and the view state it leaves behind. The fixture holds a three-item
 * library, the view state and a clock, and its helpers either send one event or read a rectangle
 * from the layout. Clicks are aimed at those rectangles, not at fixed coordinates. State carries
 * over from step to step within a test, so the order of its steps matters.
 */
#include "core/ui/library_input.hpp"

#include <gtest/gtest.h>

// Its own namespace: the test program may be compiled as one translation
// unit with the other files of its folder, whose helpers share these names.
namespace library_input_test {

namespace {

LibraryItem item(uint64_t id, bool starred = false) {
    LibraryItem it;
    it.name = std::to_string(id) + ".png";
    it.id = id;
    it.width = 10;
    it.height = 10;
    it.starred = starred;
    return it;
}

struct View : ::testing::Test {
    Library library;
    LibraryViewState state;
    uint64_t now = 10'000;
    View() {
        // Tests rely on this order and on the one star: cell 1 and items[1] are both 2'000, which
        // is not starred.
        library.items = {item(3'000, true), item(2'000), item(1'000)};
        send(Event::resize(2, 1000, 700, 1.0f));
    }
    // Time stands still between events unless a test moves `now` itself, which makes the
    // double-click limit exact.
    std::pair<LibraryAction, uint64_t> send(const Event& e) { return library_view::handle_event(state, library, e, now); }
    // The layout is worked out anew from the current state, so take the rectangle again after a
    // step that moves cells. A missing cell throws from at() and fails the test.
    Rect cell(size_t i) { return library_view::layout(state, library).cells.at(i).rect; }
    std::pair<LibraryAction, uint64_t> press(float x, float y) { return send(Event::pointer_down(2, x, y)); }
    std::pair<LibraryAction, uint64_t> release(float x, float y) { return send(Event::pointer_up(2, x, y)); }
    std::pair<LibraryAction, uint64_t> key(Key k, Mods m = {}) { return send(Event::key_press(2, k, true, m)); }
    // An id without a chip gives a default rectangle, not a failure.
    Rect chip(uint32_t id) {
        for (const FilterChip& c : library_view::layout(state, library).chips)
            if (c.id == id) return Rect{c.x, c.y, c.w, c.h};
        return {};
    }
};

TEST_F(View, DoubleClickOpensWithin450Ms) {
    const Rect c = cell(1);
    const float x = static_cast<float>(c.x + 5), y = static_cast<float>(c.y + 5);
    EXPECT_EQ(press(x, y), std::make_pair(LibraryAction::Redraw, uint64_t{2'000}));
    release(x, y);
    // Presses fall at 10'000, 10'451 and 10'901. The second is 451 after the first, too late, but
    // it starts a new pair; the third is exactly 450 after it and opens, so the limit is
    // inclusive.
    now += 451;
    EXPECT_EQ(press(x, y).first, LibraryAction::Redraw);
    release(x, y);
    now += 450;
    EXPECT_EQ(press(x, y), std::make_pair(LibraryAction::Open, uint64_t{2'000}));
    EXPECT_EQ(state.selected, 2'000u);
}

TEST_F(View, DragStartsPastSixPixelsAndRunsNoButton) {
    const Rect c = cell(0);
    const float x = static_cast<float>(c.x + 20), y = static_cast<float>(c.y + 20);
    press(x, y);
    // Six pixels from the press is still a click; the seventh starts the drag, which names the
    // pressed item.
    EXPECT_NE(send(Event::pointer_move(2, x + 6, y)).first, LibraryAction::DragOut);
    EXPECT_EQ(send(Event::pointer_move(2, x + 7, y)), std::make_pair(LibraryAction::DragOut, uint64_t{3'000}));
    EXPECT_EQ(release(x + 7, y).first, LibraryAction::Redraw);
}

TEST_F(View, ChipsActOnReleaseOverThemselves) {
    const Rect today = chip(30), all = chip(20);
    const float tx = static_cast<float>(today.x + 2), ty = static_cast<float>(today.y + 2);
    press(tx, ty);
    // Letting go over another chip cancels the press: neither chip acts and the filter stays 0.
    release(static_cast<float>(all.x + 2), static_cast<float>(all.y + 2));
    EXPECT_EQ(state.day_filter, 0);
    press(tx, ty);
    release(tx, ty);
    EXPECT_EQ(state.day_filter, 1);
    // A second click on the chip that is already on turns its filter off again.
    press(tx, ty);
    release(tx, ty);
    EXPECT_EQ(state.day_filter, 0);

    const Rect sort = chip(40);
    press(static_cast<float>(sort.x + 2), static_cast<float>(sort.y + 2));
    EXPECT_EQ(release(static_cast<float>(sort.x + 2), static_cast<float>(sort.y + 2)).first, LibraryAction::SortChanged);
    EXPECT_EQ(state.sort, LibrarySort::Oldest);

    // "Starred" hides a selected item that is not starred.
    const Rect c = cell(1);
    press(static_cast<float>(c.x + 5), static_cast<float>(c.y + 5));
    release(static_cast<float>(c.x + 5), static_cast<float>(c.y + 5));
    ASSERT_TRUE(state.selected);
    const Rect starred = library_view::layout(state, library).starred;
    press(static_cast<float>(starred.x + 2), static_cast<float>(starred.y + 2));
    release(static_cast<float>(starred.x + 2), static_cast<float>(starred.y + 2));
    EXPECT_TRUE(state.starred_only);
    EXPECT_FALSE(state.selected);
}

TEST_F(View, KeysTextAndTags) {
    EXPECT_EQ(key(Key::character('c'), Mods{1, 0, 0, 1}).first, LibraryAction::Nothing);  // nothing selected
    state.selected = 2'000;
    // The capital letter with one more modifier field set still copies.
    EXPECT_EQ(key(Key::character('C'), Mods{1, 1, 0, 1}), std::make_pair(LibraryAction::Copy, uint64_t{2'000}));
    EXPECT_EQ(key(Key::named(KeyKind::ForwardDelete)), std::make_pair(LibraryAction::Delete, uint64_t{2'000}));
    EXPECT_EQ(key(Key::named(KeyKind::Return)), std::make_pair(LibraryAction::Open, uint64_t{2'000}));

    state.scroll = 5;
    // Text made of control characters alone is ignored and leaves the scroll position as it was.
    EXPECT_EQ(send(Event::text_input(2, "\x01\x7f")).first, LibraryAction::Nothing);
    EXPECT_EQ(state.scroll, 5);
    EXPECT_EQ(send(Event::text_input(2, "n\xC3\xA9")).first, LibraryAction::Redraw);
    EXPECT_EQ(state.search, "n\xC3\xA9");
    // Delete takes a whole character, here the two bytes C3 A9, so the search stays valid UTF-8.
    // ForwardDelete above acts on the item instead.
    key(Key::named(KeyKind::Delete));
    EXPECT_EQ(state.search, "n");
    // Escape undoes one thing at a time: the first press empties the search and keeps the
    // selection, the second clears the selection.
    key(Key::named(KeyKind::Escape));
    EXPECT_TRUE(state.search.empty());
    EXPECT_TRUE(state.selected);
    key(Key::named(KeyKind::Escape));
    EXPECT_FALSE(state.selected);

    // The menu's Tag opens the tag field with the item's tags; Return saves.
    library.items[1].tags = {"a", "b"};
    // The second Escape cleared the selection, and without one the menu has no entries to click.
    state.selected = 2'000;
    for (const LabeledRect& r : presets_view::layout_item_menu(state, library.items)) {
        if (r.id != 7) continue;
        press(static_cast<float>(r.rect.x + 2), static_cast<float>(r.rect.y + 2));
        release(static_cast<float>(r.rect.x + 2), static_cast<float>(r.rect.y + 2));
    }
    EXPECT_EQ(state.tag_edit, 2'000u);
    EXPECT_EQ(state.tag_text, "a, b");
    send(Event::text_input(2, ", c"));
    // Return opened the item earlier; while its tags are being edited it saves them instead.
    EXPECT_EQ(key(Key::named(KeyKind::Return)), std::make_pair(LibraryAction::SaveTags, uint64_t{2'000}));
}

TEST_F(View, MenuEntriesAndHoverOrder) {
    EXPECT_TRUE(presets_view::item_menu(state, library.items).empty());
    state.selected = 3'000;
    std::vector<std::string_view> labels;
    for (const ItemMenuEntry& e : presets_view::item_menu(state, library.items)) labels.push_back(e.label);
    EXPECT_EQ(labels, (std::vector<std::string_view>{"Open", "Copy", "Folder", "Unstar", "Tag", "Delete"}));
    // Trim appears when its id matches the selected item, and editing that item's tags puts Save
    // and Cancel in Tag's place.
    state.trim_ok = 1;
    state.trim_id = 3'000;
    state.tag_edit = 3'000;
    labels.clear();
    for (const ItemMenuEntry& e : presets_view::item_menu(state, library.items)) labels.push_back(e.label);
    EXPECT_EQ(labels,
              (std::vector<std::string_view>{"Open", "Copy", "Trim", "Folder", "Unstar", "Save", "Cancel", "Delete"}));

    state.selected = 99;  // gone from the library
    // Trim belongs to 3'000, so it is absent here and index 3 is the star entry; an item that
    // can't be found counts as not starred.
    EXPECT_EQ(presets_view::item_menu(state, library.items)[3].label, "Star");

    const auto hover = presets_view::library_hover_items(state, library);
    ASSERT_GE(hover.size(), 3u + 1 + 7 + 1);
    EXPECT_EQ(hover[0].id, 1000u);
    EXPECT_EQ(hover[3].id, 8u);
    EXPECT_EQ(hover[11].id, 10u);
    EXPECT_EQ(hover[12].id, 1u);  // the menu comes last and wins
    // An id that the library lacks counts as not shown; 1'000 is present and no filter hides it.
    EXPECT_TRUE(library_view::not_shown(state, library, 99));
    EXPECT_FALSE(library_view::not_shown(state, library, 1'000));
}

}  // namespace

}  // namespace library_input_test
