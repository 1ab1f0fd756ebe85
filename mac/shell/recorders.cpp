/*
 * Opens the recorder that fits a request and wraps it in a Recording. A video goes to the screen
 * recorder first, and a GIF, or a video for which that recorder returns neither a recording nor an
 * error, goes to start_grabbing(). There a capture thread takes pictures and a writer thread
 * encodes them, joined by a shared frame channel; the writer must report that it is up before
 * capture begins. Both kinds of handle end through finished(), so the shell sees one result type.
 */
#include "mac/shell/recorders.hpp"

#include <future>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/base/num.hpp"
#include "mac/bridge/bridge.hpp"
#include "mac/shell/own_windows.hpp"
#include "mac/shell/screen_grab.hpp"
#include "mac/shell/windows.hpp"
#include "mac/video/screen_rec.hpp"

namespace shell {
namespace {

// A fault travels inside a successful result, next to the movie it cut short; only a stop that
// gave no movie at all becomes an error.
Result<FinishedRecording> finished(Result<screen_rec::StoppedMovie> stopped) {
    if (!stopped) return std::unexpected(std::move(stopped.error()));
    return FinishedRecording{std::move(stopped->path), std::move(stopped->first_frame), std::move(stopped->fault),
                             stopped->in_pieces};
}

class ScreenRecorderRecording final : public Recording {
public:
    explicit ScreenRecorderRecording(screen_rec::ScreenRecording r) : rec_(std::move(r)) {}
    // Floored at 0 before the cast, as -1 would otherwise turn into 18446744073709551615.
    uint64_t elapsed_ms() override { return static_cast<uint64_t>(std::max<int64_t>(rec_.elapsed_ms(), 0)); }
    void set_paused(bool paused) override { rec_.set_paused(paused); }
    bool end_at(uint64_t ms) override {
        // A limit beyond the signed range becomes the largest int64_t instead of wrapping to a
        // negative time.
        rec_.end_at(num::clamp_to<int64_t>(ms));
        return true;
    }
    // The bar's microphone byte: 0 on, anything else silenced.
    void set_control(uint8_t value) override { rec_.set_mute(value != 0); }
    bool microphone_lost() override { return rec_.microphone_lost(); }
    void halt() override { screen_rec::halt(rec_); }
    std::optional<uint64_t> dropped_frames() override {
        // No counter gives no value, which the caller can tell apart from a counter that stands at
        // 0.
        return rec_.dropped_frames ? std::optional<uint64_t>(rec_.dropped_frames->load()) : std::nullopt;
    }
    std::shared_ptr<const FrameTally> frame_tally() override { return rec_.tally; }
    bool ended_by_itself() override { return screen_rec::ended_by_itself(rec_); }
    Result<FinishedRecording> stop() override { return finished(screen_rec::stop(rec_)); }
    Result<void> discard() override { return screen_rec::discard(rec_); }

private:
    screen_rec::ScreenRecording rec_;
};

// Leaves the microphone and dropped-frame methods at the base class's answers, since the
// grab-based recorder is given no sound source and no drop counter.
class GrabbedRecording final : public Recording {
public:
    explicit GrabbedRecording(screen_rec::GrabRecording r) : rec_(std::move(r)) {}
    uint64_t elapsed_ms() override { return static_cast<uint64_t>(std::max<int64_t>(rec_.elapsed_ms(), 0)); }
    void set_paused(bool paused) override { rec_.set_paused(paused); }
    bool end_at(uint64_t ms) override {
        rec_.end_at(num::clamp_to<int64_t>(ms));
        return true;
    }
    void halt() override { screen_rec::halt(rec_); }
    std::shared_ptr<const FrameTally> frame_tally() override { return rec_.tally; }
    bool ended_by_itself() override { return screen_rec::ended_by_itself(rec_); }
    Result<FinishedRecording> stop() override { return finished(screen_rec::stop(rec_)); }
    Result<void> discard() override { return screen_rec::discard(rec_); }

private:
    screen_rec::GrabRecording rec_;
};

// A list of the moment, taken as the recording starts. The border's windows are opened after that
// and so are not in it; they carry their own exclusion from capture.
std::vector<uint32_t> excluded_windows() {
    const objc::AutoreleasePool pool;
    const std::vector<id> windows = objc::array_to_list(objc::send<id>(objc::shared_app(), objc::selector("windows")));
    std::vector<uint32_t> out;
    for (const int64_t n : own::excluded_window_numbers(windows)) out.push_back(static_cast<uint32_t>(n));
    return out;
}

// The area in global points (origin at the first screen's top-left, y down),
// as screen grabs take it.
record::GrabArea global_area(const RecordingArea& area) {
    const std::vector<ScreenInfo> screens = list_screens();
    const double first_height = screens.empty() ? 0 : screens[0].frame.h;
    const Frame& d = area.display.frame;
    // Frames count y upwards from the first screen's bottom. With a first height of 900, a display
    // at y = -180 and 1080 high has its top at 900 + 180 - 1080 = 0, so a point 20 down in it
    // stays at y = 20.
    const double top = first_height - d.y - d.h;
    return {d.x + area.points.x, top + area.points.y, area.points.w, area.points.h};
}

}  // namespace

Result<StartedRecording> start_grabbing(const RecordingRequest& request, AreaGrab grab) {
    const bool gif = request.kind == CaptureKind::Gif;
    auto frames = std::make_shared<record::FrameChannel>();
    record::WriterInput writer_input;
    // Taken while writer_input is still here, because the promise moves into the thread with it.
    // The writer answers through it once: no text when it is ready, a message when it failed. The
    // handles that `rec` shares with the writer are likewise copied before that move.
    std::future<std::optional<std::string>> started = writer_input.started.get_future();
    writer_input.frames = frames;
    writer_input.path = request.output_path;
    writer_input.width = request.area.width_px;
    writer_input.height = request.area.height_px;
    writer_input.rate = request.fps;
    writer_input.gif = gif;

    screen_rec::GrabRecording rec;
    rec.output_path = request.output_path;
    rec.writer_result = std::make_shared<screen_rec::ThreadResult<Result<Image>>>();
    rec.kept_first = std::make_shared<std::optional<Image>>();
    writer_input.kept_first = rec.kept_first;
    rec.discard_flag = writer_input.discard;
    try {
        rec.writer = std::thread([result = rec.writer_result, input = std::move(writer_input)]() mutable {
            try {
                result->value.emplace(record::writer_thread(std::move(input)));
            } catch (...) {
                // Caught here because an exception leaving a thread's function would end the
                // program; the flag tells the holder that there is no value.
                result->panicked = true;
            }
            // Stored last on both paths, so whoever sees it set finds either the value or the
            // panicked flag in place.
            result->ended.store(true);
        });
    } catch (const std::system_error& e) {
        return std::unexpected(fmt::format("encoder thread could not start: {}", e.what()));
    }
    std::optional<std::string> message;
    try {
        // Blocks until the writer has answered. If the writer drops its promise unanswered, get()
        // throws instead, and that is turned into a message too.
        message = started.get();
    } catch (const std::future_error&) {
        message = "encoder thread ended";
    }
    if (message) {
        // There is no capture thread yet to close the sending side, so it is done here before
        // waiting for the writer. The join is required: destroying `rec` with a joinable thread
        // would end the program.
        frames->close_sender();
        rec.writer.join();
        return std::unexpected(std::move(*message));
    }

    rec.clock = std::make_shared<record::GrabClock>();
    rec.stop_flag = std::make_shared<std::atomic<bool>>(false);
    record::CaptureInput capture;
    capture.frames = frames;
    capture.stop = rec.stop_flag;
    capture.clock = rec.clock;
    capture.area = global_area(request.area);
    capture.width = request.area.width_px;
    capture.height = request.area.height_px;
    capture.rate = request.fps;
    capture.pointer = request.cursor;
    // Just one of the two sources is set: a caller's `grab` returns a picture of its own, while
    // the default fills the one it is handed.
    if (grab) {
        capture.grab = std::move(grab);
    } else {
        // Into a picture the writer is done with: a full screen of fresh
        // memory per frame costs more than the grab itself.
        capture.grab_into = [](const record::GrabArea& a, Image& into) {
            return screen_grab::grab_rect_into(Frame{a.x, a.y, a.w, a.h}, into);
        };
    }
    capture.draw_pointer = [](Image& image, const record::GrabArea& a) {
        screen_grab::draw_pointer(image, Frame{a.x, a.y, a.w, a.h});
    };
    // Copied before `capture` moves into its thread, so the handle and the thread share one tally.
    rec.tally = capture.tally;
    try {
        rec.capture = std::thread(record::capture_thread, std::move(capture));
    } catch (const std::system_error& e) {
        // The writer is already running at this point and has to be ended and joined before the
        // error can be returned.
        frames->close_sender();
        rec.writer.join();
        rec.stop_flag.reset();
        return std::unexpected(fmt::format("capture thread could not start: {}", e.what()));
    }
    return StartedRecording{std::make_unique<GrabbedRecording>(std::move(rec)), "window grab fallback"};
}

Result<StartedRecording> start_area_recording(const RecordingRequest& request) {
    if (request.kind == CaptureKind::Video) {
        screen_rec::ScreenRecRequest sr;
        sr.display_id = request.area.display.display_id;
        // Points relative to the display, as display_id names it separately; the grab path
        // converts the same area to global points in global_area().
        sr.source_rect = CGRect{{request.area.points.x, request.area.points.y},
                                {request.area.points.w, request.area.points.h}};
        sr.width = request.area.width_px;
        sr.height = request.area.height_px;
        sr.output_path = request.output_path;
        sr.mic_device = request.mic_device;
        sr.fps = request.fps;
        sr.cursor = request.cursor;
        sr.mic = request.mic;
        sr.system_audio = request.system_audio;
        sr.excluded_windows = excluded_windows();
        screen_rec::StartOutcome outcome = screen_rec::start(sr);
        if (auto* running = std::get_if<screen_rec::ScreenRecording>(&outcome)) {
            return StartedRecording{std::make_unique<ScreenRecorderRecording>(std::move(*running)), "sck"};
        }
        // An error ends the start here and is not retried with the grabber. Only the remaining
        // outcome falls through, and start_grabbing() reads neither the microphone nor the system
        // sound options.
        if (auto* error = std::get_if<std::string>(&outcome)) return std::unexpected(std::move(*error));
    }
    return start_grabbing(request);
}

}  // namespace shell
