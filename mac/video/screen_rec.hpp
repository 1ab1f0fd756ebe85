// Recording an area of one display into an MP4 movie: through the screen
// capture framework when the system has it (frames and system sound arrive on
// dispatch queues, an encoder thread paces them into one-second segments), or
// by grabbing the area again and again when it has not, and always so for a
// GIF. Both kinds of running recording are stopped and discarded here.
#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/base/result.hpp"
#include "core/codec/img.hpp"
#include "mac/platform/media.hpp"
#include "mac/video/frame_tally.hpp"
#include "mac/video/grab_record.hpp"
#include "mac/video/live_recording.hpp"
#include "mac/video/mic.hpp"
#include "mac/video/segment_writer.hpp"

namespace screen_rec {

struct ScreenRecRequest {
    uint32_t display_id = 0;
    CGRect source_rect{};  // the area within the display, points
    uint32_t width = 0;  // movie size in pixels, even and non-zero
    uint32_t height = 0;
    std::string output_path;
    std::optional<std::string> mic_device;
    uint32_t fps = 30;
    bool cursor = true;
    bool mic = false;
    bool system_audio = false;
    // The numbers of the application's windows that captures leave out.
    std::vector<uint32_t> excluded_windows;
};

// A thread's result, kept until the thread is joined. A thread that ended by
// an exception leaves `panicked` set.
template <typename T>
struct ThreadResult {
    std::optional<T> value;
    bool panicked = false;
    // Set by the thread as it ends; what it left is read after the join.
    std::atomic<bool> ended{false};
};

struct ScreenRecording {
    id stream = nullptr;
    id output = nullptr;  // the stream's output object, released after the stream
    std::shared_ptr<std::optional<Image>> kept_first;
    std::optional<mic::MicCapture> mic_capture;
    std::string output_path;
    std::shared_ptr<LiveRecording> live;
    std::shared_ptr<std::atomic<bool>> stop_flag;
    std::shared_ptr<std::atomic<uint64_t>> dropped_frames;
    std::shared_ptr<FrameTally> tally;
    std::thread encoder;
    std::shared_ptr<ThreadResult<Result<Image>>> encoder_result;
    std::shared_ptr<std::atomic<bool>> discard_flag;
    int64_t frozen_elapsed_ms = 0;
    // Where end_at() asked the recording to end (ms of recording time): a
    // pause takes the clock's stop away until the resume places it again.
    std::optional<int64_t> end_ms;

    ScreenRecording() = default;
    ScreenRecording(ScreenRecording&&) noexcept = default;
    ScreenRecording& operator=(ScreenRecording&&) noexcept = default;
    // A recording dropped while running is stopped, its result thrown away.
    ~ScreenRecording();

    // Recorded time in ms, pauses left out; while the clock stands, the
    // value kept at the pause.
    int64_t elapsed_ms();
    void set_paused(bool paused);
    // The clock stops for good once the recording reaches `ms` (at once when
    // it is past that), pauses before then left out: a stop seen later still
    // ends the movie there, however long a busy machine took to get to it.
    // The earliest end asked for holds.
    void end_at(int64_t ms);
    void set_mute(bool mute);
    // The microphone recorded from went away; the sound goes on silent.
    bool microphone_lost() const;

private:
    // Puts the clock's stop where end_ms falls from `now` on. Caller holds
    // the mixer lock.
    void place_end(int64_t now);
};

// A grab-based or GIF recording: the capture thread, the writer thread and
// what the shell shares with them.
struct GrabRecording {
    std::thread capture;
    std::thread writer;
    std::shared_ptr<ThreadResult<Result<Image>>> writer_result;
    std::shared_ptr<std::optional<Image>> kept_first;
    std::shared_ptr<std::atomic<bool>> stop_flag;
    std::shared_ptr<record::GrabClock> clock;
    std::shared_ptr<FrameTally> tally;
    std::shared_ptr<std::atomic<bool>> discard_flag;
    std::string output_path;

    GrabRecording() = default;
    GrabRecording(GrabRecording&&) noexcept = default;
    GrabRecording& operator=(GrabRecording&&) noexcept = default;
    ~GrabRecording();

    int64_t elapsed_ms();
    void set_paused(bool paused);
    // As for a screen recording: the clock stops at `ms` of recording time.
    void end_at(int64_t ms);
};

struct Unavailable {};
using StartOutcome = std::variant<ScreenRecording, std::string, Unavailable>;

StartOutcome start(const ScreenRecRequest& request);

struct StoppedMovie {
    std::string path;
    Image first_frame;
    // Why the movie ends early, when writing failed part-way and what was
    // written before was kept.
    std::optional<std::string> fault;
    // The movie is not made yet: its segments folder ("{path}.segs") waits
    // for a join with room enough (the next start tries again).
    bool in_pieces = false;
};

// The thread that writes the file has ended while no stop was asked for.
bool ended_by_itself(const ScreenRecording& recording);
bool ended_by_itself(const GrabRecording& recording);

// Stops the capture, the microphone and the encoder thread's pacing without
// waiting for the thread: the part of a stop that belongs on the main thread.
void halt(ScreenRecording& recording);
// Holds the clock still at the moment of the stop and tells the capture to
// end, so a capture thread that sees it late grabs nothing more.
void halt(GrabRecording& recording);

// Ends the recording and gives the movie with its first written frame.
Result<StoppedMovie> stop(ScreenRecording& recording);
Result<StoppedMovie> stop(GrabRecording& recording);

// Ends the recording and deletes its file; a file never made is no error.
Result<void> discard(ScreenRecording& recording);
Result<void> discard(GrabRecording& recording);

// Stops the stream (waiting at most 5 s), clears the sample callback and
// releases the stream.
void stop_capture(id stream);

// Empties the current recording slot.
void clear_current();

// The stream output's callback: type 0 a screen frame, 1 system sound.
void on_sample(int64_t type, CMSampleBufferRef sample);

struct EncoderInput {
    SegmentWriter writer;
    std::shared_ptr<LiveRecording> live;
    std::shared_ptr<std::atomic<bool>> stop_flag;
    std::shared_ptr<std::atomic<uint64_t>> dropped_frames;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t fps = 30;
    // Set when writing failed part-way and what was written was kept.
    std::shared_ptr<std::optional<Image>> kept_first;
    // The slots written, with their grid times, and the drops.
    std::shared_ptr<FrameTally> tally = std::make_shared<FrameTally>();
    // Set with the stop when the recording is thrown away: no join.
    std::shared_ptr<std::atomic<bool>> discard = std::make_shared<std::atomic<bool>>(false);
    // Memory of width x height, its pages in, that takes the copy of the
    // first frame; without it the copy makes its own.
    Image first_memory = {};
};

// Paces the newest frames onto the grid index / fps of the recording's own
// clock, drains the mixed sound a quarter of a second behind and finishes
// the segments. Gives the first written frame, or the error that ended it.
Result<Image> encoder_thread(EncoderInput input);

// Hands the mixed sound up to recording time t (100 ns) to the writer.
Result<void> drain_audio(SegmentWriter& writer, LiveRecording& live, int64_t t);

// The current recording's frame index at time e (100 ns) and fps, and the
// recording time (100 ns) at which frame index k is due.
uint64_t frame_index(int64_t e, uint32_t fps);
int64_t due_ns(uint64_t k, uint32_t fps);

}  // namespace screen_rec

namespace objc {
// The objects of an NSArray, in order.
std::vector<id> array_to_list(id array);
// Sends release; nothing for nil.
void release(id object);
}  // namespace objc
