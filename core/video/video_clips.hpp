// The video editor's actions on whole clips, the parts that decide what a
// split, a join or a frame picture is made of before any file work starts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/library/library.hpp"
#include "core/video/video_edit.hpp"


namespace video_clips {

// Neither half of a split keeps less than this.
inline constexpr uint32_t min_part_ms = 500;
// The join picker lists at most this many clips.
inline constexpr size_t max_join_candidates = 6;

// The two halves of a split: the first ends where the second starts, every
// other edit stays in both.
struct SplitEdits {
    VideoEdit first;
    VideoEdit second;
};

// Splits at the playhead clamped into the trim range; none when either half
// would keep less than 500 ms of output.
std::optional<SplitEdits> split_edits(const VideoEdit& edit, uint32_t playhead_ms);

// The size of the frames an edit writes: its crop, or its frame cut to even
// sides.
FrameSize output_size(const VideoEdit& edit);

// "Frame at m:ss" of the playhead's output time (the playhead itself when it
// is not kept).
std::string frame_title(const VideoEdit& edit, uint32_t playhead_ms);

struct JoinCandidate {
    uint64_t id = 0;
    uint32_t duration_ms = 0;

    friend bool operator==(const JoinCandidate&, const JoinCandidate&) = default;
};

struct JoinChoice {
    std::vector<JoinCandidate> candidates;
    uint64_t preselected = 0;
};

// The picker in which the user chooses the clip to join to the open one.
struct JoinPick {
    // The tile under the pointer, or `cancel` for the Cancel button.
    std::optional<size_t> hover;
    std::vector<JoinCandidate> candidates;
    ThumbnailCache thumbs{{}, max_join_candidates};
    size_t preselected = 0;

    static constexpr size_t cancel = SIZE_MAX;
};

// The clips the open one can be joined with: the first six other videos in
// library order, the one recorded nearest in time always among them and
// preselected. None when there is no other video.
std::optional<JoinChoice> join_candidates(std::span<const LibraryItem> items, uint64_t open_id);

// Where a clip job writes before the result is moved: "new" put between the
// stem and the extension ("dir/a.mp4" -> "dir/a.new.mp4", "dir.v/clip" ->
// "dir.v/clip.new").
std::string output_path(std::string_view path);

// The edit of a joined part that has none of its own: the whole file, any size.
VideoEdit plain_edit(uint32_t width, uint32_t height);

// The length of one output frame at a frame rate, at least 1 ms.
uint32_t frame_ms(uint32_t frame_rate);

}  // namespace video_clips
