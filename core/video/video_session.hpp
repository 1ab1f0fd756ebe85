// The open video or GIF in the video editor: its pending edit with the undo
// list, the picture at the playhead, the gesture in progress and the choices
// of the view (tool, output size, hover). Only the main thread touches it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/geom.hpp"
#include "core/codec/img.hpp"
#include "core/platform/event.hpp"
#include "core/video/video_edit.hpp"

// Tool modes of the video editor.
namespace video_tool {
inline constexpr uint8_t none = 0;
inline constexpr uint8_t cut = 1;
inline constexpr uint8_t crop = 2;
inline constexpr uint8_t blur = 3;
inline constexpr uint8_t text = 4;
inline constexpr uint8_t arrow = 5;
}  // namespace video_tool

// Gestures of the video view.
namespace video_drag {
inline constexpr uint8_t none = 255;
inline constexpr uint8_t trim_start = 0;
inline constexpr uint8_t trim_end = 1;
inline constexpr uint8_t seek = 2;
inline constexpr uint8_t cut_range = 3;
inline constexpr uint8_t draw_box = 4;
inline constexpr uint8_t move_overlay = 5;
inline constexpr uint8_t resize_overlay = 6;
inline constexpr uint8_t move_mark = 7;
inline constexpr uint8_t mark_time = 8;
}  // namespace video_drag

// What the view asks of the App after an event.
namespace video_action {
inline constexpr uint32_t none = 0;
inline constexpr uint32_t redraw = 1;
inline constexpr uint32_t seek = 2;
inline constexpr uint32_t done = 3;
inline constexpr uint32_t copy = 4;
inline constexpr uint32_t drag_out = 5;
inline constexpr uint32_t share = 6;
inline constexpr uint32_t paste = 7;
inline constexpr uint32_t close = 8;
inline constexpr uint32_t join = 9;
inline constexpr uint32_t split = 10;
inline constexpr uint32_t photo = 11;
inline constexpr uint32_t size_chosen = 12;
}  // namespace video_action

struct VideoGesture {
    uint8_t mode = video_drag::none;
    uint8_t flag = 0;
    uint32_t v1 = 0;
    uint64_t v2 = 0;
    uint64_t index = 0;
};

// The window drawing's last rendered preview, reused while nothing it was
// made from changed.
struct VideoPreview {
    bool selected = false;
    size_t selected_index = 0;
    VideoEdit edit;
    uint32_t time_ms = 0;
    uint64_t picture_key = 0;
    Image image;
};

struct VideoSession {
    // 0..12 the bar buttons, 13 Done, 14 the size button.
    std::optional<size_t> hover;
    // 0 nothing, 1 the timed mark at selection_index.
    uint32_t selection_kind = 0;
    size_t selection_index = 0;
    std::optional<size_t> text_edit;
    std::optional<VideoPreview> preview;
    std::string path;
    VideoEdit edit;
    std::vector<VideoEdit> undo;
    std::optional<Image> picture;
    // Counts every picture stored, so the preview cache can tell a new one.
    uint64_t picture_key = 0;
    uint32_t saving = 0;
    float progress = 0.0f;
    VideoGesture drag;
    uint64_t item_id = 0;
    Point pointer;
    uint32_t playhead_ms = 0;
    bool playing = false;
    bool size_chosen = false;
    bool size_row_open = false;
    // 0 the source size, 1 1080, 2 720, 3 480 (the shorter side).
    uint8_t out_height = 0;
    uint8_t tool = video_tool::none;

    // Something to save: an edit, or a chosen size smaller than the source.
    bool has_changes() const;

    // Appends a copy of the edit to the undo list.
    void push_undo();
    // Drops the newest undo entry when it equals the edit: a gesture that
    // changed nothing leaves no undo step.
    void drop_unchanged_undo();
    // A picture over the middle of the frame, with an undo step.
    void add_image_overlay(Image picture);
    // Stores the picture at the playhead; an absent one changes nothing.
    void set_frame(std::optional<Image> picture);

    // A bar button (0..12); the action code for the App.
    uint32_t run_command(size_t index);
    bool type_text(std::string_view text);
    bool text_key(const Event& key);
    // Ends a text edit; whether one was active.
    bool end_text_edit();
    bool delete_selected();

    bool is_gif() const;
    std::optional<size_t> selected_mark() const;
};

namespace video_session {

// The size of the frames a save writes: the crop (or the frame cut to even
// sides), reduced so that its shorter side is the chosen height when it is
// above it.
FrameSize output_size(const VideoEdit& edit, uint8_t out_height);

// The edit of a freshly opened or freshly saved video.
VideoEdit fresh_edit(uint32_t width, uint32_t height, uint32_t duration_ms, bool gif);

// Whether the name ends in ".gif", ASCII letters in any case.
bool is_gif_name(std::string_view name);

}  // namespace video_session
