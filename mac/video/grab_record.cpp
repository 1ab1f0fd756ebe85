#include "mac/video/grab_record.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/codec/gif_write.hpp"
#include "mac/platform/objc.hpp"
#include "mac/video/segment_writer.hpp"
#include "mac/video/video_file.hpp"

namespace record {

Clock::duration GrabClock::recording_time(Clock::time_point now) const {
    const Clock::time_point until = paused_since.value_or(now);
    Clock::duration t = until > start ? until - start : Clock::duration::zero();
    t = t > paused_total ? t - paused_total : Clock::duration::zero();
    return end ? std::min(t, *end) : t;
}

bool GrabClock::stands(Clock::time_point now) const {
    return paused_since.has_value() || (end && recording_time(now) >= *end);
}

void GrabClock::pause(Clock::time_point now) {
    if (!paused_since) paused_since = now;
}

void GrabClock::resume(Clock::time_point now) {
    if (!paused_since) return;
    if (now > *paused_since) paused_total += now - *paused_since;
    paused_since.reset();
}

void GrabClock::end_at(Clock::duration t) {
    t = std::max(t, Clock::duration::zero());
    if (!end || t < *end) end = t;
}

namespace {

size_t bytes_of(const FrameMessage& m) { return m.image.pixels.size() * sizeof(uint32_t); }

}  // namespace

bool FrameChannel::try_send(FrameMessage message) {
    {
        const std::lock_guard guard(lock_);
        const size_t bytes = bytes_of(message);
        const bool room = receiver_open_ && queue_.size() < capacity &&
                          (queue_.empty() || queued_bytes_ + bytes <= capacity_bytes);
        if (!room) {
            // A frame dropped while the writer is behind is memory the next
            // grab draws into, rather than a full screen freed and faulted
            // in again a frame later.
            if (sender_open_ && receiver_open_ && spares_.size() < spare_pictures) {
                spares_.push_back(std::move(message.image));
            }
            return false;
        }
        queued_bytes_ += bytes;
        queue_.push_back(std::move(message));
    }
    ready_.notify_one();
    return true;
}

std::optional<FrameMessage> FrameChannel::receive() {
    std::unique_lock guard(lock_);
    ready_.wait(guard, [&] { return !queue_.empty() || !sender_open_; });
    if (queue_.empty()) return std::nullopt;
    FrameMessage m = std::move(queue_.front());
    queue_.pop_front();
    queued_bytes_ -= bytes_of(m);
    return m;
}

void FrameChannel::close_sender(std::optional<std::string> failure, std::optional<Clock::duration> end) {
    std::vector<Image> spares;
    {
        const std::lock_guard guard(lock_);
        sender_open_ = false;
        spares.swap(spares_);
        if (failure && !failure_) failure_ = std::move(failure);
        if (end) end_ = end;
    }
    ready_.notify_all();
}

std::optional<std::string> FrameChannel::sender_failure() {
    const std::lock_guard guard(lock_);
    return failure_;
}

std::optional<Clock::duration> FrameChannel::end_time() {
    const std::lock_guard guard(lock_);
    return end_;
}

void FrameChannel::close_receiver() {
    std::deque<FrameMessage> queued;
    std::vector<Image> spares;
    {
        const std::lock_guard guard(lock_);
        receiver_open_ = false;
        queued.swap(queue_);
        queued_bytes_ = 0;
        spares.swap(spares_);
    }
}

void FrameChannel::give_back(Image image) {
    const std::lock_guard guard(lock_);
    if (!sender_open_ || !receiver_open_ || spares_.size() >= spare_pictures) return;
    spares_.push_back(std::move(image));
}

Image FrameChannel::take_back() {
    const std::lock_guard guard(lock_);
    if (spares_.empty()) return Image{};
    Image image = std::move(spares_.back());
    spares_.pop_back();
    return image;
}

namespace {

// A grab of another size is cut to, or padded out to, the output size from
// its top-left corner; the padding stays transparent black.
Image fit_to(Image grab, uint32_t width, uint32_t height) {
    if (grab.width == width && grab.height == height) return grab;
    Image out = Image::create(width, height);
    const uint32_t w = std::min(width, grab.width), h = std::min(height, grab.height);
    for (uint32_t y = 0; y < h; ++y) {
        std::copy_n(grab.pixels.begin() + static_cast<std::ptrdiff_t>(size_t{y} * grab.width), w,
                    out.pixels.begin() + static_cast<std::ptrdiff_t>(size_t{y} * width));
    }
    return out;
}

uint64_t centiseconds(const FrameMessage& m) { return (m.seconds * 1000 + m.nanoseconds / 1'000'000) / 10; }

FrameMessage message_at(Image image, Clock::duration t) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t).count();
    return {std::move(image), static_cast<uint64_t>(ns / 1'000'000'000), static_cast<uint32_t>(ns % 1'000'000'000)};
}

// A whole file whose frames stopped coming because the capture failed: kept,
// with the reason for the user.
Result<Image> ended_early(WriterInput& in, Image first) {
    std::optional<std::string> failure = in.frames->sender_failure();
    if (!failure) return first;
    if (in.kept_first) *in.kept_first = std::move(first);
    return fail(std::move(*failure));
}

// The GIF writer's failure with the system's reason when the disk is full,
// read from errno before anything else can change it.
std::string with_cause(std::string error) {
    const int cause = errno;
    if (cause == ENOSPC || cause == EDQUOT) return fmt::format("{}: {}", error, std::strerror(cause));
    return error;
}

// Ends the GIF when writing failed part-way: the user keeps the frames that
// made it to the file whole.
Result<Image> keep_cut_gif(WriterInput& in, gif::GifWriter& writer, std::optional<Image>& first, std::string error) {
    in.frames->close_receiver();
    writer.close();
    if (first && close_cut_gif(in.path)) {
        if (in.kept_first) *in.kept_first = std::move(*first);
    }
    return fail(std::move(error));
}

Result<Image> write_gif(WriterInput& in) {
    const int fd = ::open(in.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        std::string error = fmt::format("{}: {}", in.path, std::strerror(errno));
        in.started.set_value(error);
        return fail(std::move(error));
    }
    gif::File file(::fdopen(fd, "wb"));
    if (!file) {
        ::close(fd);
        std::string error = fmt::format("{}: {}", in.path, std::strerror(errno));
        in.started.set_value(error);
        return fail(std::move(error));
    }
    auto made = gif::GifWriter::create(std::move(file), in.width, in.height);
    if (!made) {
        in.started.set_value(made.error());
        return std::unexpected(std::move(made.error()));
    }
    gif::GifWriter writer = std::move(*made);
    in.started.set_value(std::nullopt);

    std::optional<Image> first;
    std::optional<FrameMessage> previous;
    uint64_t committed_cs = 0;
    while (auto frame = in.frames->receive()) {
        if (previous) {
            if (auto added = writer.add_frame(previous->image, gif_delay(*previous, *frame)); !added) {
                return keep_cut_gif(in, writer, first, with_cause(std::move(added.error())));
            }
            // A second's frames at most wait in memory: a killed process
            // leaves the file with all but the last second of them.
            if (const uint64_t now = centiseconds(*frame); now >= committed_cs + 100) {
                committed_cs = now;
                if (auto written = writer.commit(); !written) {
                    return keep_cut_gif(in, writer, first, with_cause(std::move(written.error())));
                }
            }
        }
        if (!first) first = frame->image;
        previous = std::move(frame);
    }
    if (in.discard->load()) {
        writer.close();
        std::error_code ignored;
        std::filesystem::remove(in.path, ignored);
        return fail("discarded");
    }
    if (previous) {
        if (auto added = writer.add_frame(previous->image, gif_last_delay(in.rate)); !added) {
            return keep_cut_gif(in, writer, first, with_cause(std::move(added.error())));
        }
    }
    if (auto done = writer.finish(); !done) return keep_cut_gif(in, writer, first, with_cause(std::move(done.error())));
    if (!first) return fail("no frames recorded");
    return ended_early(in, std::move(*first));
}

Result<Image> write_movie(WriterInput& in) {
    auto made = SegmentWriter::create(in.path, in.width, in.height, false);
    if (!made) {
        in.started.set_value(made.error());
        return std::unexpected(std::move(made.error()));
    }
    std::optional<SegmentWriter> writer(std::move(*made));
    in.started.set_value(std::nullopt);

    std::optional<Image> first;
    std::optional<uint64_t> previous_ns;
    while (auto frame = in.frames->receive()) {
        const objc::AutoreleasePool pool;
        uint64_t t = frame->seconds * 1'000'000'000 + frame->nanoseconds;
        // Two frames may not share a time in a movie.
        if (previous_ns && t <= *previous_ns) t = *previous_ns + 100'000;
        previous_ns = t;
        auto file = writer->add_frame(static_cast<int64_t>(t / 1000));
        Result<void> appended = file ? video_file::append_frame(**file, frame->image, t / 1'000'000'000,
                                                                static_cast<uint32_t>(t % 1'000'000'000))
                                     : Result<void>(std::unexpected(file.error()));
        if (!first) {
            first = std::move(frame->image);
        } else {
            in.frames->give_back(std::move(frame->image));
        }
        if (!appended) {
            // A full disk must not cost the segments already written: they
            // are joined into the movie, which is kept.
            // When even the join finds no room the segments stay, to be
            // joined later.
            in.frames->close_receiver();
            Result<void> joined = std::move(*writer).finish();
            if (in.kept_first && first) *in.kept_first = std::move(*first);
            if (!joined) return fail(fmt::format("{}; {}", appended.error(), joined.error()));
            return std::unexpected(std::move(appended.error()));
        }
    }
    if (in.discard->load()) {
        std::move(*writer).discard();
        return fail("discarded");
    }
    std::optional<int64_t> end_us;
    if (const std::optional<Clock::duration> end = in.frames->end_time()) {
        end_us = std::chrono::duration_cast<std::chrono::microseconds>(*end).count();
    }
    if (auto joined = std::move(*writer).finish(end_us); !joined) {
        if (in.kept_first && first) *in.kept_first = std::move(*first);
        return std::unexpected(std::move(joined.error()));
    }
    if (!first) return fail("no frames recorded");
    return ended_early(in, std::move(*first));
}

}  // namespace

namespace {

// Where each whole frame of the GIF file ends (after its image data), in file
// order; the walk stops at the first block that is cut off or unknown.
std::vector<long> whole_frame_ends(std::FILE* f) {
    std::vector<long> ends;
    uint8_t head[13];
    if (std::fread(head, 1, sizeof head, f) != sizeof head) return ends;
    const auto skip = [&](long n) { return std::fseek(f, n, SEEK_CUR) == 0; };
    const auto skip_table = [&](uint8_t packed) { return (packed & 0x80) == 0 || skip(3L << ((packed & 7) + 1)); };
    // Sub-blocks up to their terminator; false when the file ends first.
    const auto skip_blocks = [&] {
        for (;;) {
            const int size = std::fgetc(f);
            if (size == EOF) return false;
            if (size == 0) return true;
            // A seek past the end succeeds: the next read finds the end.
            if (!skip(size)) return false;
        }
    };
    if (!skip_table(head[10])) return ends;
    for (;;) {
        const int kind = std::fgetc(f);
        if (kind == 0x21) {
            if (std::fgetc(f) == EOF || !skip_blocks()) return ends;
        } else if (kind == 0x2C) {
            uint8_t desc[9];
            if (std::fread(desc, 1, sizeof desc, f) != sizeof desc || !skip_table(desc[8])) return ends;
            if (std::fgetc(f) == EOF || !skip_blocks()) return ends;
            ends.push_back(std::ftell(f));
        } else {
            return ends;
        }
    }
}

}  // namespace

Result<void> close_cut_gif(const std::string& path) {
    std::vector<long> ends;
    {
        const gif::File f(std::fopen(path.c_str(), "rb"));
        if (!f) return fail(fmt::format("{}: {}", path, std::strerror(errno)));
        ends = whole_frame_ends(f.get());
    }
    // Cutting the file back to its last whole frame frees the room the
    // trailer needs; on a disk full to the last byte one more frame goes.
    while (!ends.empty()) {
        const long end = ends.back();
        ends.pop_back();
        if (::truncate(path.c_str(), end) != 0) return fail(fmt::format("{}: {}", path, std::strerror(errno)));
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0) return fail(fmt::format("{}: {}", path, std::strerror(errno)));
        const uint8_t trailer = 0x3B;
        const bool written = ::write(fd, &trailer, 1) == 1 && ::fsync(fd) == 0;
        const int closed = ::close(fd);
        if (written && closed == 0) return {};
    }
    return fail(fmt::format("{}: no whole frame", path));
}

uint16_t gif_delay(const FrameMessage& previous, const FrameMessage& next) {
    const uint64_t a = centiseconds(previous), b = centiseconds(next);
    const uint64_t d = b > a ? b - a : 0;
    if (d < 3) return 2;
    return static_cast<uint16_t>(std::min<uint64_t>(d, 65535));
}

uint16_t gif_last_delay(uint32_t rate) {
    const uint32_t d = 100 / std::max<uint32_t>(rate, 1);
    return static_cast<uint16_t>(d < 3 ? 2 : d);
}

namespace {

// Runs until the stop and gives the recording time the frames reach.
Clock::duration capture_frames(CaptureInput& in) {
    const uint32_t rate = std::max<uint32_t>(in.rate, 1);
    const std::chrono::nanoseconds interval(1'000'000'000 / rate);
    const Clock::time_point t0 = Clock::now();
    uint64_t n = 0;
    for (;;) {
        bool stands = false;
        {
            const std::lock_guard guard(in.clock->lock);
            stands = in.clock->stands(Clock::now());
        }
        if (!stands) {
            const objc::AutoreleasePool pool;
            Clock::duration t;
            {
                const std::lock_guard guard(in.clock->lock);
                t = in.clock->recording_time(Clock::now());
            }
            std::optional<Image> grab;
            if (in.grab_into) {
                grab = in.frames->take_back();
                // Memory reused is a new picture all the same.
                grab->identity = PictureIdentity();
                if (!in.grab_into(in.area, *grab)) grab.reset();
            } else {
                grab = in.grab(in.area);
            }
            if (grab) {
                Image image = fit_to(std::move(*grab), in.width, in.height);
                if (in.pointer && in.draw_pointer) in.draw_pointer(image, in.area);
                if (in.frames->try_send(message_at(std::move(image), t))) {
                    in.tally->add(std::chrono::duration_cast<std::chrono::milliseconds>(t).count());
                } else {
                    in.tally->dropped.fetch_add(1);
                }
            }
        }
        if (in.stop->load()) break;
        const auto k = static_cast<uint64_t>((Clock::now() - t0) / interval);
        n = std::max(k, n) + 1;
        std::this_thread::sleep_until(t0 + interval * n);
    }
    // The recording lasts as long as its clock ran, which the stop or an end
    // set ahead holds still: slow grabs leave the last frame standing until
    // then rather than setting the movie's length by their own pace.
    const std::lock_guard guard(in.clock->lock);
    return in.clock->recording_time(Clock::now());
}

}  // namespace

void capture_thread(CaptureInput in) {
    try {
        const Clock::duration end = capture_frames(in);
        in.frames->close_sender(std::nullopt, end);
    } catch (const std::exception& e) {
        // A grab that could not get its memory, say: the recording ends
        // here and keeps what the writer has.
        in.frames->close_sender(fmt::format("capture failed: {}", e.what()));
    } catch (...) {
        in.frames->close_sender("capture failed");
    }
}

Result<Image> writer_thread(WriterInput in) {
    Result<Image> result = in.gif ? write_gif(in) : write_movie(in);
    in.frames->close_receiver();
    return result;
}

}  // namespace record
