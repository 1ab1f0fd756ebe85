/*
 * Keeps the undo history as two stacks of snapshots and works out how much space around the
 * picture the canvas shows. A step starts with a snapshot of the document, which goes onto the
 * undo stack if something changed, and a new step empties the redo stack. Undo and redo are the
 * same exchange with the stacks swapped: the current document is saved on one and the snapshot
 * from the other is put in its place. Pending typing is closed before such an exchange.
 */
#include "core/editor/editor_doc.hpp"

#include <algorithm>

#include "core/base/num.hpp"
#include "core/base/text.hpp"
#include "core/editor/editor.hpp"

// Sums are made in 64 bits and clamped at the end. For a 100 by 50 picture and a mark at (-10, 5)
// of 20 by 10, the result starts at (-18, -3) and measures 118 by 53: the spare 8 pixels count on
// all four sides of a mark that sticks out.
Rect EditDocument::canvas_rect(const EditDocument& doc, MeasureFn measure) {
    const int64_t pw = doc.image.width, ph = doc.image.height;
    int64_t x0 = 0, y0 = 0, x1 = pw, y1 = ph;
    for (const Mark& m : doc.marks) {
        switch (m.kind()) {
            case Mark::Kind::Blur:
            case Mark::Kind::Pixelate:
            case Mark::Kind::Spotlight:
            case Mark::Kind::Magnify:
                continue;
            case Mark::Kind::Text:
                if (text::trim(m.as<Mark::Text>()->text).empty()) continue;
                break;
            default:
                break;
        }
        const Rect b = Mark::bounds(m, measure);
        if (b.w <= 0 || b.h <= 0) continue;
        const int64_t bx1 = int64_t{b.x} + b.w, by1 = int64_t{b.y} + b.h;
        if (b.x < 0 || bx1 > pw || b.y < 0 || by1 > ph) {
            x0 = std::min(x0, int64_t{b.x} - 8);
            y0 = std::min(y0, int64_t{b.y} - 8);
            x1 = std::max(x1, bx1 + 8);
            y1 = std::max(y1, by1 + 8);
        }
    }
    return {num::clamp_to<int32_t>(x0), num::clamp_to<int32_t>(y0), num::clamp_to<int32_t>(x1 - x0),
            num::clamp_to<int32_t>(y1 - y0)};
}

namespace editor {

EditSnapshot snapshot_before(const EditDocument& doc) { return {doc.marks, std::nullopt, doc.look, doc.crop}; }

EditSnapshot snapshot_for_swap(const EditDocument& doc, bool with_picture) {
    EditSnapshot s = snapshot_before(doc);
    if (with_picture) s.image = doc.image;
    return s;
}

void commit_undo(EditorState& state, EditSnapshot before) {
    const EditDocument& doc = state.doc;
    const bool empty = !before.image && before.marks == doc.marks && before.crop == doc.crop && before.look == doc.look;
    if (empty) return;
    state.undo_stack.push_back(std::move(before));
    state.redo_stack.clear();
    state.changed = true;
}

void push_picture_step(EditorState& state, EditSnapshot before, Image old_picture) {
    before.image = std::move(old_picture);
    state.undo_stack.push_back(std::move(before));
    state.redo_stack.clear();
    state.changed = true;
}

// The selection survives if its index still exists. Typing and gestures are dropped, since they
// refer to marks of the replaced list.
void restore_snapshot(EditorState& state, EditSnapshot s) {
    EditDocument& doc = state.doc;
    doc.marks = std::move(s.marks);
    doc.look = s.look;
    doc.crop = s.crop;
    if (s.image) doc.image = std::move(*s.image);
    if (state.selection && *state.selection >= doc.marks.size()) state.selection.reset();
    state.text_edit.reset();
    state.gesture.reset();
    state.changed = true;
}

void finish_text_edit(EditorState& state) {
    if (const auto index = state.text_edit) {
        state.text_edit.reset();
        auto& marks = state.doc.marks;
        if (*index < marks.size()) {
            const auto* t = marks[*index].as<Mark::Text>();
            if (t && text::trim(t->text).empty()) {
                marks.erase(marks.begin() + static_cast<std::ptrdiff_t>(*index));
                state.selection.reset();
            }
        }
    }
    // Comes after the removal above, so a text that was added and left blank can compare equal to
    // the snapshot and leave no step.
    if (state.text_snapshot) {
        EditSnapshot s = std::move(*state.text_snapshot);
        state.text_snapshot.reset();
        commit_undo(state, std::move(s));
    }
}

namespace {

bool swap_step(EditorState& state, std::vector<EditSnapshot>& from, std::vector<EditSnapshot>& to) {
    // May push a step and empty the redo stack, so `from` is tested afterwards: unfinished typing
    // is what undo takes back, and a redo then finds nothing.
    finish_text_edit(state);
    if (from.empty()) return false;
    EditSnapshot s = std::move(from.back());
    from.pop_back();
    // Has to precede the restore, which overwrites the document. The picture is copied only if
    // this step replaces it.
    to.push_back(snapshot_for_swap(state.doc, s.image.has_value()));
    restore_snapshot(state, std::move(s));
    return true;
}

}  // namespace

bool undo(EditorState& state) { return swap_step(state, state.undo_stack, state.redo_stack); }
bool redo(EditorState& state) { return swap_step(state, state.redo_stack, state.undo_stack); }

}  // namespace editor
