// The pending edits of one video or GIF: trim, cut-out ranges, crop, blur
// boxes, pictures over the frame and marks shown for a time range. A plain
// value kept apart from the file until it is saved; the editor's undo list
// holds whole copies of it, which share the pictures laid over the frame.
//
// Times are source times in ms from the start of the file; coordinates are
// source-frame pixels (before the crop), y down.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/base/geom.hpp"
#include "core/codec/img.hpp"
#include "core/editor/mark.hpp"

// A mark that shows while start_ms <= t < end_ms.
struct TimedMark {
    Mark mark;
    uint32_t start_ms = 0;
    uint32_t end_ms = 0;

    friend bool operator==(const TimedMark&, const TimedMark&) = default;
};

// A picture of its own (straight alpha) scaled into `rect` on every frame.
// Its pixels never change once it is laid over the frame, so every copy of
// the edit (undo steps, the preview, a save's job) shares them: a hundred
// gestures with a large picture on the video hold it once.
struct ImageOverlay {
    std::shared_ptr<const Image> image;
    Rect rect;

    ImageOverlay() = default;
    ImageOverlay(Image picture, Rect at) : image(std::make_shared<const Image>(std::move(picture))), rect(at) {}

    friend bool operator==(const ImageOverlay& a, const ImageOverlay& b) {
        if (a.rect != b.rect) return false;
        if (a.image == b.image) return true;
        return a.image && b.image && *a.image == *b.image;
    }
};

// A source time range, start inclusive, end exclusive.
struct TimeRange {
    uint32_t start = 0;
    uint32_t end = 0;

    friend bool operator==(const TimeRange&, const TimeRange&) = default;
};

struct FrameSize {
    uint32_t width = 0;
    uint32_t height = 0;

    friend bool operator==(const FrameSize&, const FrameSize&) = default;
};

struct VideoEdit {
    // Sorted by start; disjoint and not touching once cut_range made them.
    std::vector<TimeRange> cuts;
    // Blurred in every frame, in list order.
    std::vector<Rect> blur_boxes;
    // Drawn over every frame in list order, later ones on top.
    std::vector<ImageOverlay> overlays;
    std::vector<TimedMark> marks;
    FrameSize min_crop{96, 64};
    // The output area of the frame; none is the whole frame.
    std::optional<Rect> crop;
    uint32_t duration_ms = 0;
    uint32_t trim_start = 0;
    // Exclusive.
    uint32_t trim_end = 0;
    uint32_t width = 0;
    uint32_t height = 0;

    friend bool operator==(const VideoEdit&, const VideoEdit&) = default;

    // The edit of a freshly opened source: nothing changed, the whole length
    // kept, the smallest crop that of a movie or of a GIF.
    static VideoEdit create(uint32_t width, uint32_t height, uint32_t duration_ms, bool gif);

    // The lists copied; the overlays' pixels shared.
    static VideoEdit clone(const VideoEdit& e) { return e; }
    // Every field equal; marks compare as Mark::eq does.
    static bool eq(const VideoEdit& a, const VideoEdit& b) { return a == b; }
    // Releases the lists, the overlay pixels and the marks.
    static void drop(VideoEdit& e);

    // [trim_start, trim_end) minus the cuts, in order.
    static std::vector<TimeRange> kept_segments(const VideoEdit& e);
    // The length of the output.
    static uint32_t kept_ms(const VideoEdit& e);
    // Where in the output source time t shows; none when t is not kept.
    static std::optional<uint32_t> output_time(const VideoEdit& e, uint32_t t);
    // The first kept source time at or after t.
    static std::optional<uint32_t> next_kept_time(const VideoEdit& e, uint32_t t);

    // Takes the range between two source times out of the output. Refused
    // (false, nothing changed) when it is empty or would leave less than
    // 500 ms.
    static bool cut_range(VideoEdit& e, uint32_t a, uint32_t b);
    // Adds the rect clipped to the frame; refused when less than 4 × 4 is left.
    static bool add_blur_box(VideoEdit& e, const Rect& rect);
    // Clips, rounds to even sides, widens to the smallest crop and moves it
    // back inside the frame; a request under 16 px either way clears it.
    static void set_crop(VideoEdit& e, const std::optional<Rect>& rect);

    // The output frame for source time t: blur boxes, then overlays, then the
    // marks shown at t, cut to the crop or to the frame's even size.
    static Image render_frame(const VideoEdit& e, const Image& source, uint32_t t);
};

namespace video_edit {

// Appends a copy of the current edit to an undo list (no length limit).
void push_undo(const VideoEdit& current, std::vector<VideoEdit>& undo);

// Lays a picture over the middle of the frame, a third of its width wide,
// after an undo step. An empty picture is dropped and nothing else happens.
void add_image_overlay(VideoEdit& current, std::vector<VideoEdit>& undo, Image picture);

// Draws a picture scaled into rect (nearest neighbour), blended over the frame.
void blit_overlay(Image& frame, const Image& picture, const Rect& rect);

// Pixelates the rect (clipped to the frame) in blocks, then softens it with
// one horizontal and one vertical box blur.
void blur_region(Image& frame, const Rect& rect);

// One box blur along the rows (horizontal) or columns of a rect that lies
// inside the frame; the window shrinks at the ends of a line.
void box_blur_pass(Image& frame, const Rect& rect, uint32_t radius, bool horizontal);

// Paints the marks shown at t. `selected` is an index into `marks`; it gets
// its selection decoration only when that mark shows.
void render_marks_at(const std::vector<TimedMark>& marks, Image& frame, uint32_t t, bool selected,
                     size_t selected_index);

}  // namespace video_edit
