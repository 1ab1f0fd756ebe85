// Recording by grabbing the screen area again and again: a capture thread
// that grabs on a fixed grid of its own clock and never waits for the writer,
// and a writer thread that owns the output, an animated GIF or a silent movie.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/base/result.hpp"
#include "core/codec/img.hpp"
#include "mac/video/frame_tally.hpp"

namespace record {

using Clock = std::chrono::steady_clock;

// The recording's pause clock, shared with the shell; guard with `lock`.
struct GrabClock {
    std::mutex lock;
    std::optional<Clock::time_point> paused_since;
    Clock::time_point start = Clock::now();
    Clock::duration paused_total{0};
    // Recording time at which the clock stops for good, set ahead: counted in
    // recording time, so pauses before it move it on with them.
    std::optional<Clock::duration> end;

    // Time recorded at `now`, pauses left out, never negative and never past
    // the end. Caller holds lock (for all of these).
    Clock::duration recording_time(Clock::time_point now) const;
    // Paused, or at its end: no frame belongs to this moment.
    bool stands(Clock::time_point now) const;
    void pause(Clock::time_point now);
    void resume(Clock::time_point now);
    // The earliest end asked for holds.
    void end_at(Clock::duration t);
};

struct FrameMessage {
    Image image;
    uint64_t seconds = 0;
    uint32_t nanoseconds = 0;
};

// A bounded queue of frames from one sender to one receiver. The sender
// never waits: a full queue or a receiver that has gone drops the frame.
class FrameChannel {
public:
    static constexpr size_t capacity = 6;
    // Frames beyond the first wait only while the pictures queued stay within
    // this: six waiting full screens at 2560x1440 held 88 MB, where two
    // already cover the writer's slower frames.
    static constexpr size_t capacity_bytes = size_t{32} << 20;

    // A frame refused keeps its picture's memory among the ones given back.
    bool try_send(FrameMessage message);
    // The next frame; none once the sender has closed and the queue is empty.
    std::optional<FrameMessage> receive();
    // A failure given is why the frames stopped early; the receiver reads it.
    // An end given is the recording time the frames reach: the last one
    // lasts until then.
    void close_sender(std::optional<std::string> failure = std::nullopt,
                      std::optional<Clock::duration> end = std::nullopt);
    std::optional<std::string> sender_failure();
    std::optional<Clock::duration> end_time();
    void close_receiver();

    // A picture the receiver is done with, for the sender to grab the next
    // frame into: memory of a full screen that is already the process's
    // costs nothing to fill, where new memory is faulted in page by page.
    // A few are kept; more are let go.
    void give_back(Image image);
    // One given back, or an empty picture.
    Image take_back();
    static constexpr size_t spare_pictures = 2;

private:
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<FrameMessage> queue_;
    size_t queued_bytes_ = 0;
    bool sender_open_ = true;
    bool receiver_open_ = true;
    std::optional<std::string> failure_;
    std::optional<Clock::duration> end_;
    std::vector<Image> spares_;
};

// x, y, width, height in the global display coordinates of a screen grab.
struct GrabArea {
    double x = 0, y = 0, w = 0, h = 0;
};

struct CaptureInput {
    std::shared_ptr<FrameChannel> frames;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<GrabClock> clock;
    GrabArea area;
    uint32_t width = 2;
    uint32_t height = 2;
    uint32_t rate = 30;
    bool pointer = true;
    std::function<std::optional<Image>(const GrabArea&)> grab;
    // Grabs into a picture whose memory may be one the writer gave back,
    // resizing it as it needs; false when nothing was grabbed. Used instead
    // of `grab` when set.
    std::function<bool(const GrabArea&, Image& into)> grab_into;
    std::function<void(Image&, const GrabArea&)> draw_pointer;
    // Counts the frames the channel took (all of them reach the writer) and
    // the ones it refused.
    std::shared_ptr<FrameTally> tally = std::make_shared<FrameTally>();
};

// Runs until the stop flag is seen, then closes the channel's sending end.
void capture_thread(CaptureInput input);

struct WriterInput {
    std::promise<std::optional<std::string>> started;  // exactly one message, before the first frame
    std::shared_ptr<FrameChannel> frames;
    std::string path;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t rate = 30;
    bool gif = false;
    // Set when a movie failed part-way but what was written before was joined
    // and kept: that movie's first frame.
    std::shared_ptr<std::optional<Image>> kept_first;
    // Set before the frames end when the recording is thrown away: the file
    // is deleted instead of finished, and segments are never joined.
    std::shared_ptr<std::atomic<bool>> discard = std::make_shared<std::atomic<bool>>(false);
};

// The first frame (for the library entry), or the error that ended the file.
Result<Image> writer_thread(WriterInput input);

// Ends a GIF whose writing stopped part-way: cuts it back to the end of its
// last whole frame and writes the trailer. Fails when no frame is whole.
Result<void> close_cut_gif(const std::string& path);

// Hundredths of a second between two frame times, as a GIF frame delay:
// differences below 3 become 2, above 65535 become 65535.
uint16_t gif_delay(const FrameMessage& previous, const FrameMessage& next);
// The last frame's delay: 100 / rate, at least 2.
uint16_t gif_last_delay(uint32_t rate);

}  // namespace record
