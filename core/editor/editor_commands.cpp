// The editor's command layer: bar and tray actions, keys, tools, styles,
// saved looks, deleting and nudging marks, and typing into Text marks.
#include <algorithm>
#include <array>
#include <cmath>

#include "core/base/num.hpp"
#include "core/base/utf8.hpp"
#include "core/editor/editor.hpp"
#include "core/editor/editor_extras.hpp"
#include "core/platform/event.hpp"

namespace editor {
namespace {

// Leaves save_tray alone, so callers that open another tray clear it themselves, while action 304
// can still read and flip it after this call.
void close_trays(EditorState& s) {
    s.resize_tray = s.look_tray = s.text_tray = s.turn_tray = s.margin_tray = false;
}

void fit_if(EditorState& s, bool changed) {
    if (changed) fit_view(s);
}

// Undo and redo may bring back a picture of another size. A view that was fitted is fitted again,
// while a view the user has zoomed or moved stays where it is.
void fit_if_fitted(EditorState& s) {
    if (s.fitted) fit_view(s);
}

// The range 1 to 16 limits which tools remember a style of their own. select_tool and apply_style
// both ask here, so a style is stored and recalled for the same set of tools.
bool has_tool_style(Tool t) {
    const auto n = static_cast<uint8_t>(t);
    return n >= 1 && n <= 16;
}

// Gives a mark the new colour without losing its translucency. A mark of 0x80FF0000 restyled with
// 0xFF00FF00 becomes 0x8000FF00. A colour of exactly 0 takes the style made fully opaque, and
// other marks with alpha 0 or 255 take the style as it is, alpha included.
Color restyled(Color mark, Color style) {
    const uint32_t alpha = mark >> 24;
    if (mark == 0) return style | 0xFF000000u;
    if (alpha != 0 && alpha != 255) return (style & 0x00FFFFFFu) | (alpha << 24);
    return style;
}

// After a width (or height) edit: the other side keeps the picture's shape.
uint32_t other_side(double edited, double this_side, double other) {
    // Zero sides count as 1, which keeps the division defined. For a 1600 by 1200 picture, an
    // edited width of 800 gives 1200 * 800 / 1600 = 600. The result stays between 1 and max_side,
    // so the cast cannot overflow.
    if (this_side == 0) this_side = 1;
    if (other == 0) other = 1;
    const double v = std::round(other * edited / this_side);
    if (v < 1) return 1;
    return static_cast<uint32_t>(std::min(v, double{editor_extras::max_side}));
}

// Follows the focused field: with focus 0 the height is derived from the width, with focus 1 the
// width from the height, and with no focus both stay. The ratio comes from the picture itself, not
// from the fields, so rounding does not build up over several keystrokes.
void recompute_aspect(EditorState& s) {
    if (!s.keep_aspect) return;
    const double w = s.doc.image.width, h = s.doc.image.height;
    if (s.resize_focus == 0)
        s.resize_height = other_side(s.resize_width, w, h);
    else if (s.resize_focus == 1)
        s.resize_width = other_side(s.resize_height, h, w);
}

// Focus 2 means that neither field has the keyboard. Both fields start from the picture's present
// size, so after a resize this has to run once the picture has been replaced.
void reset_resize_fields(EditorState& s) {
    s.resize_width = s.doc.image.width;
    s.resize_height = s.doc.image.height;
    s.resize_focus = 2;
    s.keep_aspect = true;
}

// The pointer leads into the state itself, so writing through it edits the field. Null means no
// field is focused.
uint32_t* focused_field(EditorState& s) {
    if (s.resize_focus == 0) return &s.resize_width;
    if (s.resize_focus == 1) return &s.resize_height;
    return nullptr;
}

// An empty result tells handle_key to treat the key as if the tray were closed. With a focused
// field every key is consumed here, so a letter cannot switch tools while a size is being entered.
std::optional<EditorResult> resize_tray_key(EditorState& s, const Key& key) {
    const bool focused = s.resize_focus != 2;
    switch (key.kind) {
        case KeyKind::Escape:
            // The first Escape drops the edit and the focus, the second closes the tray.
            if (focused)
                reset_resize_fields(s);
            else
                s.resize_tray = false;
            return redraw;
        case KeyKind::Return:
            if (!focused) return std::nullopt;
            // The fields are passed on before the reset below overwrites them with the picture's
            // size.
            fit_if(s, resize_picture(s, s.resize_width, s.resize_height));
            reset_resize_fields(s);
            return redraw;
        case KeyKind::Tab:
            if (!focused) return std::nullopt;
            s.resize_focus = s.resize_focus == 0 ? 1 : 0;
            return redraw;
        // Integer division drops the last digit: 1234 becomes 123, and a single digit becomes 0.
        // The other side is then derived again.
        case KeyKind::Delete:
            if (!focused) return std::nullopt;
            *focused_field(s) /= 10;
            recompute_aspect(s);
            return redraw;
        default:
            if (!focused) return std::nullopt;
            return redraw;
    }
}

uint32_t upper(uint32_t ch) { return ch >= 'a' && ch <= 'z' ? ch - 32 : ch; }

}  // namespace

// Turns a button id into a state change or into an outcome for the caller to carry out, such as
// Copy or Save. Ids that match nothing still ask for a redraw. Keyboard undo and redo come through
// here too, so they refit the view just as the buttons do.
EditorResult run_action(EditorState& s, uint32_t id) {
    // The tool's number is the id less 100, so 100 is tool 0 and 118 is tool 18.
    if (id >= 100 && id <= 118) {
        s.text_tray = false;
        select_tool(s, static_cast<Tool>(id - 100));
        return redraw;
    }
    switch (id) {
        case 301:
            undo(s);
            fit_if_fitted(s);
            return redraw;
        case 302:
            redo(s);
            fit_if_fitted(s);
            return redraw;
        case 303: return {EditorOutcome::Copy, 0};
        case 304:
            close_trays(s);
            s.save_tray = !s.save_tray;
            return redraw;
        case 305: return {EditorOutcome::DragOut, 0};
        case 306:
            s.border_on_copy = !s.border_on_copy;
            return redraw;
        case 309: {
            // Read before close_trays clears the flags. If one of these four trays was open, the
            // button just closes it; otherwise it opens the look tray. An open text tray does not
            // count, so it gives way to the look tray.
            const bool any = s.resize_tray || s.look_tray || s.turn_tray || s.margin_tray;
            close_trays(s);
            s.save_tray = false;
            if (!any) s.look_tray = true;
            return redraw;
        }
        case 310: {
            // The old value has to be kept, because close_trays clears text_tray too and a plain
            // flip afterwards would open it every time.
            const bool was = s.text_tray;
            close_trays(s);
            s.save_tray = false;
            s.text_tray = !was;
            return redraw;
        }
        case 400: case 401: case 402: case 403: {
            // Works on a copy, so set_look receives the new look while the document still holds
            // the old one.
            PictureLook look = s.doc.look;
            PictureLook::toggle(id, look, s.style.color);
            set_look(s, look);
            return redraw;
        }
        case 410:
            close_trays(s);
            s.save_tray = false;
            s.resize_tray = true;
            reset_resize_fields(s);
            return redraw;
        case 448:
            s.stamp_kind = 255;
            return redraw;
        case 460: case 461:
            // A text action starts only while text_action is 2. With 0 or 1 the press is ignored,
            // so a second press cannot start another. Typing is ended first, which may remove a
            // blank text from the document.
            if (s.text_action != 2) return redraw;
            finish_text_edit(s);
            s.text_action = static_cast<uint8_t>(id - 460);
            return {EditorOutcome::TextActionStart, s.text_action};
        case 470:
            close_trays(s);
            s.save_tray = false;
            s.turn_tray = true;
            return redraw;
        case 471: case 472: case 473: case 474:
            fit_if(s, editor_extras::turn_picture(s, static_cast<uint8_t>(id - 471)));
            return redraw;
        case 480:
            // Saving also records the format, and the save shortcut in handle_key reads it to
            // repeat the last choice.
            s.save_tray = false;
            s.save_format = SaveFormat::Png;
            return {EditorOutcome::Save, 0};
        case 481: case 482: case 483:
            s.save_tray = false;
            s.save_format = static_cast<SaveFormat>(id - 480);
            return {EditorOutcome::SaveAs, static_cast<uint8_t>(id - 480)};
        case 490:
            close_trays(s);
            s.save_tray = false;
            s.margin_tray = true;
            return redraw;
        case 491: case 492: case 493: case 494:
            fit_if(s, editor_extras::add_space(id, s));
            return redraw;
        case 500: case 501:
            editor_extras::arrange(s, id == 500);
            return redraw;
        default:
            break;
    }
    if (id >= 420 && id <= 430) {
        fit_if(s, editor_extras::resize_action(s, id));
        return redraw;
    }
    if (id >= 440 && id <= 447) {
        s.stamp_kind = static_cast<uint8_t>(id - 440);
        return redraw;
    }
    return redraw;
}

// Looks up the letter without regard to case and returns the tool's number, or 255 for no tool. V
// is letter 21 counted from A as 0, and entry 21 is 0, so V picks tool 0. Y, Z and everything
// outside the letters have no entry.
uint8_t tool_for_key(uint32_t ch) {
    constexpr uint8_t none = 255;
    constexpr std::array<uint8_t, 24> table = {
        1,  12, 18, none, 7,  14, 8,  6,    none, none, 15, 2,  // A..L
        16, 10, 4,  5,    none, 3, 11, 9,   17,   0,    none, 13,  // M..X
    };
    ch = upper(ch);
    if (ch < 'A' || ch > 'X') return none;
    return table[ch - 'A'];
}

// Typing ends first, while the selection and the text index still belong together. Select keeps
// the selection and the current style; the other tools drop the selection and bring back the style
// last used with them, if there is one.
void select_tool(EditorState& s, Tool tool) {
    finish_text_edit(s);
    s.tool = tool;
    if (tool == Tool::Select) return;
    s.selection.reset();
    const auto& remembered = s.tool_styles[static_cast<size_t>(tool)];
    if (has_tool_style(tool) && remembered) s.style = *remembered;
}

// The style is remembered for the current tool even when no mark is selected. A selected mark is
// then changed in those respects that the two flags name.
void apply_style(EditorState& s, bool color, bool size) {
    if (has_tool_style(s.tool)) s.tool_styles[static_cast<size_t>(s.tool)] = s.style;
    if (!s.selection || *s.selection >= s.doc.marks.size()) return;
    EditSnapshot before = snapshot_before(s.doc);
    Mark& m = s.doc.marks[*s.selection];
    const Color c = s.style.color;
    const float d = static_cast<float>(s.style.size);
    const float r = size_factor(s.doc);
    const auto recolor = [&](Color& mc) {
        if (color) mc = restyled(mc, c);
    };
    // Each kind derives its measure from the style size d and the factor r. With d = 3 and r = 1,
    // lines get width 6, a marker 24, a text size 24 and a step 16. Blur and Pixelate have no
    // colour and take 3 * d = 9 without the factor. Kinds not listed stay as they are.
    std::visit(Overload{[&](Mark::Arrow& k) { recolor(k.color); if (size) k.width = 2 * d * r; },
                        [&](Mark::Line& k) { recolor(k.color); if (size) k.width = 2 * d * r; },
                        [&](Mark::Box& k) { recolor(k.color); if (size) k.width = 2 * d * r; },
                        [&](Mark::Ellipse& k) { recolor(k.color); if (size) k.width = 2 * d * r; },
                        [&](Mark::Pen& k) { recolor(k.color); if (size) k.width = 2 * d * r; },
                        [&](Mark::Marker& k) { recolor(k.color); if (size) k.width = (6 * d + 6) * r; },
                        [&](Mark::Text& k) { recolor(k.color); if (size) k.size = (4 * d + 12) * r; },
                        [&](Mark::Step& k) { recolor(k.color); if (size) k.size = (2 * d + 10) * r; },
                        [&](Mark::Stamp& k) { recolor(k.color); if (size) k.size = (2 * d + 10) * r; },
                        [&](Mark::Blur& k) { if (size) k.strength = static_cast<uint32_t>(3 * d); },
                        [&](Mark::Pixelate& k) { if (size) k.block = static_cast<uint32_t>(3 * d); },
                        [&](auto&) {}},
               m.data);
    // The pending text_snapshot already holds the state before typing. A separate step here would
    // split one edit in two.
    if (s.text_edit && *s.text_edit == *s.selection) return;  // part of the typing's step
    commit_undo(s, std::move(before));
}

void saved_look_action(EditorState& s, uint32_t id) {
    if (id == 600) {
        // Removing an equal look first keeps the list free of duplicates, so saving a look again
        // moves it to the front. At most six remain, and the oldest falls off the end.
        std::erase(s.saved_looks, s.style);
        s.saved_looks.insert(s.saved_looks.begin(), s.style);
        if (s.saved_looks.size() > 6) s.saved_looks.resize(6);
        return;
    }
    if (id < 601 || id > 606) return;
    const size_t n = id - 601;
    // A slot that has not been filled yet changes nothing.
    if (n >= s.saved_looks.size()) return;
    s.style.color = s.saved_looks[n].color;
    s.style.size = std::clamp<uint32_t>(s.saved_looks[n].size, 1, 10);
    apply_style(s, true, true);
}

// If text is being typed, its earlier snapshot is used, so typing and deletion become one undo
// step that returns to the state before typing.
bool delete_selected(EditorState& s) {
    if (!s.selection) return false;
    EditSnapshot before = s.text_snapshot ? std::move(*s.text_snapshot) : snapshot_before(s.doc);
    s.text_snapshot.reset();
    s.text_edit.reset();
    // An index past the end erases nothing. The selection is still cleared, and commit_undo finds
    // no change to record.
    if (*s.selection < s.doc.marks.size())
        s.doc.marks.erase(s.doc.marks.begin() + static_cast<std::ptrdiff_t>(*s.selection));
    s.selection.reset();
    commit_undo(s, std::move(before));
    return true;
}

// Each call is one undo step of its own. The result tells whether something was selected, so a
// stale index still counts as true although nothing moves.
bool nudge_selected(EditorState& s, float dx, float dy) {
    if (!s.selection) return false;
    if (*s.selection >= s.doc.marks.size()) return true;
    EditSnapshot before = snapshot_before(s.doc);
    Mark::translate(s.doc.marks[*s.selection], dx, dy);
    commit_undo(s, std::move(before));
    return true;
}

namespace {

// Null unless typing is under way and its index still leads to a Text mark. The pointer reaches
// into the marks vector, so it must not be kept across an insertion or removal of marks.
Mark::Text* typed_mark(EditorState& s) {
    if (!s.text_edit || *s.text_edit >= s.doc.marks.size()) return nullptr;
    return s.doc.marks[*s.text_edit].as<Mark::Text>();
}

}  // namespace

// Adds to the end of the edited text and returns false when there is none. No undo step is
// recorded here; finish_text_edit does that for the whole typing.
bool type_text(EditorState& s, std::string_view input) {
    Mark::Text* t = typed_mark(s);
    if (!t) return false;
    // Valid UTF-8 first, so that every sequence is whole; control characters
    // other than the newline (U+0000..U+001F, U+007F..U+009F) are dropped.
    const std::string valid = utf8::to_valid(input);
    for (size_t i = 0; i < valid.size();) {
        const auto lead = static_cast<uint8_t>(valid[i]);
        // The lead byte gives the sequence's length: 0xC3 starts two bytes, 0xE2 three and 0xF0
        // four. U+0080 to U+009F are encoded as 0xC2 followed by 0x80 to 0x9F, hence the look at
        // the second byte, which exists because the input is valid.
        const size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const bool control = lead == 127 || (lead < 32 && lead != 10) ||
                             (lead == 0xC2 && static_cast<uint8_t>(valid[i + 1]) <= 0x9F);
        if (!control) t->text.append(valid, i, len);
        i += len;
    }
    s.changed = true;
    return true;
}

void erase_last_char(EditorState& s) {
    Mark::Text* t = typed_mark(s);
    if (!t || t->text.empty()) return;
    // Continuation bytes have the form 10xxxxxx. Stepping back over them finds the lead byte, so
    // an é stored as C3 A9 goes as a whole and the text stays valid UTF-8.
    size_t at = t->text.size() - 1;
    while (at > 0 && (static_cast<uint8_t>(t->text[at]) & 0xC0) == 0x80) --at;
    t->text.erase(at);
}

// The order decides who gets a key: the resize tray, then typing, then command shortcuts, then
// tools and marks. While a text is edited, keys other than Escape, Return and Delete give nothing
// here, and the characters themselves arrive through handle_text.
EditorResult handle_key(EditorState& s, const Key& key, bool command, bool shift) {
    if (s.resize_tray)
        if (auto r = resize_tray_key(s, key)) return *r;
    if (s.text_edit) {
        switch (key.kind) {
            case KeyKind::Escape:
                finish_text_edit(s);
                return redraw;
            case KeyKind::Return:
                if (shift)
                    type_text(s, "\n");
                else
                    finish_text_edit(s);
                return redraw;
            case KeyKind::Delete:
                erase_last_char(s);
                return redraw;
            default:
                return nothing;
        }
    }
    if (command) {
        if (key.kind != KeyKind::Char) return nothing;
        switch (upper(key.code)) {
            case '0':
                fit_view(s);
                return redraw;
            case 'C': return {shift ? EditorOutcome::CopyMark : EditorOutcome::Copy, 0};
            case 'S':
                if (shift) {
                    // An open save tray stays open; the shortcut does not toggle it as action 304
                    // does.
                    if (!s.save_tray) {
                        close_trays(s);
                        s.save_tray = true;
                    }
                    return redraw;
                }
                if (s.save_format == SaveFormat::Png) return {EditorOutcome::Save, 0};
                return {EditorOutcome::SaveAs, static_cast<uint8_t>(s.save_format)};
            case 'V': return {EditorOutcome::Paste, 0};
            case 'Z': return run_action(s, shift ? 302 : 301);
            case 'Y': return run_action(s, 302);
            default: return nothing;
        }
    }
    const float step = shift ? 10.0f : 1.0f;
    switch (key.kind) {
        case KeyKind::Char: {
            const uint8_t t = tool_for_key(key.code);
            if (t == 255) return nothing;
            select_tool(s, static_cast<Tool>(t));
            return redraw;
        }
        case KeyKind::Escape:
            // Escape undoes one layer per press: first the selection, then the tool, and only with
            // neither left does it ask to close the editor.
            if (s.selection) {
                s.selection.reset();
                return redraw;
            }
            if (s.tool != Tool::Select) {
                select_tool(s, Tool::Select);
                return redraw;
            }
            return {EditorOutcome::Close, 0};
        case KeyKind::Return:
            if (s.tool != Tool::Crop) return nothing;
            select_tool(s, Tool::Select);
            fit_view(s);
            return redraw;
        case KeyKind::Delete:
        case KeyKind::ForwardDelete: return delete_selected(s) ? redraw : nothing;
        case KeyKind::Left: return nudge_selected(s, -step, 0) ? redraw : nothing;
        case KeyKind::Right: return nudge_selected(s, step, 0) ? redraw : nothing;
        case KeyKind::Up: return nudge_selected(s, 0, -step) ? redraw : nothing;
        case KeyKind::Down: return nudge_selected(s, 0, step) ? redraw : nothing;
        default: return nothing;
    }
}

// A focused size field takes the input before any text mark does.
EditorResult handle_text(EditorState& s, std::string_view text) {
    uint32_t* field = focused_field(s);
    if (!field) return type_text(s, text) ? redraw : nothing;
    for (const char ch : text) {
        if (ch < '0' || ch > '9') continue;
        // Appends a digit: 12 followed by 3 gives 123. The 64-bit sum cannot overflow before it is
        // capped at max_side. Other characters are skipped, so pasted text such as "1 200" adds
        // 1200.
        const uint64_t v = uint64_t{*field} * 10 + static_cast<uint64_t>(ch - '0');
        *field = static_cast<uint32_t>(std::min<uint64_t>(v, editor_extras::max_side));
    }
    recompute_aspect(s);
    return redraw;
}

}  // namespace editor
