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
    if (current_) video_file::release_writer(*current_);
    current_.reset();
    for (Older& o : older_) video_file::release_writer(*o.file);
    older_.clear();
    for (Writer& w : finishing_) video_file::release_writer(*w);
    finishing_.clear();
}

Result<void> SegmentWriter::roll(int64_t t, bool picture) {
    if (picture && t >= segment_start_ + segment_length_us && max_video_us_ >= segment_start_) {
        // Straight to the segment holding t: a stretch without frames stays
        // in the file before it rather than making a file without a picture.
        // Sound that runs ahead of the pictures (a capture thread held off
        // the processor, or the last sound drained at a stop just before a
        // file's end) stays in the open file for the same reason: only a
        // picture opens the next file.
        // A picture that came late into the open file stays in it.
        const int64_t next_start = std::max(t / segment_length_us * segment_length_us, max_video_us_ + 1);
        // A frame that starts the next file ends the pictures of this one:
        // its encoder goes before the next one's is made, so that two are
        // never held at once.
        if (next_start <= t) video_file::finish_pictures(*current_);
        auto next = video_file::open(segment_path(segs_dir_, segment_index_ + 1), width_, height_, true, audio_,
                                     static_cast<uint64_t>(next_start));
        if (!next) return std::unexpected(std::move(next.error()));
        ++segment_index_;
        older_.push_back(Older{std::move(current_), next_start});
        current_ = std::make_unique<VideoFileWriter>(std::move(*next));
        segment_start_ = next_start;
    }
    // Files that finished are done. One that failed to finish (a full disk)
    // ends the recording now; it stays until finish() deletes it.
    std::optional<std::string> failure;
    std::erase_if(finishing_, [&](Writer& w) {
        const objc::AutoreleasePool pool;
        const auto status = objc::send<NSInteger>(w->writer, objc::selector("status"));
        if (status == 1) return false;
        if (status == 3) {
            if (!failure) {
                failure = objc::error_with_context("writing failed", objc::send<id>(w->writer, objc::selector("error")))
                              .error();
            }
            return false;
        }
        video_file::release_writer(*w);
        return true;
    });
    if (failure) return fail(std::move(*failure));
    return {};
}

void SegmentWriter::end_caught_up_pictures() {
    for (Older& o : older_) {
        if (max_video_us_ >= o.end_us) video_file::finish_pictures(*o.file);
    }
}

void SegmentWriter::retire_caught_up() {
    end_caught_up_pictures();
    size_t done = 0;
    for (; done < older_.size(); ++done) {
        const int64_t end = older_[done].end_us;
        if (max_video_us_ < end || (audio_ && max_audio_us_ < end)) break;
        video_file::finish(*older_[done].file, static_cast<uint64_t>(end));
        finishing_.push_back(std::move(older_[done].file));
    }
    older_.erase(older_.begin(), older_.begin() + static_cast<std::ptrdiff_t>(done));
}

Result<VideoFileWriter*> SegmentWriter::add_frame(int64_t t) {
    t = std::max<int64_t>(t, 0);  // no picture comes before the recording starts
    if (auto rolled = roll(t, true); !rolled) return std::unexpected(std::move(rolled.error()));
    max_video_us_ = std::max(max_video_us_, t);
    retire_caught_up();
    if (t < segment_start_) {
        for (Older& o : older_) {
            if (t >= o.end_us) continue;
            if (o.file->pictures_ended) return fail(fmt::format("a frame at {} µs came after a later one", t));
            return o.file.get();
        }
    }
    return current_.get();
}

Result<void> SegmentWriter::add_audio(std::span<const int16_t> samples, uint64_t a) {
    // Each piece goes to the open file whose time holds its start and is cut
    // where that file's time ends; sound before every open file goes to the
    // first of them.
    while (samples.size() >= 2) {
        if (auto rolled = roll(segment_time::us_of(a)); !rolled) return rolled;
        VideoFileWriter* target = current_.get();
        uint64_t end = segment_time::position_of(segment_start_ + segment_length_us);
        for (Older& o : older_) {
            if (a < segment_time::position_of(o.end_us)) {
                target = o.file.get();
                end = segment_time::position_of(o.end_us);
                break;
            }
        }
        const size_t n = a < end && end - a < samples.size() / 2 ? static_cast<size_t>(end - a) * 2 : samples.size();
        max_audio_us_ = std::max(max_audio_us_, segment_time::us_of(a + n / 2));
        if (auto appended = video_file::append_audio(*target, samples.first(n), a); !appended) return appended;
        samples = samples.subspan(n);
        a += n / 2;
    }
    retire_caught_up();
    return {};
}

void SegmentWriter::discard() && {
    release_all();
    std::error_code ignored;
    fs::remove_all(segs_dir_, ignored);
}

void SegmentWriter::drop_failed() {
    const auto failed = [](Writer& w) {
        if (!w) return false;
        const objc::AutoreleasePool pool;
        if (objc::send<NSInteger>(w->writer, objc::selector("status")) != 3) return false;
        const std::string path = w->path;
        video_file::release_writer(*w);
        std::error_code ignored;
        fs::remove(path, ignored);
        return true;
    };
    if (failed(current_)) current_.reset();
    std::erase_if(older_, [&](Older& o) { return failed(o.file); });
    std::erase_if(finishing_, failed);
}

Result<void> SegmentWriter::finish(std::optional<int64_t> end_us) && {
    // A file whose writing failed (a full disk) can never be played: the
    // room it takes goes to finishing the others and to the join first.
    drop_failed();
    std::optional<uint64_t> end;
    if (end_us) end = static_cast<uint64_t>(std::max({*end_us, max_video_us_, segment_start_}));
    if (current_) video_file::finish(*current_, end);
    for (Older& o : older_) {
        video_file::finish(*o.file, static_cast<uint64_t>(o.end_us));
        finishing_.push_back(std::move(o.file));
    }
    older_.clear();
    for (Writer& w : finishing_) {
        if (auto done = video_file::wait_finished(w->writer); !done) {
            std::fprintf(stderr, "recording segment: %s\n", done.error().c_str());
        }
    }
    if (current_) {
        if (auto done = video_file::wait_finished(current_->writer); !done) {
            std::fprintf(stderr, "recording last segment: %s\n", done.error().c_str());
        }
    }
    // Files that failed only now, in their finishing, go before the join too.
    drop_failed();
    release_all();
    return seg::join_segments(segs_dir_, output_path_);
}
