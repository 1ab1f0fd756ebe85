#include "mac/video/screen_rec.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "mac/bridge/bridge.hpp"
#include "mac/platform/block.hpp"
#include "mac/platform/dispatch.hpp"
#include "mac/platform/dl.hpp"
#include "mac/platform/windowserver.hpp"
#include "mac/video/mac_audio.hpp"

namespace objc {

std::vector<id> array_to_list(id array) {
    std::vector<id> out;
    const auto n = send<NSUInteger>(array, selector("count"));
    for (NSUInteger i = 0; i < n; ++i) out.push_back(send<id>(array, selector("objectAtIndex:"), i));
    return out;
}

void release(id object) { send<void>(object, selector("release")); }

}  // namespace objc

namespace screen_rec {
namespace {

using objc::selector;
using objc::send;
using namespace std::chrono_literals;

constexpr const char* framework_path = "/System/Library/Frameworks/ScreenCaptureKit.framework/ScreenCaptureKit";
constexpr OSType pixel_format_bgra = 0x42475241;  // 'BGRA'

// ---- process-wide slots ------------------------------------------------------

struct CurrentSlot {
    std::mutex lock;
    std::shared_ptr<LiveRecording> live;
};

CurrentSlot& current_slot() {
    static auto* slot = new CurrentSlot;
    return *slot;
}

using SampleCallback = void (*)(int64_t, CMSampleBufferRef);

struct CallbackSlot {
    std::mutex lock;
    SampleCallback callback = nullptr;
};

CallbackSlot& callback_slot() {
    static auto* slot = new CallbackSlot;
    return *slot;
}

void set_callback(SampleCallback callback) {
    const std::lock_guard guard(callback_slot().lock);
    callback_slot().callback = callback;
}

// ---- completion slots ----------------------------------------------------------

// One asynchronous request's answer. A block holds the slot; the waiting side
// gives up after 5 s, and a later answer only fills the slot.
struct CompletionSlot {
    std::mutex lock;
    std::condition_variable done_signal;
    bool done = false;
    id first = nullptr;
    id second = nullptr;
};

void complete_wait(CompletionSlot& slot, id first, id second) {
    if (first != nullptr) send<id>(first, selector("retain"));
    if (second != nullptr) send<id>(second, selector("retain"));
    {
        const std::lock_guard guard(slot.lock);
        slot.first = first;
        slot.second = second;
        slot.done = true;
    }
    slot.done_signal.notify_all();
}

// Whether the answer came within 5 s; takes over the objects it carried.
bool wait_for(CompletionSlot& slot, id& first, id& second) {
    std::unique_lock guard(slot.lock);
    if (!slot.done_signal.wait_for(guard, 5s, [&] { return slot.done; })) return false;
    first = std::exchange(slot.first, nullptr);
    second = std::exchange(slot.second, nullptr);
    return true;
}

// A block marked global, so that copying it keeps this one object. Both the
// waiting side and the completion hold it; the last to let go frees it, so a
// completion that comes after the wait gave up still finds it.
struct CompletionBlock {
    objc::BlockLiteral literal;
    std::shared_ptr<CompletionSlot> slot;
    std::atomic<int> holders{2};
};

void let_go(CompletionBlock* block) {
    if (block->holders.fetch_sub(1) == 1) delete block;
}

void on_content_completion(CompletionBlock* block, id content, id error) {
    complete_wait(*block->slot, content, error);
    let_go(block);
}

void on_error_completion(CompletionBlock* block, id error) {
    complete_wait(*block->slot, error, nullptr);
    let_go(block);
}

CompletionBlock* make_block(const std::shared_ptr<CompletionSlot>& slot, void (*invoke)()) {
    static const objc::BlockDescriptor descriptor{0, sizeof(CompletionBlock)};
    auto* block = new CompletionBlock{
        objc::BlockLiteral{objc::global_block_isa(), objc::kBlockIsGlobal, 0, invoke, &descriptor}, slot};
    return block;
}

// A request's answer: sends the request with a completion block, waits at
// most 5 s and gives whether it came, with the objects it carried.
template <typename Send>
bool ask_and_wait(void (*invoke)(), Send send_request, id& first, id& second) {
    auto slot = std::make_shared<CompletionSlot>();
    CompletionBlock* block = make_block(slot, invoke);
    send_request(reinterpret_cast<id>(block));
    const bool answered = wait_for(*slot, first, second);
    let_go(block);
    return answered;
}

void (*const content_invoke)() = reinterpret_cast<void (*)()>(&on_content_completion);
void (*const error_invoke)() = reinterpret_cast<void (*)()>(&on_error_completion);

// ---- the stream output -----------------------------------------------------------

void stream_output_method(id, SEL, id, id sample, NSInteger type) {
    SampleCallback callback = nullptr;
    {
        const std::lock_guard guard(callback_slot().lock);
        callback = callback_slot().callback;
    }
    if (callback != nullptr) callback(type, reinterpret_cast<CMSampleBufferRef>(sample));
}

Class output_class() {
    static const objc::MethodSpec methods[] = {
        objc::method<"v@:@@q">("stream:didOutputSampleBuffer:ofType:", &stream_output_method),
    };
    const Class cls = objc::define_class("VorlantaSckOut", "NSObject", methods);
    if (Protocol* protocol = objc_getProtocol("SCStreamOutput"); protocol != nullptr && cls != Nil) {
        if (class_conformsToProtocol(cls, protocol) == NO) class_addProtocol(cls, protocol);
    }
    return cls;
}

dispatch_queue_t utility_queue(const char* label) {
    return dispatch_queue_create(label,
                                 dispatch_queue_attr_make_with_qos_class(DISPATCH_QUEUE_SERIAL, QOS_CLASS_UTILITY, 0));
}

// ---- threads -------------------------------------------------------------------------

// Runs `body` on a new thread, keeping its result, or the fact that it ended
// by an exception, for whoever joins it.
template <typename T, typename Body>
std::thread spawn_with_result(const std::shared_ptr<ThreadResult<T>>& result, Body body) {
    return std::thread([result, body = std::move(body)]() mutable {
        try {
            result->value.emplace(body());
        } catch (...) {
            result->panicked = true;
        }
        result->ended.store(true);
    });
}

// The elapsed time on the mixer's clock, or `frozen` while it stands.
int64_t elapsed_on(LiveRecording& live, int64_t frozen) {
    const std::lock_guard guard(live.mixer_lock);
    const auto t = live.mixer.recording_time(host_clock::now());
    return t ? *t / 10'000 : frozen;
}

// A zeroed picture with as much of the pixel buffer as fits, 4 bytes a pixel,
// in `memory` when it is a picture of that size.
Image copy_frame(CVPixelBufferRef frame, uint32_t width, uint32_t height, Image memory = {}) {
    Image out = memory.width == width && memory.height == height && memory.pixels.size() == size_t{width} * height
                    ? std::move(memory)
                    : Image::create(width, height);
    if (CVPixelBufferLockBaseAddress(frame, kCVPixelBufferLock_ReadOnly) != 0) {
        std::fill(out.pixels.begin(), out.pixels.end(), 0u);
        return out;
    }
    const auto* base = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddress(frame));
    const size_t stride = CVPixelBufferGetBytesPerRow(frame);
    const size_t rows = base != nullptr ? std::min<size_t>(height, CVPixelBufferGetHeight(frame)) : 0;
    const size_t cols = base != nullptr ? std::min<size_t>(width, CVPixelBufferGetWidth(frame)) : 0;
    if (rows < height || cols < width) std::fill(out.pixels.begin(), out.pixels.end(), 0u);
    for (size_t y = 0; y < rows; ++y) std::memcpy(&out.pixels[y * width], base + y * stride, cols * 4);
    CVPixelBufferUnlockBaseAddress(frame, kCVPixelBufferLock_ReadOnly);
    return out;
}

// Hands the pixel buffer to the writer's input at frame w; a busy input drops
// it (counted), a refusal or a writer that left the writing state is the error.
Result<void> append_pixel_buffer(VideoFileWriter& file, CVPixelBufferRef frame, uint64_t w, uint32_t fps,
                                 uint64_t& dropped) {
    if (send<BOOL>(file.video_input, selector("isReadyForMoreMediaData")) == YES) {
        const CMTime at = CMTimeMake(static_cast<int64_t>(w), static_cast<int32_t>(fps));
        if (send<BOOL>(file.adaptor, selector("appendPixelBuffer:withPresentationTime:"), frame, at) == NO) {
            return objc::error_with_context("video frame", send<id>(file.writer, selector("error")));
        }
        return {};
    }
    if (send<NSInteger>(file.writer, selector("status")) == 1) {
        ++dropped;
        return {};
    }
    return objc::error_with_context("video frame", send<id>(file.writer, selector("error")));
}

Result<Image> stop_thread_result(const std::shared_ptr<ThreadResult<Result<Image>>>& result, std::thread& thread) {
    if (thread.joinable()) thread.join();
    if (!result || result->panicked || !result->value) return fail("encoder thread panicked");
    return std::move(*result->value);
}

// The movie of a finished thread: its first frame, or what was kept of a
// movie whose writing failed part-way, or the error.
Result<StoppedMovie> movie_of(Result<Image> result, const std::shared_ptr<std::optional<Image>>& kept,
                              const std::string& path) {
    if (result) return StoppedMovie{path, std::move(*result), std::nullopt};
    if (kept && *kept) {
        std::error_code ec;
        if (std::filesystem::exists(path, ec)) return StoppedMovie{path, std::move(**kept), result.error()};
        if (std::filesystem::is_directory(path + ".segs", ec)) {
            return StoppedMovie{path, std::move(**kept), result.error(), true};
        }
    }
    return std::unexpected(std::move(result.error()));
}

Result<void> delete_output(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return fail(fmt::format("{}: {}", path, ec.message()));
    return {};
}

}  // namespace

// ---- pacing -----------------------------------------------------------------------------

uint64_t frame_index(int64_t e, uint32_t fps) {
    if (e <= 0) return 0;
    const unsigned __int128 ns = static_cast<unsigned __int128>(e) * 100;
    return static_cast<uint64_t>(ns * std::max<uint32_t>(fps, 1) / 1'000'000'000);
}

int64_t due_ns(uint64_t k, uint32_t fps) {
    const unsigned __int128 num = static_cast<unsigned __int128>(k) * 1'000'000'000;
    const uint32_t rate = std::max<uint32_t>(fps, 1);
    return static_cast<int64_t>((num + rate - 1) / rate);
}

Result<void> drain_audio(SegmentWriter& writer, LiveRecording& live, int64_t t) {
    if (!writer.has_audio()) return {};
    audio_mix::Mixed mixed;
    {
        const std::lock_guard guard(live.mixer_lock);
        mixed = audio_mix::take_mixed(live.mixer, t);
    }
    if (mixed.samples.empty()) return {};
    return writer.add_audio(mixed.samples, mixed.position);
}

// The last frame handed to the file, kept to be shown again.
class ShownFrame {
public:
    ShownFrame() = default;
    ShownFrame(const ShownFrame&) = delete;
    ShownFrame& operator=(const ShownFrame&) = delete;
    ~ShownFrame() {
        if (frame_ != nullptr) CVPixelBufferRelease(frame_);
    }
    // Takes over the caller's reference.
    void replace(CVPixelBufferRef frame) {
        if (frame_ != nullptr) CVPixelBufferRelease(frame_);
        frame_ = frame;
    }
    CVPixelBufferRef get() const { return frame_; }

private:
    CVPixelBufferRef frame_ = nullptr;
};

namespace {

// An error ends the recording; what was written so far is still joined and
// kept. When even the join finds no room the segments stay, to be joined later.
Result<Image> end_after_failure(EncoderInput& in, std::optional<Image>& first, std::string error) {
    Result<void> joined = std::move(in.writer).finish();
    if (in.kept_first && first) *in.kept_first = std::move(*first);
    if (!joined) return fail(fmt::format("{}; {}", error, joined.error()));
    return fail(std::move(error));
}

Result<Image> encode(EncoderInput& in, std::optional<Image>& first) {
    const uint32_t fps = std::max<uint32_t>(in.fps, 1);
    uint64_t next = 0;     // K: the next frame index to produce
    uint64_t dropped = 0;  // D
    int64_t last_e = 0;    // E
    ShownFrame shown;
    auto end_with = [&](std::string error) { return end_after_failure(in, first, std::move(error)); };
    // Writes a picture in slot w, counting it as dropped when the file is not
    // ready for it, and lets the watchers see how far the recording got.
    auto write_slot = [&](CVPixelBufferRef frame, uint64_t w) -> Result<void> {
        const auto us = static_cast<int64_t>(static_cast<unsigned __int128>(w) * 1'000'000 / fps);
        auto file = in.writer.add_frame(us);
        if (!file) return std::unexpected(std::move(file.error()));
        const uint64_t dropped_before = dropped;
        if (auto appended = append_pixel_buffer(**file, frame, w, fps, dropped); !appended) return appended;
        if (dropped == dropped_before) in.tally->add(us / 1000);
        return {};
    };
    auto publish_dropped = [&] {
        in.dropped_frames->store(dropped);
        in.tally->dropped.store(dropped);
    };
    for (;;) {
        const bool stopping = in.stop_flag->load();
        std::optional<int64_t> e;
        {
            const std::lock_guard guard(in.live->mixer_lock);
            e = in.live->mixer.recording_time(host_clock::now());
        }
        if (!e) {
            if (!stopping) {
                std::this_thread::sleep_for(5ms);
                continue;
            }
            // Stopped while paused: the recording ends where the pause began,
            // which a thread held up just before the pause has not reached.
            // The newest picture may be from the pause, so the last frame
            // written is shown again in the slot the pause began in: the sound
            // up to there may have crossed into a segment no frame reached
            // yet, and a segment without a picture cannot be joined.
            std::optional<int64_t> paused;
            {
                const std::lock_guard guard(in.live->mixer_lock);
                paused = in.live->mixer.paused_at();
            }
            if (paused && *paused > last_e) {
                const uint64_t w = frame_index(*paused, fps);
                if (w >= next && shown.get() != nullptr) {
                    dropped += w - next;
                    const objc::AutoreleasePool pool;
                    if (auto written = write_slot(shown.get(), w); !written) return end_with(std::move(written.error()));
                    next = w + 1;
                } else if (w >= next) {
                    dropped += w + 1 - next;
                }
                publish_dropped();
                last_e = *paused;
            }
            break;
        }
        const uint64_t w = frame_index(*e, fps);
        if (w >= next) {
            const objc::AutoreleasePool pool;
            dropped += w - next;
            CVPixelBufferRef frame = in.live->take_frame();
            if (frame == nullptr) {
                ++dropped;
            } else {
                // The picture kept of the first frame is copied after the
                // frame went to the file, which then converts it beside the
                // copy rather than after it.
                Result<void> written = write_slot(frame, w);
                if (!first) first = copy_frame(frame, in.width, in.height, std::move(in.first_memory));
                shown.replace(frame);
                if (!written) return end_with(std::move(written.error()));
            }
            publish_dropped();
            if (auto drained = drain_audio(in.writer, *in.live, *e - 2'500'000); !drained) {
                return end_with(std::move(drained.error()));
            }
            next = w + 1;
        }
        last_e = *e;
        // The wait runs from now, not from when the frame was taken: the
        // time the frame took to write (the first one's copy, a file
        // changing, a coder still busy) is already spent of it, and a thread
        // sleeping the whole step after it would wake that much late for the
        // next slot, which one slow step then misses.
        std::optional<int64_t> now;
        {
            const std::lock_guard guard(in.live->mixer_lock);
            now = in.live->mixer.recording_time(host_clock::now());
        }
        const int64_t wait_ns = std::clamp<int64_t>(due_ns(next, fps) - now.value_or(*e) * 100, 0, 100'000'000);
        if (wait_ns > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(wait_ns));
        if (stopping) break;
    }
    if (in.discard->load()) {
        std::move(in.writer).discard();
        return fail("discarded");
    }
    if (auto drained = drain_audio(in.writer, *in.live, last_e); !drained) return end_with(std::move(drained.error()));
    // The movie ends where the recording and its sound end. Left to itself the
    // last frame would last as long as the step before it, and a thread held
    // off the processor just before the stop would run the picture on past
    // the sound by as long as it was held.
    // Without a frame the segments are still finished and joined (the join
    // sets them aside), and the recording is empty whatever the join says.
    Result<void> joined = std::move(in.writer).finish(last_e / 10);
    if (!first) return fail("no frames recorded");
    if (!joined) {
        if (in.kept_first) *in.kept_first = std::move(*first);
        return std::unexpected(std::move(joined.error()));
    }
    return std::move(*first);
}

}  // namespace

Result<Image> encoder_thread(EncoderInput in) {
    pthread_set_qos_class_self_np(QOS_CLASS_UTILITY, 0);
    std::optional<Image> first;
    try {
        return encode(in, first);
    } catch (const std::exception& e) {
        // A frame that could not get its memory, say: the segments written
        // so far are still joined and kept.
        return end_after_failure(in, first, fmt::format("encoder thread failed: {}", e.what()));
    }
}

// ---- the sample callback ------------------------------------------------------------------

void on_sample(int64_t type, CMSampleBufferRef sample) {
    std::shared_ptr<LiveRecording> live;
    {
        const std::lock_guard guard(current_slot().lock);
        live = current_slot().live;
    }
    if (!live) return;
    if (type == 0) {
        const CVImageBufferRef image = CMSampleBufferGetImageBuffer(sample);
        if (image == nullptr) return;
        CFRetain(image);
        live->replace_frame(image);
    } else if (type == 1) {
        std::vector<StereoFrame> frames;
        const auto info = mac_audio::read_samples(sample, frames);
        if (!info || !live->system_track) return;
        const std::lock_guard guard(live->mixer_lock);
        if (live->system_track_index >= live->mixer.tracks.size()) return;
        live->mixer.tracks[live->system_track_index].source_rate = info->sample_rate;
        live->mixer.push(live->system_track_index, info->time, frames);
    }
}

void clear_current() {
    std::shared_ptr<LiveRecording> old;
    const std::lock_guard guard(current_slot().lock);
    old = std::move(current_slot().live);
}

void stop_capture(id stream) {
    const objc::AutoreleasePool pool;
    id error = nullptr, unused = nullptr;
    if (ask_and_wait(
            error_invoke,
            [&](id block) { send<void>(stream, selector("stopCaptureWithCompletionHandler:"), block); }, error,
            unused)) {
        objc::release(error);
    }
    set_callback(nullptr);
    objc::release(stream);
}

// ---- start ---------------------------------------------------------------------------------

StartOutcome start(const ScreenRecRequest& request) {
    (void)platform::dl_open(framework_path);
    const Class stream_class = objc::class_named("SCStream");
    if (stream_class == Nil || !CGPreflightScreenCaptureAccess()) return Unavailable{};

    auto live = std::make_shared<LiveRecording>();
    if (request.system_audio) live->mixer.tracks.push_back(MixerTrack::make(false));
    if (request.mic) live->mixer.tracks.push_back(MixerTrack::make(true));
    live->system_track = request.system_audio;
    live->system_track_index = 0;
    {
        std::shared_ptr<LiveRecording> old;
        const std::lock_guard guard(current_slot().lock);
        old = std::exchange(current_slot().live, live);
    }

    id stream = nullptr;
    id output = nullptr;
    {
        const objc::AutoreleasePool pool;
        std::vector<id> held;  // objects of ours that an unavailable start lets go
        auto unavailable = [&]() -> StartOutcome {
            for (const id object : held) objc::release(object);
            if (stream != nullptr) {
                set_callback(nullptr);
                objc::release(stream);
            }
            objc::release(output);
            clear_current();
            return Unavailable{};
        };

        id content = nullptr, error = nullptr;
        const bool answered = ask_and_wait(
            content_invoke,
            [](id block) {
                send<void>(objc::class_named("SCShareableContent"),
                           selector("getShareableContentWithCompletionHandler:"), block);
            },
            content, error);
        objc::release(error);
        if (!answered || content == nullptr) return unavailable();
        held.push_back(content);

        id display = nullptr;
        for (const id d : objc::array_to_list(send<id>(content, selector("displays")))) {
            if (send<uint32_t>(d, selector("displayID")) == request.display_id) {
                display = d;
                break;
            }
        }
        std::vector<id> excluded;
        for (const id w : objc::array_to_list(send<id>(content, selector("windows")))) {
            const auto number = send<uint32_t>(w, selector("windowID"));
            if (std::ranges::find(request.excluded_windows, number) != request.excluded_windows.end()) {
                excluded.push_back(w);
            }
        }
        id filter = nullptr;
        if (display != nullptr) {
            filter = send<id>(send<id>(objc::class_named("SCContentFilter"), selector("alloc")),
                              selector("initWithDisplay:excludingWindows:"), display, objc::nsarray_from(excluded));
        }
        objc::release(content);
        held.clear();
        if (filter == nullptr) return unavailable();
        held.push_back(filter);

        const id config = send<id>(objc::class_named("SCStreamConfiguration"), selector("new"));
        held.push_back(config);
        send<void>(config, selector("setWidth:"), NSUInteger{request.width});
        send<void>(config, selector("setHeight:"), NSUInteger{request.height});
        send<void>(config, selector("setSourceRect:"), request.source_rect);
        send<void>(config, selector("setPixelFormat:"), pixel_format_bgra);
        send<void>(config, selector("setMinimumFrameInterval:"),
                   CMTimeMake(1, static_cast<int32_t>(std::max<uint32_t>(request.fps, 1))));
        send<void>(config, selector("setShowsCursor:"), request.cursor ? YES : NO);
        send<void>(config, selector("setQueueDepth:"), NSInteger{8});
        bool audio = false;
        if (request.system_audio &&
            send<BOOL>(config, selector("respondsToSelector:"), selector("setCapturesAudio:")) == YES) {
            send<void>(config, selector("setCapturesAudio:"), YES);
            send<void>(config, selector("setSampleRate:"), NSInteger{48000});
            send<void>(config, selector("setChannelCount:"), NSInteger{2});
            send<void>(config, selector("setExcludesCurrentProcessAudio:"), YES);
            audio = true;
        }

        stream = send<id>(send<id>(objc::as_id(stream_class), selector("alloc")),
                          selector("initWithFilter:configuration:delegate:"), filter, config, nil);
        objc::release(filter);
        objc::release(config);
        held.clear();
        if (stream == nullptr) return unavailable();

        // The stream may hold its output weakly: the recording keeps it
        // until the capture has stopped.
        output = send<id>(objc::as_id(output_class()), selector("new"));
        set_callback(&on_sample);
        const std::pair<NSInteger, const char*> outputs[] = {{0, "vorlanta.sck.video"}, {1, "vorlanta.sck.audio"}};
        for (const auto& [type, label] : outputs) {
            if (type == 1 && !audio) continue;
            const dispatch_queue_t queue = utility_queue(label);
            id add_error = nullptr;
            const BOOL added = send<BOOL>(stream, selector("addStreamOutput:type:sampleHandlerQueue:error:"), output,
                                          type, queue, &add_error);
            if (queue != nullptr) dispatch_release(queue);
            if (added == NO) return unavailable();
        }

        id start_error = nullptr, unused = nullptr;
        const bool started = ask_and_wait(
            error_invoke,
            [&](id block) { send<void>(stream, selector("startCaptureWithCompletionHandler:"), block); }, start_error,
            unused);
        if (!started || start_error != nullptr) {
            objc::release(start_error);
            return unavailable();
        }
    }

    const auto waited_from = std::chrono::steady_clock::now();
    for (;;) {
        {
            const std::lock_guard guard(live->frame_lock);
            if (live->latest_frame != nullptr) break;
        }
        if (std::chrono::steady_clock::now() - waited_from >= 2s) break;
        std::this_thread::sleep_for(5ms);
    }

    auto writer = SegmentWriter::create(request.output_path, request.width, request.height,
                                        request.system_audio || request.mic);
    if (!writer) {
        stop_capture(stream);
        objc::release(output);
        clear_current();
        return std::move(writer.error());
    }

    ScreenRecording rec;
    if (request.mic) {
        const size_t track = live->system_track ? 1 : 0;
        rec.mic_capture = mic::start(request.mic_device, audio_mix::push_to_track(live, track));
    }
    // The first frame's copy, kept for the library, goes into memory made
    // and written through now: 15 MB of fresh pages at 1440p cost the
    // encoder thread the best part of a frame's time at the recording's start.
    Image first_memory = Image::create(request.width, request.height);
    std::fill(first_memory.pixels.begin(), first_memory.pixels.end(), 0xFF000000u);
    {
        const std::lock_guard guard(live->mixer_lock);
        live->mixer.start = host_clock::now();
    }
    rec.stream = stream;
    rec.output = output;
    rec.output_path = request.output_path;
    rec.live = live;
    rec.stop_flag = std::make_shared<std::atomic<bool>>(false);
    rec.dropped_frames = std::make_shared<std::atomic<uint64_t>>(0);
    rec.encoder_result = std::make_shared<ThreadResult<Result<Image>>>();
    rec.kept_first = std::make_shared<std::optional<Image>>();
    EncoderInput input{std::move(*writer), live,           rec.stop_flag, rec.dropped_frames, request.width,
                       request.height,     request.fps,    rec.kept_first};
    input.first_memory = std::move(first_memory);
    rec.tally = input.tally;
    rec.discard_flag = input.discard;
    try {
        rec.encoder = spawn_with_result(rec.encoder_result,
                                        [input = std::move(input)]() mutable { return encoder_thread(std::move(input)); });
    } catch (const std::system_error& e) {
        if (rec.mic_capture) mic::stop(*rec.mic_capture);
        stop_capture(stream);
        objc::release(std::exchange(rec.output, nullptr));
        rec.stream = nullptr;
        clear_current();
        return fmt::format("encoder thread could not start: {}", e.what());
    }
    return rec;
}

// ---- running, stopping ----------------------------------------------------------------------

ScreenRecording::~ScreenRecording() {
    if (live) (void)stop(*this);
}

int64_t ScreenRecording::elapsed_ms() { return live ? elapsed_on(*live, frozen_elapsed_ms) : frozen_elapsed_ms; }

void ScreenRecording::set_paused(bool paused) {
    if (!live) return;
    if (paused) frozen_elapsed_ms = elapsed_ms();
    const std::lock_guard guard(live->mixer_lock);
    auto& pauses = live->mixer.pauses;
    const int64_t now = host_clock::now();
    if (paused) {
        if (pauses.empty() || pauses.back().second) {
            pauses.emplace_back(now, std::nullopt);
        } else if (pauses.back().first > now) {
            pauses.back().first = now;  // the end set ahead waits for the resume
        }
    } else if (!pauses.empty() && !pauses.back().second && pauses.back().first <= now) {
        pauses.back().second = now;
        place_end(now);
    }
}

void ScreenRecording::place_end(int64_t now) {
    if (!end_ms) return;
    AudioMixer& mixer = live->mixer;
    const std::optional<int64_t> t = mixer.recording_time(now);
    if (!t) return;  // paused or not started: the resume places it
    const int64_t end = *end_ms * 10'000;
    // Every pause so far has ended, so the clock reaches `end` as far after
    // now as it still has to go; the open pause placed there stops it.
    frozen_elapsed_ms = std::max(*t, end) / 10'000;
    mixer.stop_clock(now + std::max<int64_t>(end - *t, 0));
}

void ScreenRecording::end_at(int64_t ms) {
    if (!live) return;
    ms = std::max<int64_t>(ms, 0);
    if (end_ms && *end_ms <= ms) return;
    end_ms = ms;
    const std::lock_guard guard(live->mixer_lock);
    place_end(host_clock::now());
}

void ScreenRecording::set_mute(bool mute) {
    if (!live) return;
    const std::lock_guard guard(live->mixer_lock);
    live->mixer.mute->store(mute);
}

bool ScreenRecording::microphone_lost() const { return live && mic_capture && mic::device_lost(*mic_capture); }

bool ended_by_itself(const ScreenRecording& r) {
    return r.live && r.encoder_result && r.encoder_result->ended.load() && !r.stop_flag->load();
}

bool ended_by_itself(const GrabRecording& r) {
    return r.stop_flag && r.writer_result && r.writer_result->ended.load() && !r.stop_flag->load();
}

void halt(ScreenRecording& r) {
    if (!r.live || r.stop_flag->load()) return;
    // The movie ends at the moment of the stop. Ending the capture and the
    // microphone takes a while, and a busy machine may keep the encoder
    // thread from seeing the stop for longer: none of that may lengthen it.
    r.frozen_elapsed_ms = r.elapsed_ms();
    {
        const std::lock_guard guard(r.live->mixer_lock);
        r.live->mixer.stop_clock(host_clock::now());
    }
    if (r.stream != nullptr) stop_capture(std::exchange(r.stream, nullptr));
    objc::release(std::exchange(r.output, nullptr));
    if (r.mic_capture) mic::stop(*r.mic_capture);
    r.stop_flag->store(true);
}

Result<StoppedMovie> stop(ScreenRecording& r) {
    if (!r.live) return fail("recording already stopped");
    halt(r);
    Result<Image> result = stop_thread_result(r.encoder_result, r.encoder);
    std::shared_ptr<LiveRecording> live = std::move(r.live);
    if (!result && result.error() == "encoder thread panicked") return std::unexpected(std::move(result.error()));
    clear_current();
    live->replace_frame(nullptr);
    return movie_of(std::move(result), r.kept_first, r.output_path);
}

GrabRecording::~GrabRecording() {
    if (stop_flag) (void)stop(*this);
}

int64_t GrabRecording::elapsed_ms() {
    if (!clock) return 0;
    const std::lock_guard guard(clock->lock);
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock->recording_time(record::Clock::now())).count();
}

void GrabRecording::set_paused(bool paused) {
    if (!clock) return;
    const std::lock_guard guard(clock->lock);
    if (paused) {
        clock->pause(record::Clock::now());
    } else {
        clock->resume(record::Clock::now());
    }
}

void GrabRecording::end_at(int64_t ms) {
    if (!clock) return;
    const std::lock_guard guard(clock->lock);
    clock->end_at(std::chrono::milliseconds(std::max<int64_t>(ms, 0)));
}

void halt(GrabRecording& r) {
    if (!r.stop_flag || r.stop_flag->load()) return;
    if (r.clock) {
        const std::lock_guard guard(r.clock->lock);
        r.clock->pause(record::Clock::now());
    }
    r.stop_flag->store(true);
}

Result<StoppedMovie> stop(GrabRecording& r) {
    if (!r.stop_flag) return fail("recording already stopped");
    halt(r);
    if (r.capture.joinable()) r.capture.join();
    Result<Image> result = stop_thread_result(r.writer_result, r.writer);
    r.stop_flag.reset();
    return movie_of(std::move(result), r.kept_first, r.output_path);
}

namespace {

// The writer deletes its segments instead of joining them when it learns of
// the discard in time. The capture is halted on the main thread before the
// discard gets here, so the writer may already have ended as for a stop: the
// movie it joined, the segments a failed join left, or their folder set
// aside as unplayable all go as well, or the next start would take them into
// the library.
Result<void> delete_everything(const std::string& path) {
    std::error_code ec;
    for (const std::string& folder : {path + ".segs", path + ".segs.failed"}) {
        std::filesystem::remove_all(folder, ec);
        if (ec && ec != std::errc::no_such_file_or_directory) return fail(fmt::format("{}: {}", folder, ec.message()));
    }
    return delete_output(path);
}

}  // namespace

Result<void> discard(ScreenRecording& r) {
    const std::string path = r.output_path;
    if (r.discard_flag) r.discard_flag->store(true);
    (void)stop(r);
    return delete_everything(path);
}

Result<void> discard(GrabRecording& r) {
    const std::string path = r.output_path;
    if (r.discard_flag) r.discard_flag->store(true);
    (void)stop(r);
    return delete_everything(path);
}

}  // namespace screen_rec
