#include "mac/video/segment_writer.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "mac/bridge/bridge.hpp"
#include "mac/video/seg.hpp"

namespace fs = std::filesystem;

namespace segment_time {

int64_t us_of(uint64_t position) {
    return static_cast<int64_t>(static_cast<unsigned __int128>(position) * 1'000'000 / 48'000);
}

uint64_t position_of(int64_t us) {
    if (us <= 0) return 0;
    return static_cast<uint64_t>(static_cast<unsigned __int128>(us) * 48'000 / 1'000'000);
}

}  // namespace segment_time

std::string SegmentWriter::segment_path(std::string_view segs_dir, uint32_t index) {
    return fmt::format("{}/seg-{:05}.mp4", segs_dir, index);
}

Result<SegmentWriter> SegmentWriter::create(std::string output_path, uint32_t width, uint32_t height, bool audio) {
    SegmentWriter w;
    w.output_path_ = std::move(output_path);
    w.segs_dir_ = w.output_path_ + ".segs";
    std::error_code ec;
    fs::remove_all(w.segs_dir_, ec);
    fs::create_directories(w.segs_dir_, ec);
    if (ec || !fs::is_directory(w.segs_dir_)) {
        return fail(fmt::format("{}: {}", w.segs_dir_, ec ? ec.message() : "not a folder"));
    }
    auto first = video_file::open(segment_path(w.segs_dir_, 0), width, height, true, audio, 0);
    if (!first) return std::unexpected(std::move(first.error()));
    w.current_ = std::make_unique<VideoFileWriter>(std::move(*first));
    w.width_ = width;
    w.height_ = height;
    w.audio_ = audio;
    return w;
}

SegmentWriter::~SegmentWriter() { release_all(); }

void SegmentWriter::release_all() {
    for (Writer* w : {&current_, &previous_}) {
        if (*w) video_file::release_writer(**w);
        w->reset();
    }
    for (Writer& w : finishing_) video_file::release_writer(*w);
    finishing_.clear();
}

Result<void> SegmentWriter::roll(int64_t t) {
    while (t >= segment_start_ + segment_length_us) {
        const int64_t next_start = segment_start_ + segment_length_us;
        auto next = video_file::open(segment_path(segs_dir_, segment_index_ + 1), width_, height_, true, audio_,
                                     static_cast<uint64_t>(next_start));
        if (!next) return std::unexpected(std::move(next.error()));
        ++segment_index_;
        if (previous_) {
            video_file::finish(*previous_, static_cast<uint64_t>(segment_start_));
            finishing_.push_back(std::move(previous_));
        }
        previous_ = std::move(current_);
        current_ = std::make_unique<VideoFileWriter>(std::move(*next));
        segment_start_ = next_start;
    }
    // Files that left the writing state are done (finished or failed).
    std::erase_if(finishing_, [](Writer& w) {
        const objc::AutoreleasePool pool;
        if (objc::send<NSInteger>(w->writer, objc::selector("status")) == 1) return false;
        video_file::release_writer(*w);
        return true;
    });
    return {};
}

void SegmentWriter::retire_previous_when_caught_up() {
    if (!previous_) return;
    if (max_video_us_ >= segment_start_ && (!audio_ || max_audio_us_ >= segment_start_)) {
        video_file::finish(*previous_, static_cast<uint64_t>(segment_start_));
        finishing_.push_back(std::move(previous_));
    }
}

Result<VideoFileWriter*> SegmentWriter::add_frame(int64_t t) {
    if (auto rolled = roll(t); !rolled) return std::unexpected(std::move(rolled.error()));
    max_video_us_ = std::max(max_video_us_, t);
    retire_previous_when_caught_up();
    return t < segment_start_ && previous_ ? previous_.get() : current_.get();
}

Result<void> SegmentWriter::add_audio(std::span<const int16_t> samples, uint64_t a) {
    for (;;) {
        const uint64_t b = a + samples.size() / 2;
        uint64_t d = segment_time::position_of(segment_start_);
        if (!(a < d && d < b)) d = segment_time::position_of(segment_start_ + segment_length_us);
        if (!(a < d && d < b)) break;
        const size_t head = static_cast<size_t>(d - a) * 2;
        if (auto first = add_audio(samples.first(head), a); !first) return first;
        samples = samples.subspan(head);
        a = d;
    }
    const int64_t start_us = segment_time::us_of(a);
    if (auto rolled = roll(start_us); !rolled) return rolled;
    max_audio_us_ = std::max(max_audio_us_, segment_time::us_of(a + samples.size() / 2));
    VideoFileWriter& target = start_us < segment_start_ && previous_ ? *previous_ : *current_;
    if (auto appended = video_file::append_audio(target, samples, a); !appended) return appended;
    retire_previous_when_caught_up();
    return {};
}

Result<void> SegmentWriter::finish(std::optional<int64_t> end_us) && {
    std::optional<uint64_t> end;
    if (end_us) end = static_cast<uint64_t>(std::max({*end_us, max_video_us_, segment_start_}));
    video_file::finish(*current_, end);
    if (previous_) {
        video_file::finish(*previous_, static_cast<uint64_t>(segment_start_));
        finishing_.push_back(std::move(previous_));
    }
    for (Writer& w : finishing_) {
        if (auto done = video_file::wait_finished(w->writer); !done) {
            std::fprintf(stderr, "recording segment: %s\n", done.error().c_str());
        }
    }
    if (auto done = video_file::wait_finished(current_->writer); !done) {
        std::fprintf(stderr, "recording last segment: %s\n", done.error().c_str());
    }
    release_all();
    return seg::join_segments(segs_dir_, output_path_);
}
