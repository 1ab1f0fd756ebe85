// A recording written as files of one second in "{movie}.segs", joined into
// the movie at the end, so that a process killed while recording loses about
// a second at most; a file runs on past its 10 seconds when the next
// frame comes later still (a writer held up that long), so that none is
// without a picture. The folder and its "seg-NNNNN.mp4" names are a format
// of their own: a recording cut off by a crash is joined at the next start.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "mac/video/video_file.hpp"

class SegmentWriter {
public:
    static constexpr int64_t segment_length_us = 1'000'000;

    // Clears whatever is at the folder, creates it and opens segment 0.
    static Result<SegmentWriter> create(std::string output_path, uint32_t width, uint32_t height, bool audio);

    SegmentWriter(SegmentWriter&&) noexcept = default;
    SegmentWriter& operator=(SegmentWriter&&) noexcept = default;
    SegmentWriter(const SegmentWriter&) = delete;
    SegmentWriter& operator=(const SegmentWriter&) = delete;
    // A writer dropped without finish() releases its files unfinished.
    ~SegmentWriter();

    // Rolls when t (µs of recording time) has left the current segment and
    // gives the file that takes a frame of that time.
    Result<VideoFileWriter*> add_frame(int64_t t_us);

    // Interleaved 16-bit stereo samples placed at `position` (48 kHz frames
    // from the start); a chunk across segment boundaries is split there, each
    // piece going to the file whose time holds it.
    Result<void> add_audio(std::span<const int16_t> samples, uint64_t position);

    // Opens the segment holding t when t has left the current one and retires
    // files that finished writing; `picture` tells that t is a frame's time.
    Result<void> roll(int64_t t_us, bool picture = false);

    // Finishes every file, waits for them and joins the folder into the movie.
    // The movie ends at end_us (µs of recording time, not before the last
    // frame) when given; without it the last frame lasts as long as the step
    // before it.
    Result<void> finish(std::optional<int64_t> end_us = std::nullopt) &&;

    // Lets go of every file and deletes the folder, without a join.
    void discard() &&;

    const std::string& segs_dir() const { return segs_dir_; }
    static std::string segment_path(std::string_view segs_dir, uint32_t index);
    bool has_audio() const { return audio_; }
    uint32_t segment_index() const { return segment_index_; }

private:
    using Writer = std::unique_ptr<VideoFileWriter>;
    SegmentWriter() = default;
    void retire_caught_up();
    // Releases the files whose writing failed and deletes them.
    void drop_failed();
    void release_all();

    std::string output_path_;
    std::string segs_dir_;
    std::vector<Writer> finishing_;
    Writer current_;
    // Segments before the current one, in order, kept open until their sound
    // has come; each ends where the next one starts (µs). Frame times only
    // grow, so a file's pictures end once a frame reaches its end: its
    // encoder, the most memory a file holds, goes back then rather than when
    // the sound has caught up.
    struct Older {
        Writer file;
        int64_t end_us = 0;
    };
    void end_caught_up_pictures();
    std::vector<Older> older_;
    int64_t segment_start_ = 0;
    // The newest frame's time; -1 before the first. The open file has a
    // picture once this reaches its start: one without cannot be joined, so
    // the next file is not begun before it has.
    int64_t max_video_us_ = -1;
    int64_t max_audio_us_ = 0;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t segment_index_ = 0;
    bool audio_ = false;
};

namespace segment_time {
// 48 kHz frame positions and µs, both rounded down.
int64_t us_of(uint64_t position);
uint64_t position_of(int64_t us);
}  // namespace segment_time
