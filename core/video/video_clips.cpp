/*
 * Works out what a split, join or frame picture consists of, without touching a file. Lengths and
 * playhead positions go through VideoEdit's kept segments, so cut-out ranges do not count towards
 * them. The functions share no state and hand back new values, leaving the open edit and the
 * library as they were.
 */
#include "core/video/video_clips.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "core/library/lib_files.hpp"

namespace video_clips {

namespace {

// The length given to a joined part whose own length is not known yet.
constexpr uint32_t open_length_ms = 2147483647;

// Subtracts the smaller from the larger, since an unsigned difference would wrap.
uint64_t distance(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

}  // namespace

std::optional<SplitEdits> split_edits(const VideoEdit& edit, uint32_t playhead_ms) {
    const uint32_t p = std::min(std::max(playhead_ms, edit.trim_start), edit.trim_end);
    SplitEdits parts{VideoEdit::clone(edit), VideoEdit::clone(edit)};
    parts.first.trim_end = p;
    parts.second.trim_start = p;
    // Counts output, not source span: with a trim of 0 to 10000, a cut of 200 to 5000 and the
    // playhead at 5200, the first half keeps 200 + 200 = 400 ms, so there is no split.
    if (VideoEdit::kept_ms(parts.first) < min_part_ms || VideoEdit::kept_ms(parts.second) < min_part_ms)
        return std::nullopt;
    return parts;
}

FrameSize output_size(const VideoEdit& edit) {
    if (edit.crop)
        return {static_cast<uint32_t>(std::max(edit.crop->w, 0)), static_cast<uint32_t>(std::max(edit.crop->h, 0))};
    return {edit.width & ~uint32_t{1}, edit.height & ~uint32_t{1}};
}

std::string frame_title(const VideoEdit& edit, uint32_t playhead_ms) {
    const uint32_t o = VideoEdit::output_time(edit, playhead_ms).value_or(playhead_ms);
    // An output time of 83456 ms gives "1:23"; minutes are not wrapped into hours.
    return fmt::format("Frame at {}:{:02}", o / 60000, o / 1000 % 60);
}

std::optional<JoinChoice> join_candidates(std::span<const LibraryItem> items, uint64_t open_id) {
    std::vector<const LibraryItem*> others;
    for (const LibraryItem& item : items)
        if (item.kind == ItemKind::Video && item.id != open_id) others.push_back(&item);
    if (others.empty()) return std::nullopt;
    // Nearness is the difference between ids, and on a tie the earlier item wins.
    size_t nearest = 0;
    for (size_t i = 1; i < others.size(); ++i)
        if (distance(others[i]->id, open_id) < distance(others[nearest]->id, open_id)) nearest = i;
    const size_t count = std::min(others.size(), max_join_candidates);
    size_t shown = nearest;
    // A nearest clip beyond the list trades places with the last one shown: with nine others and
    // the nearest at index 8, it moves to index 5 and is preselected there.
    if (nearest >= count) {
        std::swap(others[count - 1], others[nearest]);
        shown = count - 1;
    }
    JoinChoice choice;
    for (size_t i = 0; i < count; ++i) choice.candidates.push_back({others[i]->id, others[i]->duration_ms});
    choice.preselected = shown;
    return choice;
}

std::string output_path(std::string_view path) {
    // A dot counts only if no slash or backslash follows it; in "dir.v/clip" it belongs to the
    // folder.
    const size_t dot = path.rfind('.');
    const bool has_extension =
        dot != std::string_view::npos && path.find_first_of("/\\", dot) == std::string_view::npos;
    if (!has_extension) return fmt::format("{}.new", path);
    return fmt::format("{}.new.{}", path.substr(0, dot), path.substr(dot + 1));
}

VideoEdit plain_edit(uint32_t width, uint32_t height) {
    VideoEdit e = VideoEdit::create(width, height, open_length_ms, false);
    // Replaces the larger movie minimum that create sets when its last argument is false.
    e.min_crop = {16, 16};
    return e;
}

// 30 frames per second give 33 ms, a rate of 0 counts as 1 and gives 1000, and rates above 1000
// give 1.
uint32_t frame_ms(uint32_t frame_rate) { return std::max<uint32_t>(1000 / std::max<uint32_t>(frame_rate, 1), 1); }

}  // namespace video_clips
