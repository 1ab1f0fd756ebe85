/*
 * Keeps the marks drawn over the frozen screen as one editor document whose picture is a crop of
 * the selection, and turns presses, moves, keys and text into editor calls on it. start_mark makes
 * or reuses that document and sets noting; the drag, release and typing calls use state.note
 * without a check, so they need it to exist. Pointer positions are shifted by note_origin into the
 * crop. Changes to the note raise note_version. The quick panel's buttons are handled here too,
 * with copy and close passed on to the overlay code.
 */
#include "core/ui/overlay/note.hpp"

#include <algorithm>

#include "core/base/num.hpp"
#include "core/ui/overlay/layout.hpp"

namespace {

EditorState fresh_note(Image picture) {
    EditorState note;
    note.doc.image = std::move(picture);
    note.style = MarkStyle{};
    note.tool = Tool::Arrow;
    return note;
}

// Removes the last character of the text being typed, a whole UTF-8 sequence.
bool erase_last_char(EditorState& note) {
    // text_edit is an index into the marks, so it is checked against their present count before
    // use.
    if (!note.text_edit || *note.text_edit >= note.doc.marks.size()) return false;
    Mark::Text* text = note.doc.marks[*note.text_edit].as<Mark::Text>();
    if (!text || text->text.empty()) return false;
    // Bytes of the form 10xxxxxx continue a sequence, so the walk back stops at its first byte.
    // For the bytes 61 C3 A9, end goes from 2 to 1 and only 61 is left.
    size_t end = text->text.size() - 1;
    while (end > 0 && (static_cast<unsigned char>(text->text[end]) & 0xC0) == 0x80) --end;
    text->text.erase(end);
    return true;
}

}  // namespace

namespace note {

void adapt_to_display(Mark& mark, float k, Point p) {
    std::visit(
        [&](auto& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, Mark::Arrow> || std::is_same_v<M, Mark::Line> ||
                          std::is_same_v<M, Mark::Box> || std::is_same_v<M, Mark::Ellipse> ||
                          std::is_same_v<M, Mark::Pen> || std::is_same_v<M, Mark::Marker>) {
                m.width *= k;
            } else if constexpr (std::is_same_v<M, Mark::Text>) {
                // The offset from p grows with the size, so the text keeps its place relative to
                // the pointer: with k 2, a text 10 above p ends 20 above it.
                m.size *= k;
                m.x = p.x + (m.x - p.x) * k;
                m.y = p.y + (m.y - p.y) * k;
            } else if constexpr (std::is_same_v<M, Mark::Step> || std::is_same_v<M, Mark::Stamp>) {
                m.size *= k;
            } else if constexpr (std::is_same_v<M, Mark::Blur>) {
                m.strength = num::round_to<uint32_t>(static_cast<float>(m.strength) * k);
            } else if constexpr (std::is_same_v<M, Mark::Pixelate>) {
                // The old block size is not used. With k 1.5 the result is 18 - 3 = 15, and a
                // small k still gives at least 1.
                const int64_t r = num::round_to<int64_t>(12.0f * k);
                m.block = num::clamp_to<uint32_t>(std::max<int64_t>(1, r - 3));
            }
        },
        mark.data);
}

OverlayAction start_mark(OverlayState& state) {
    const Rect area = state.clipped_selection();
    // A note belongs to one exact area. If the selection has changed since, the old note and its
    // marks are dropped and a new crop is taken.
    if (!state.note || state.note_origin != area) {
        state.note.reset();
        state.note = fresh_note(state.shot.crop(area));
        state.note_origin = area;
    }
    EditorState& n = *state.note;
    Tool tool = static_cast<Tool>(state.quick_tool);
    // The quick Blur button pixelates: a blur of screen text can still be read.
    if (tool == Tool::Blur) tool = Tool::Pixelate;
    if (n.tool != tool) editor::select_tool(n, tool);
    const Point p{state.pointer.x - static_cast<float>(state.note_origin.x),
                  state.pointer.y - static_cast<float>(state.note_origin.y)};
    // A press need not add a mark. Without this count, back() below could scale an older mark a
    // second time.
    const size_t before = n.doc.marks.size();
    editor::press(n, p.x, p.y, 6.0f * state.scale);
    if (n.doc.marks.size() > before) {
        // m is the area's short side over 1080, at least 1, and k is the display scale beyond
        // that. At scale 2, a short side of 2160 gives m 2 and k 1, so nothing changes; one of 500
        // gives m 1 and k 2.
        const float m = std::max(static_cast<float>(std::min(area.w, area.h)) / 1080.0f, 1.0f);
        const float k = std::max(state.scale, m) / m;
        if (k > 1.0f) adapt_to_display(n.doc.marks.back(), k, p);
    }
    state.noting = true;
    ++state.note_version;
    return OverlayAction::redraw();
}

void drag(OverlayState& state, bool shift, float x, float y) {
    editor::drag(*state.note, shift, x - static_cast<float>(state.note_origin.x),
                 y - static_cast<float>(state.note_origin.y));
    ++state.note_version;
}

OverlayAction release(OverlayState& state, float x, float y) {
    editor::release(*state.note, false, x - static_cast<float>(state.note_origin.x),
                    y - static_cast<float>(state.note_origin.y));
    ++state.note_version;
    return OverlayAction::redraw();
}

OverlayAction typing_key(OverlayState& state, const Key& key, Mods mods) {
    EditorState& n = *state.note;
    // Return with Shift falls to the next branch and adds a line break; Escape with Shift matches
    // no branch and leaves the text open.
    if ((key.kind == KeyKind::Escape || key.kind == KeyKind::Return) && !mods.shift) {
        editor::finish_text_edit(n);
    } else if (key.kind == KeyKind::Return) {
        editor::type_text(n, "\n");
    } else if (key.kind == KeyKind::Delete) {
        erase_last_char(n);
    }
    ++state.note_version;
    return OverlayAction::redraw();
}

OverlayAction type(OverlayState& state, std::string_view text) {
    if (!editor::type_text(*state.note, text)) return OverlayAction::nothing();
    ++state.note_version;
    return OverlayAction::redraw();
}

}  // namespace note

namespace quick {

std::optional<OverlayAction> panel_click(OverlayState& state, uint32_t id) {
    const uint32_t n = std::min<uint32_t>(state.quick_tools.n, 8);
    // Ids run from 40: the tools, then copy, undo and close. With three tools these are 40 to 42,
    // 43, 44 and 45. The test for id < 40 must come before the unsigned subtraction, which would
    // wrap.
    if (!panel_rect(state) || id < 40 || id - 40 > n + 2) return std::nullopt;
    const uint32_t i = id - 40;
    if (i < n) {
        const uint8_t tool = static_cast<uint8_t>(state.quick_tools.list[i]);
        // Pressing the active tool again turns it off; 255 means that no quick tool is on.
        state.quick_tool = state.quick_tool == tool ? 255 : tool;
        if (state.note) editor::finish_text_edit(*state.note);
        ++state.note_version;
        return OverlayAction::redraw();
    }
    if (i == n) return overlay::copy_result(state);
    if (i == n + 1) {
        if (!state.note) return OverlayAction::nothing();
        editor::finish_text_edit(*state.note);
        if (!editor::undo(*state.note)) return OverlayAction::nothing();
        ++state.note_version;
        return OverlayAction::redraw();
    }
    return overlay::handle_key(state, Key::named(KeyKind::Escape), Mods{});
}

}  // namespace quick
