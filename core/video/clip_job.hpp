// The one file job of the video editor: it reads a source frame by frame,
// renders each kept frame with the edits and writes it to a new file, a few
// milliseconds at a time. A save rewrites the open item; a split or a join
// writes a new item from one or more parts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/codec/gif_read.hpp"
#include "core/codec/gif_write.hpp"
#include "core/codec/img.hpp"
#include "core/video/video_edit.hpp"

// One input of a split or join: a movie file and its edit (none: the whole
// file as it is).
struct ClipPart {
    std::string path;
    std::optional<VideoEdit> edit;
};

struct ClipJobParts {
    std::vector<ClipPart> queue;
    // A split's first half, which the open video keeps; none for a join.
    std::optional<VideoEdit> after_edit;
    bool wrote_any = false;
    uint32_t last_out_ms = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    // The output time at which the current part starts.
    uint32_t offset_ms = 0;
    uint32_t frame_ms = 1;
    uint32_t total_ms = 0;
};

// Where a job's frames come from.
namespace clip_input {
inline constexpr uint32_t movie = 0;
inline constexpr uint32_t gif = 1;
// A save still to be started (after a split).
inline constexpr uint32_t none = 2;
}  // namespace clip_input

// What happens after a successful save.
namespace after_action {
inline constexpr uint8_t show_in_library = 0;
inline constexpr uint8_t copy = 1;
inline constexpr uint8_t share = 2;
inline constexpr uint8_t close = 3;
inline constexpr uint8_t nothing = 4;
}  // namespace after_action

struct ClipJob {
    VideoEdit edit;
    std::string input_path;
    std::string output_path;
    std::optional<Image> first_frame;
    uint32_t input = clip_input::movie;
    uint32_t gif_pending_ms = 0;
    std::optional<gif_read::GifReader> gif_reader;
    std::optional<gif::GifWriter> gif_writer;
    std::optional<ClipJobParts> parts;
    bool resize = false;
    uint32_t output_width = 0;
    uint32_t output_height = 0;
    bool finishing = false;
    bool failed = false;
    uint8_t after_action = after_action::nothing;
    // The output time of the frame read last, for the progress.
    uint32_t last_progress_ms = 0;
};
