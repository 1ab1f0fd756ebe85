// One picture edit and its undo history. Every editing step takes a snapshot
// of the document before it changes anything and hands it to `commit_undo`
// afterwards, which keeps it only when the document really changed.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "core/base/geom.hpp"
#include "core/codec/img.hpp"
#include "core/editor/mark.hpp"

// The picture effects of an edit.
struct PictureLook {
    uint32_t margin = 0;  // pixels of coloured border on every side
    Color margin_color = 0xFF1C1C1E;
    uint32_t corner_radius = 0;
    uint8_t torn_edge = 0;  // 0 none, 1 top, 2 bottom, 3 sides
    bool has_shadow = false;

    friend bool operator==(const PictureLook&, const PictureLook&) = default;

    // Switches one effect by its button id (400 margin line in colour c, 401
    // shadow, 402 round corners, 403 torn edge); other ids change nothing.
    static void toggle(uint32_t id, PictureLook& look, Color c);
};

struct EditDocument {
    Image image;               // the base picture
    std::vector<Mark> marks;   // painting order: the last is topmost
    PictureLook look;
    std::optional<Rect> crop;  // in picture pixels; none = the whole canvas

    // The part of picture space the editor canvas shows: the picture grown to
    // take in, with 8 pixels to spare, every mark that reaches outside it.
    // Pixel effects and blank texts do not count.
    static Rect canvas_rect(const EditDocument& doc, MeasureFn measure);
};

// The document on one side of an undo step. `image` is present only for steps
// that changed the picture's pixels.
struct EditSnapshot {
    std::vector<Mark> marks;
    std::optional<Image> image;
    PictureLook look;
    std::optional<Rect> crop;
};

// A pointer gesture on the canvas, from press to release. Handles count
// clockwise from the top-left corner: 0 top-left, 1 top, 2 top-right,
// 3 right, 4 bottom-right, 5 bottom, 6 bottom-left, 7 left.
struct Gesture {
    // A new mark, the last of the list and selected, is being drawn.
    struct Draw {
        Point start;
    };
    struct Move {
        Mark at_press;
        size_t index = 0;
        Point press;
    };
    struct Reshape {
        Mark at_press;
        size_t index = 0;
        size_t handle = 0;
        Point grab;  // handle anchor minus press point
    };
    struct NewCrop {
        Point start;
    };
    struct CropHandle {
        Rect crop;  // at the press
        uint32_t handle = 0;
    };
    struct MoveCrop {
        Rect crop;
        Point press;
    };
    struct Cut {
        Point start;
        Point current;
    };
    struct Erase {
        float tolerance = 0;
    };

    using Variant = std::variant<Draw, Move, Reshape, NewCrop, CropHandle, MoveCrop, Cut, Erase>;
    Variant data;

    Gesture() : data(Draw{}) {}
    template <class K>
        requires std::is_constructible_v<Variant, K&&>
    Gesture(K&& k) : data(std::forward<K>(k)) {}

    template <class K>
    K* as() {
        return std::get_if<K>(&data);
    }
    template <class K>
    const K* as() const {
        return std::get_if<K>(&data);
    }
};

struct EditorState;

namespace editor {

// The document before a step: marks copied, no picture, look and crop.
EditSnapshot snapshot_before(const EditDocument& doc);
// Marks, look and crop copied, and the picture too when asked for.
EditSnapshot snapshot_for_swap(const EditDocument& doc, bool with_picture);
// Records `before` as one undo step unless the document is unchanged.
void commit_undo(EditorState& state, EditSnapshot before);
// For steps that already replaced `doc.image`: records the step with the old
// picture, always.
void push_picture_step(EditorState& state, EditSnapshot before, Image old_picture);
// Puts a snapshot's side of a step into the document.
void restore_snapshot(EditorState& state, EditSnapshot snapshot);
// Ends typing: a blank edited text is removed, the typing becomes one step.
void finish_text_edit(EditorState& state);
// True when a step was taken back or redone.
bool undo(EditorState& state);
bool redo(EditorState& state);

}  // namespace editor
