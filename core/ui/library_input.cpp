/*
 * Turns input events of the library screen into changes of its view state and one action with an
 * item id for the caller to carry out. handle_event passes pointer presses, releases and keys to
 * their own handlers. A press remembers the button it hit, and the release acts only if it ends on
 * that same button; item cells act on the press already. Hit testing mostly uses
 * library_hover_items, which lists the selected item's menu last, and item_at searches backwards,
 * so the menu wins over the cells under it.
 */
#include "core/ui/library_input.hpp"

#include <algorithm>
#include <cmath>

#include "core/base/num.hpp"
#include "core/raster/font.hpp"
#include "core/ui/ui_px.hpp"

namespace {

using ui_px::to_i32;

// The left and top edges belong to the rectangle, the right and bottom ones do not. The far edges
// are added in 64 bits so that they cannot overflow.
bool holds_truncated(const Rect& r, float x, float y) {
    const int64_t px = num::saturate<int32_t>(x), py = num::saturate<int32_t>(y);
    return px >= r.x && px < int64_t{r.x} + r.w && py >= r.y && py < int64_t{r.y} + r.h;
}

// The result points into `items`, so it is good only while that storage stays as it is.
const LibraryItem* find_item(std::span<const LibraryItem> items, uint64_t id) {
    for (const LibraryItem& item : items)
        if (item.id == id) return &item;
    return nullptr;
}

std::string_view chip_tip(uint32_t id) {
    switch (id) {
        case 20: return "Show everything";
        case 21: return "Show only pictures";
        case 22: return "Show only videos and GIFs";
        case 30: return "Made today";
        case 31: return "Made in the last 7 days";
        case 32: return "Made more than a week ago";
        case 40: return "Change the order";
        default: return "";
    }
}

// Both control ranges, 0 to 31 and 127 to 159, so that a tab or line break in the typed text does
// not end up in the search or the tags.
bool is_control(uint32_t c) { return c < 32 || (c >= 127 && c <= 159); }

// Appends the typed text without control characters; whether anything was added.
bool append_typed(std::string& target, std::string_view text) {
    bool added = false;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t start = pos;
        const uint32_t c = font::next_code_point(text, pos);
        // A decoder that made no progress would keep this loop running for ever.
        if (pos == start) break;
        if (is_control(c)) continue;
        // Copies the bytes as they came in instead of encoding the code point again.
        target.append(text.substr(start, pos - start));
        added = true;
    }
    return added;
}

// Steps back over UTF-8 continuation bytes (binary 10xxxxxx) to the byte that starts the last
// character and cuts there, so a two-byte letter goes as a whole.
void erase_last_char(std::string& text) {
    if (text.empty()) return;
    size_t end = text.size() - 1;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.erase(end);
}

void clamp_view_scroll(LibraryViewState& state, const Library& library) {
    const LibraryLayout laid = library_view::layout(state, library);
    // Content of 900 in a view of 600 can scroll from 0 to 300; content shorter than the view has
    // no room and stays at 0.
    const int64_t room = std::max<int64_t>(0, int64_t{laid.content_height} - laid.view_height);
    state.scroll = to_i32(std::clamp<int64_t>(state.scroll, 0, room));
}

// A tag edit belongs to the selected item, so both end together. The typed text may stay behind,
// because starting the next edit clears it.
void clear_selection(LibraryViewState& state) {
    state.selected.reset();
    state.tag_edit.reset();
}

using Answer = std::pair<LibraryAction, uint64_t>;

// Selects, opens or prepares to drag an item cell at once; for a button it only records the press,
// which pointer_up completes.
Answer pointer_down(LibraryViewState& state, const Library& library, const PointerPayload& p, uint64_t now) {
    const std::vector<LabeledRect> items = presets_view::library_hover_items(state, library);
    const auto [found, id] = library_view::item_at(items, p.x, p.y);
    state.tip.pressed_item = found ? std::optional<uint32_t>(id) : std::nullopt;
    state.tip.shown = false;
    state.tip.label.clear();
    if (!found) {
        // The search box is not among the hover items, so it is tested separately: a press in it
        // keeps the selection, while one on empty space drops it.
        if (!holds_truncated(library_view::layout(state, library).search, p.x, p.y)) clear_selection(state);
        return {LibraryAction::Redraw, 0};
    }
    // Ids from 1000 up are cells; the buttons below that wait for the release.
    if (id < 1000) return {LibraryAction::Redraw, 0};

    const LibraryLayout laid = library_view::layout(state, library);
    // Undoes the numbering of library_hover_items, where a cell's id is 1000 plus its index in the
    // layout.
    const size_t index = id - 1000;
    if (index >= laid.cells.size()) return {LibraryAction::Redraw, 0};
    const uint64_t item = laid.cells[index].id;
    // A second press on the same item counts up to 450 ms after the first: 1000 and 1450 make a
    // double click, 1000 and 1451 do not. A clock that went backwards counts as no time passed,
    // since the unsigned difference would wrap to a huge value.
    const bool double_click =
        state.last_click && state.last_click->id == item && (now > state.last_click->time ? now - state.last_click->time : 0) < 451;
    // Pressing another item ends the tag edit, while pressing the item being edited keeps what was
    // typed.
    if (state.tag_edit != item) state.tag_edit.reset();
    state.selected = item;
    if (double_click) {
        // Without this a third quick press would open the item again; dropping the drag keeps a
        // move after the double click from dragging the item out.
        state.last_click.reset();
        state.drag.reset();
        return {LibraryAction::Open, item};
    }
    state.last_click = LibraryClick{item, now};
    // Only arms the drag: PointerMove starts it once the pointer is far enough from this position.
    state.drag = LibraryDrag{p.x, p.y, item};
    return {LibraryAction::Redraw, item};
}

// Acts on a menu button when press and release hit the same one. pointer_up sends every release
// here that no other button has used, so most mismatches simply end in a redraw.
Answer menu_release(LibraryViewState& state, const Library& library, bool pressed, uint32_t pressed_id, float x,
                    float y) {
    if (!state.selected) return {LibraryAction::Redraw, 0};
    const uint64_t sel = *state.selected;
    const std::vector<LabeledRect> menu = presets_view::layout_item_menu(state, library.items);
    const auto [found, id] = library_view::item_at(menu, x, y);
    if (!pressed || !found || id != pressed_id) return {LibraryAction::Redraw, sel};
    switch (id) {
        case 1: return {LibraryAction::Open, sel};
        case 2: return {LibraryAction::Copy, sel};
        case 3: return {LibraryAction::ShowInFolder, sel};
        case 4: return {LibraryAction::Delete, sel};
        case 5: return {LibraryAction::Trim, sel};
        case 6: return {LibraryAction::ToggleStar, sel};
        case 7: {
            // Id 7 is both Tag and Save: it saves while this item's tags are being edited and
            // otherwise starts an edit. Saving leaves tag_edit set here and only reports the
            // action.
            if (state.tag_edit == sel) return {LibraryAction::SaveTags, sel};
            state.tag_edit = sel;
            state.tag_text.clear();
            if (const LibraryItem* item = find_item(library.items, sel)) {
                // Fills the edit with the present tags joined by a comma and a blank, so that
                // saving without a change does not begin from an empty text.
                for (size_t i = 0; i < item->tags.size(); ++i) {
                    if (i) state.tag_text += ", ";
                    state.tag_text += item->tags[i];
                }
            }
            return {LibraryAction::Redraw, sel};
        }
        case 9:
            state.tag_edit.reset();
            return {LibraryAction::Redraw, sel};
        default:
            return {LibraryAction::Redraw, sel};
    }
}

// Completes what pointer_down recorded. Filters, sort order and the starred switch change the
// state here, whereas the timer and the menu's commands are reported to the caller.
Answer pointer_up(LibraryViewState& state, const Library& library, const PointerPayload& p) {
    state.drag.reset();
    // Read before the reset below. The flag is kept apart from the id because 0 stands in for no
    // press.
    const bool pressed = state.tip.pressed_item.has_value();
    const uint32_t pressed_id = state.tip.pressed_item.value_or(0);
    state.tip.pressed_item.reset();
    if (pressed) {
        // The hover list is built afresh at the release, so the hit is judged by the buttons as
        // they are placed now.
        const auto hover_at_release = [&] {
            const std::vector<LabeledRect> items = presets_view::library_hover_items(state, library);
            return library_view::item_at(items, p.x, p.y);
        };
        if (pressed_id >= 20 && pressed_id <= 22) {
            const auto [found, id] = hover_at_release();
            if (!found || id != pressed_id) return {LibraryAction::Redraw, 0};
            state.kind_filter = static_cast<uint8_t>(pressed_id - 20);
        } else if (pressed_id >= 30 && pressed_id <= 32) {
            const auto [found, id] = hover_at_release();
            if (!found || id != pressed_id) return {LibraryAction::Redraw, 0};
            // 30, 31 and 32 become 1, 2 and 3, because 0 means no day filter. Releasing on the
            // active chip switches it off: with the filter at 2, chip 31 sets 0.
            const uint8_t day = static_cast<uint8_t>(pressed_id - 29);
            state.day_filter = state.day_filter == day ? 0 : day;
        }
        if ((pressed_id >= 20 && pressed_id <= 22) || (pressed_id >= 30 && pressed_id <= 32)) {
            // The filtered list may be shorter than the old scroll offset, so it starts at the
            // top. The filter and scroll must be set before not_shown, which lays out the cells
            // from this state.
            state.scroll = 0;
            // An item the filter hides must not stay selected, or the menu and the keys would act
            // on something the user cannot see.
            if (state.selected && library_view::not_shown(state, library, *state.selected)) clear_selection(state);
            return {LibraryAction::Redraw, 0};
        }
        const LibraryLayout laid = library_view::layout(state, library);
        if (pressed_id == 10 && holds_truncated(laid.timer, p.x, p.y)) return {LibraryAction::TimerButton, 0};
        if (pressed_id == 40) {
            const auto [found, id] = hover_at_release();
            if (found && id == 40) {
                // Each click moves one step round the cycle Newest, Oldest, Name, Size and back to
                // Newest.
                switch (state.sort) {
                    case LibrarySort::Newest: state.sort = LibrarySort::Oldest; break;
                    case LibrarySort::Oldest: state.sort = LibrarySort::Name; break;
                    case LibrarySort::Name: state.sort = LibrarySort::Size; break;
                    default: state.sort = LibrarySort::Newest; break;
                }
                state.scroll = 0;
                return {LibraryAction::SortChanged, 0};
            }
        }
        if (pressed_id == 8 && holds_truncated(laid.starred, p.x, p.y)) {
            state.starred_only = !state.starred_only;
            state.scroll = 0;
            // Only switching the filter on can hide the selected item, so switching it off leaves
            // the selection alone.
            if (state.starred_only && state.selected) {
                const LibraryItem* item = find_item(library.items, *state.selected);
                if (!item || !item->starred) clear_selection(state);
            }
            return {LibraryAction::Redraw, 0};
        }
    }
    return menu_release(state, library, pressed, pressed_id, p.x, p.y);
}

Answer key_event(LibraryViewState& state, const Event& event) {
    const KeyPayload* k = event.key();
    if (event.sub == 0 || !k) return {LibraryAction::Nothing, 0};
    // An open tag edit takes the keys first, so Delete shortens the tags and not the search, and
    // Escape closes the edit but keeps the selection.
    if (state.tag_edit) {
        switch (k->key.kind) {
            case KeyKind::Escape: state.tag_edit.reset(); return {LibraryAction::Redraw, 0};
            case KeyKind::Return: return {LibraryAction::SaveTags, *state.tag_edit};
            case KeyKind::Delete: erase_last_char(state.tag_text); return {LibraryAction::Redraw, 0};
            default: return {LibraryAction::Nothing, 0};
        }
    }
    switch (k->key.kind) {
        case KeyKind::Char:
            // Both cases are accepted, so the shortcut works with Shift or Caps Lock too.
            if (k->mods.primary && state.selected && (k->key.code == 'c' || k->key.code == 'C'))
                return {LibraryAction::Copy, *state.selected};
            return {LibraryAction::Nothing, 0};
        case KeyKind::Escape:
            // Escape undoes one thing at a time: the first press empties the search, the next
            // drops the selection.
            if (!state.search.empty()) {
                state.search.clear();
                return {LibraryAction::Redraw, 0};
            }
            if (state.selected) {
                clear_selection(state);
                return {LibraryAction::Redraw, 0};
            }
            return {LibraryAction::Nothing, 0};
        case KeyKind::Return:
            if (state.selected) return {LibraryAction::Open, *state.selected};
            return {LibraryAction::Nothing, 0};
        case KeyKind::Delete:
            // This key only shortens the search. Deleting the selected item takes ForwardDelete,
            // so one press too many on an empty search does no harm to the library.
            if (state.search.empty()) return {LibraryAction::Nothing, 0};
            erase_last_char(state.search);
            state.scroll = 0;
            return {LibraryAction::Redraw, 0};
        case KeyKind::ForwardDelete:
            if (state.selected) return {LibraryAction::Delete, *state.selected};
            return {LibraryAction::Nothing, 0};
        default:
            return {LibraryAction::Nothing, 0};
    }
}

}  // namespace

namespace library_view {

// Searches from the end because later items lie over earlier ones. The flag reports a hit, as an
// id of 0 alone would not tell a miss from a button numbered 0.
std::pair<bool, uint32_t> item_at(std::span<const LabeledRect> items, float x, float y) {
    const int64_t px = num::floor_to<int32_t>(x), py = num::floor_to<int32_t>(y);
    for (size_t i = items.size(); i-- > 0;) {
        const Rect& r = items[i].rect;
        if (px >= r.x && py >= r.y && px < int64_t{r.x} + r.w && py < int64_t{r.y} + r.h) return {true, items[i].id};
    }
    return {false, 0};
}

bool not_shown(LibraryViewState& state, const Library& library, uint64_t id) {
    const LibraryLayout laid = layout(state, library);
    return std::none_of(laid.cells.begin(), laid.cells.end(), [&](const LibraryCell& c) { return c.id == id; });
}

std::pair<LibraryAction, uint64_t> handle_event(LibraryViewState& state, const Library& library, const Event& event,
                                                uint64_t now_ms) {
    switch (event.kind) {
        case EventKind::PointerDown:
            if (event.sub != 0 || !event.pointer()) return {LibraryAction::Nothing, 0};
            return pointer_down(state, library, *event.pointer(), now_ms);
        case EventKind::PointerMove: {
            const PointerPayload* p = event.pointer();
            if (!p) return {LibraryAction::Nothing, 0};
            if (state.drag) {
                const float limit = 6.0f * num::effective_scale(state.scale);
                // The larger of the two distances counts, and it must exceed the limit: at a scale
                // factor of 1, a move of 6 by 6 is still a click and 7 by 0 is a drag.
                if (std::max(std::fabs(p->x - state.drag->x), std::fabs(p->y - state.drag->y)) > limit) {
                    const uint64_t id = state.drag->id;
                    // Clearing both keeps further moves from reporting the drag again and the
                    // coming release from counting as a click.
                    state.drag.reset();
                    state.tip.pressed_item.reset();
                    return {LibraryAction::DragOut, id};
                }
            }
            const std::vector<LabeledRect> items = presets_view::library_hover_items(state, library);
            return {state.tip.update(items, now_ms, p->x, p->y) ? LibraryAction::Redraw : LibraryAction::Nothing, 0};
        }
        case EventKind::PointerUp:
            if (event.sub != 0 || !event.pointer()) return {LibraryAction::Nothing, 0};
            return pointer_up(state, library, *event.pointer());
        case EventKind::Scroll: {
            const ScrollPayload* s = event.scroll();
            if (!s) return {LibraryAction::Nothing, 0};
            // The fraction is carried to the next event so that slow scrolling is not lost. At a
            // scale factor of 1, two events with dy = 0.03125 give 1.5 each: the first moves by 1
            // and keeps 0.5, the second moves by 2.
            const float acc = s->dy * 48.0f * num::effective_scale(state.scale) + state.scroll_rest;
            const float whole = std::trunc(acc);
            state.scroll_rest = acc - whole;
            // A positive dy lowers the offset, which moves the view towards the start of the list.
            state.scroll = to_i32(int64_t{state.scroll} - num::saturate<int32_t>(whole));
            clamp_view_scroll(state, library);
            return {LibraryAction::Redraw, 0};
        }
        case EventKind::Key:
            return key_event(state, event);
        case EventKind::Text: {
            const TextPayload* t = event.text();
            if (!t) return {LibraryAction::Nothing, 0};
            // Typing goes to the open tag edit and otherwise straight into the search, with no
            // need to click the box first.
            if (state.tag_edit) {
                append_typed(state.tag_text, *t);
                return {LibraryAction::Redraw, 0};
            }
            // Text made up only of control characters changes nothing, so the scroll offset stays.
            if (!append_typed(state.search, *t)) return {LibraryAction::Nothing, 0};
            state.scroll = 0;
            return {LibraryAction::Redraw, 0};
        }
        case EventKind::Resize:
            if (const SizePayload* s = event.size()) {
                state.width = s->width;
                state.height = s->height;
                state.scale = num::effective_scale(s->scale);
            }
            // A taller window leaves less room to scroll, so the offset is limited after the new
            // size is stored.
            clamp_view_scroll(state, library);
            return {LibraryAction::Redraw, 0};
        case EventKind::Timer:
            // While a button is held down no tip appears, even if one has become due.
            if (!state.tip.pressed_item && state.tip.show_if_due(now_ms)) return {LibraryAction::Redraw, 0};
            return {LibraryAction::Nothing, 0};
        default:
            return {LibraryAction::Nothing, 0};
    }
}

}  // namespace library_view

namespace presets_view {

std::vector<ItemMenuEntry> item_menu(const LibraryViewState& state, std::span<const LibraryItem> items) {
    if (!state.selected) return {};
    const uint64_t sel = *state.selected;
    const LibraryItem* item = find_item(items, sel);
    // A selected id that is no longer in the library counts as not starred.
    const bool starred = item && item->starred;
    const bool tagging = state.tag_edit == sel;
    std::vector<ItemMenuEntry> menu;
    menu.push_back({"Open", 1, 8, "Open in editor (Enter)"});
    menu.push_back({"Copy", 2, 18, "Copy (Ctrl+C)"});
    // The trim answer holds only for the item it was given for; after another item is selected,
    // the ids differ and the button is left out.
    if (state.trim_ok == 1 && state.trim_id == sel) menu.push_back({"Trim", 5, 38, "Cut the start or end"});
    menu.push_back({"Folder", 3, 28, "Show in folder"});
    if (starred) menu.push_back({"Unstar", 6, 43, "Take the star off"});
    else menu.push_back({"Star", 6, 41, "Star it; the Starred button finds it"});
    if (tagging) {
        // Save takes over the id of Tag, and menu_release tells them apart by the open edit.
        menu.push_back({"Save", 7, 30, "Save the tags (Enter)"});
        menu.push_back({"Cancel", 9, 24, "Keep the old tags (Esc)"});
    } else {
        menu.push_back({"Tag", 7, 42, "Add words to find it later"});
    }
    menu.push_back({"Delete", 4, 21, "Delete (Del)"});
    return menu;
}

// Places the entries of item_menu in the same order. The label of each rectangle holds the tip,
// not the button's word, although the width is measured from the word.
std::vector<LabeledRect> layout_item_menu(const LibraryViewState& state, std::span<const LibraryItem> items) {
    const std::vector<ItemMenuEntry> menu = item_menu(state, items);
    if (menu.empty()) return {};
    const float s = num::effective_scale(state.scale);
    const int64_t bar = num::units(88.0f, s), bh = num::units(48.0f, s), gap = num::units(8.0f, s);
    std::vector<int64_t> widths;
    int64_t total = 0;
    for (const ItemMenuEntry& e : menu) {
        widths.push_back(num::ceil_to<int32_t>(s * 68.0f + font::embedded_font(FontId::Bold).text_width(e.label, 15.0f * s)));
        total += widths.back();
    }
    const int64_t n = static_cast<int64_t>(menu.size());
    int64_t x = (int64_t{state.width} - total - (n - 1) * gap) / 2;
    // The buttons sit in the middle of a bar along the bottom edge: with a height of 600, a bar of
    // 88 and buttons of 48, they start at 512 + 20 = 532.
    const int64_t y = (int64_t{state.height} - bar) + (bar - bh) / 2;
    std::vector<LabeledRect> out;
    for (size_t i = 0; i < menu.size(); ++i) {
        out.push_back({std::string(menu[i].tip), Rect{to_i32(x), to_i32(y), to_i32(widths[i]), to_i32(bh)}, menu[i].id});
        x += widths[i] + gap;
    }
    return out;
}

std::vector<LabeledRect> library_hover_items(LibraryViewState& state, const Library& library) {
    const LibraryLayout laid = library_view::layout(state, library);
    std::vector<LabeledRect> out;
    const int64_t gx0 = laid.grid_left, gy0 = laid.grid_top;
    const int64_t gx1 = gx0 + laid.grid_width, gy1 = gy0 + laid.view_height;
    for (size_t i = 0; i < laid.cells.size(); ++i) {
        const Rect& c = laid.cells[i].rect;
        // Cuts each cell to the visible grid so that a part scrolled out of view cannot be hit: a
        // cell from 80 to 180 under a grid top of 120 keeps 120 to 180.
        const int64_t x0 = std::max<int64_t>(c.x, gx0), y0 = std::max<int64_t>(c.y, gy0);
        const int64_t x1 = std::min<int64_t>(int64_t{c.x} + c.w, gx1), y1 = std::min<int64_t>(int64_t{c.y} + c.h, gy1);
        if (x1 - x0 < 1 || y1 - y0 < 1) continue;
        // The id is made from the index in the layout and not in this list, since skipped cells
        // would shift it. The upper limit keeps 1000 plus the index within 32 bits.
        out.push_back({"", Rect{to_i32(x0), to_i32(y0), to_i32(x1 - x0), to_i32(y1 - y0)},
                       static_cast<uint32_t>(1000 + std::min<size_t>(i, 0xFFFF0000u))});
    }
    out.push_back({"Show only starred", laid.starred, 8});
    for (const FilterChip& chip : laid.chips)
        out.push_back({std::string(chip_tip(chip.id)), Rect{chip.x, chip.y, chip.w, chip.h}, chip.id});
    out.push_back({state.timed_running ? "Stop the timed shots" : "Shots on a timer", laid.timer, 10});
    // Added last so that the backward search of item_at finds the menu before a cell it covers.
    for (LabeledRect& r : layout_item_menu(state, library.items)) out.push_back(std::move(r));
    return out;
}

}  // namespace presets_view
