/*
 * Carries out screen capture on top of the window server and the sound server. The content call
 * lists displays and windows; a filter and a configuration are then copied into a stream when it
 * is initialised. Starting the stream runs one thread that grabs pictures on a steady schedule
 * and, if sound was asked for and can be had, another that reads the system's sound. Both wrap
 * their data in sample buffers and pass them to one function, which calls the output on the queue
 * it was added with. Each start makes a fresh Run, and stopping sets its flag and joins the
 * threads.
 */
#include "mac/standin/screencapturekit/sck.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "mac/platform/audio_capture.hpp"
#include "mac/platform/block.hpp"
#include "mac/platform/objc.hpp"
#include "mac/standin/avcapture/sound.hpp"
#include "mac/standin/config.hpp"
#include "mac/standin/coregraphics/server.hpp"
#include "mac/standin/dispatch/dispatch.hpp"
#include "mac/standin/foundation/foundation.hpp"
#include "mac/standin/media/buffers.hpp"
#include "mac/standin/runtime.hpp"

namespace standin::sck {
namespace {

SEL sel(const char* name) { return sel_registerName(name); }

void call_block(id block, id first, id second) {
    auto* literal = reinterpret_cast<objc::BlockLiteral*>(block);
    reinterpret_cast<void (*)(void*, id, id)>(literal->invoke)(literal, first, second);
}

void call_error_block(id block, id error) {
    auto* literal = reinterpret_cast<objc::BlockLiteral*>(block);
    reinterpret_cast<void (*)(void*, id)>(literal->invoke)(literal, error);
}

struct DisplayObject : Object {
    uint32_t display = 0;
};
struct WindowObject : Object {
    uint32_t number = 0;
};
struct ContentObject : Object {
    id displays = nullptr;
    id windows = nullptr;
    ~ContentObject() {
        release(displays);
        release(windows);
    }
};
struct FilterObject : Object {
    uint32_t display = 0;
    std::vector<uint32_t> excluded;  // window numbers
};
struct StreamConfig {
    uint64_t width = 0, height = 0;
    CGRect source{};
    uint32_t format = 0;
    CMTime interval{1, 30, kCMTimeFlags_Valid, 0};
    bool audio = false;  // the system's sound, 48 kHz stereo
};
struct ConfigObject : Object {
    StreamConfig config;
};

// The stop signal of one start. The stream and its threads share it, so it stays alive for a
// thread after halt has taken it out of the stream. stop never goes back to false.
struct Run {
    std::mutex lock;
    std::condition_variable wake;
    bool stop = false;
};

struct StreamObject : Object {
    // Guards the outputs, the queues, run and the threads. display, excluded and config are set at
    // initialisation and read by the threads without it.
    std::mutex lock;
    uint32_t display = 0;
    std::vector<uint32_t> excluded;
    StreamConfig config;
    id output = nullptr;
    id queue = nullptr;
    id audio_output = nullptr;
    id audio_queue = nullptr;
    std::shared_ptr<Run> run;
    std::thread thread;
    std::thread audio_thread;
    void halt() {
        std::shared_ptr<Run> r;
        std::thread t, a;
        {
            // The members are moved out under the lock and joined after it: hand_over takes the
            // same lock on those threads, so joining while holding it would deadlock. A second
            // caller finds run empty and returns.
            const std::lock_guard guard(lock);
            r = std::move(run);
            t = std::move(thread);
            a = std::move(audio_thread);
        }
        if (!r) return;
        {
            const std::lock_guard guard(r->lock);
            r->stop = true;
        }
        r->wake.notify_all();
        t.join();
        if (a.joinable()) a.join();
    }
    ~StreamObject() {
        // The threads read this object's members, so they have to end before anything is released.
        halt();
        release(output);
        release(queue);
        release(audio_output);
        release(audio_queue);
    }
};

// ---- content ---------------------------------------------------------------------

void content_get(Class, SEL, id handler) {
    id content = nullptr;
    // With capture switched off in the configuration the handler still gets its call, with null
    // for the content and null for the error.
    if (current_config().sck) {
        std::vector<id> displays, windows;
        for (const ws::Display& d : ws::displays()) {
            const id object = alloc(objc_getClass("SCDisplay"));
            storage<DisplayObject>(object).display = d.id;
            displays.push_back(autorelease(object));
        }
        for (const ws::WindowState& w : ws::windows_front_to_back()) {
            const id object = alloc(objc_getClass("SCWindow"));
            storage<WindowObject>(object).number = w.number;
            windows.push_back(autorelease(object));
        }
        content = alloc(objc_getClass("SCShareableContent"));
        storage<ContentObject>(content).displays = new_array(displays);
        storage<ContentObject>(content).windows = new_array(windows);
        autorelease(content);
    }
    // A reference for the block below, since the caller's pool may drain before the handler has
    // run.
    retain(content);
    // The answer comes on another thread, as the system's does.
    dispatch::async(dispatch_get_global_queue(0, 0), [handler, content] {
        call_block(handler, content, nullptr);
        release(content);
    });
}

id content_displays(id self, SEL) { return storage<ContentObject>(self).displays; }
id content_windows(id self, SEL) { return storage<ContentObject>(self).windows; }
uint32_t display_id(id self, SEL) { return storage<DisplayObject>(self).display; }
uint32_t window_id(id self, SEL) { return storage<WindowObject>(self).number; }

id filter_init(id self, SEL, id display, id excluded) {
    FilterObject& f = storage<FilterObject>(self);
    f.display = display ? storage<DisplayObject>(display).display : 0;
    const auto count = excluded ? objc::send<NSUInteger>(excluded, sel("count")) : 0;
    for (NSUInteger i = 0; i < count; ++i) {
        const id window = objc::send<id>(excluded, sel("objectAtIndex:"), i);
        if (window != nullptr) f.excluded.push_back(storage<WindowObject>(window).number);
    }
    return self;
}

// ---- configuration -----------------------------------------------------------------

void config_width(id self, SEL, NSUInteger v) { storage<ConfigObject>(self).config.width = v; }
void config_height(id self, SEL, NSUInteger v) { storage<ConfigObject>(self).config.height = v; }
void config_source(id self, SEL, CGRect r) { storage<ConfigObject>(self).config.source = r; }
void config_format(id self, SEL, uint32_t f) { storage<ConfigObject>(self).config.format = f; }
void config_interval(id self, SEL, CMTime t) { storage<ConfigObject>(self).config.interval = t; }
void config_audio(id self, SEL, BOOL v) { storage<ConfigObject>(self).config.audio = v != NO; }
// The server is asked for 48 kHz stereo whatever the stream asks.
void config_audio_number(id, SEL, NSInteger) {}
void config_flag(id, SEL, BOOL) {}
// Has no effect: the number of buffers is fixed by kFramesOut in produce.
void config_depth(id, SEL, NSInteger) {}

// ---- the stream ------------------------------------------------------------------------

id stream_init(id self, SEL, id filter, id config, id) {
    StreamObject& s = storage<StreamObject>(self);
    s.display = filter ? storage<FilterObject>(filter).display : 0;
    if (filter != nullptr) s.excluded = storage<FilterObject>(filter).excluded;
    // Copied by value, so later changes to the configuration object do not reach this stream.
    if (config != nullptr) s.config = storage<ConfigObject>(config).config;
    return self;
}

BOOL stream_add_output(id self, SEL, id output, NSInteger type, id queue, id* error) {
    if (error != nullptr) *error = nullptr;
    if (type != 0 && type != 1) return NO;
    StreamObject& s = storage<StreamObject>(self);
    const std::lock_guard guard(s.lock);
    // One slot per type: a further output of the same type takes the place of the earlier one, and
    // a running thread uses it from the next buffer on.
    id& slot = type == 0 ? s.output : s.audio_output;
    id& slot_queue = type == 0 ? s.queue : s.audio_queue;
    release(slot);
    release(slot_queue);
    slot = retain(output);
    slot_queue = retain(queue);
    return YES;
}

// The compositor's picture of the display area without the windows the
// filter leaves out, fitted to the frame size by nearest sampling, as an
// unpremultiplied BGRA pixel buffer from the pool; none while the pool has
// none to give.
CVPixelBufferRef frame_of(uint32_t display, const std::vector<uint32_t>& excluded, const StreamConfig& c,
                          CVPixelBufferPoolRef pool, std::vector<uint32_t>& scratch) {
    const auto d = ws::display_with_id(display);
    if (!d || c.width == 0 || c.height == 0 || pool == nullptr) return nullptr;
    CVPixelBufferRef buffer = nullptr;
    if (CVPixelBufferPoolCreatePixelBuffer(nullptr, pool, &buffer) != 0 || buffer == nullptr) return nullptr;
    ws::GrabRequest request;
    // The source rectangle is relative to the display and the grab works in the space all displays
    // share: with a display at x 1920, a source x of 100 becomes 2020.
    request.area = ws::Rect{d->bounds.x + c.source.origin.x, d->bounds.y + c.source.origin.y, c.source.size.width,
                            c.source.size.height};
    request.leave_out = excluded;
    const auto row_of = [&](uint64_t y) { return reinterpret_cast<uint32_t*>(buffer->planes[0].data() + y * buffer->strides[0]); };
    // A grab of the frame's size, as a recording of a whole screen at its
    // own resolution is, is drawn straight into the buffer; another is drawn
    // into memory kept from frame to frame and fitted from there.
    bool direct = false;
    const auto size = ws::grab_into(request, [&](uint32_t width, uint32_t height) {
        if (width == c.width && height == c.height) {
            direct = true;
            // The target counts its stride in pixels, hence the division by 4 bytes each.
            return ws::GrabTarget{row_of(0), buffer->strides[0] / 4};
        }
        scratch.resize(static_cast<size_t>(width) * height);
        return ws::GrabTarget{scratch.data(), width};
    });
    if (!size || size->width == 0 || size->height == 0) {
        // A buffer from the pool holds an earlier frame; nothing to show is black.
        std::fill(buffer->planes[0].begin(), buffer->planes[0].end(), uint8_t{0});
        return buffer;
    }
    if (direct) {
        if (size->opaque || size->filled) return buffer;
        for (uint64_t y = 0; y < c.height; ++y) {
            // In a little-endian BGRA word the top byte is alpha, so this makes the pixel opaque
            // and leaves its colour alone.
            uint32_t* row = row_of(y);
            for (uint64_t x = 0; x < c.width; ++x) row[x] |= 0xFF000000u;
        }
        return buffer;
    }
    // The source column of each frame column, worked out once a frame rather
    // than by a division per pixel on the stream's own processor time.
    std::vector<uint32_t> columns(c.width);
    for (uint64_t x = 0; x < c.width; ++x) {
        // Nearest sampling, rounded down: a grab 2 wide fitted to 4 columns gives 0, 0, 1, 1, and
        // one 2560 wide fitted to 1280 gives 0, 2, 4 up to 2558. The 64-bit product cannot
        // overflow at such sizes.
        columns[x] = static_cast<uint32_t>(std::min<uint64_t>(x * size->width / c.width, size->width - 1));
    }
    for (uint64_t y = 0; y < c.height; ++y) {
        uint32_t* row = row_of(y);
        const uint64_t sy = std::min<uint64_t>(y * size->height / c.height, size->height - 1);
        // Rows in scratch lie back to back, because its target was given the grab's width as the
        // stride.
        const uint32_t* source = scratch.data() + sy * size->width;
        for (uint64_t x = 0; x < c.width; ++x) row[x] = source[columns[x]] | 0xFF000000u;
    }
    return buffer;
}

void hand_over(id self, NSInteger type, CMSampleBufferRef sample);

void produce(std::shared_ptr<Run> run, id self) {
    pthread_setname_np(pthread_self(), "standin-sck");
    StreamObject& s = storage<StreamObject>(self);
    // A value or timescale of zero or less falls back to 30 frames a second; 1/60 gives about 16.7
    // ms.
    const double interval_s = s.config.interval.timescale > 0 && s.config.interval.value > 0
                                  ? static_cast<double>(s.config.interval.value) / s.config.interval.timescale
                                  : 1.0 / 30;
    const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(interval_s));
    // Frames come from a few buffers, as the framework's own surfaces do: a
    // buffer the recorder has let go of takes the next frame, and while the
    // recorder holds them all (the frame it writes, the newest it keeps, the
    // one on its way) no frame is taken. At 2560x1440 each is 15 MB.
    constexpr size_t kFramesOut = 3;
    CVPixelBufferPoolRef pool =
        media::new_pixel_buffer_pool(kCVPixelFormatType_32BGRA, static_cast<int>(s.config.width),
                                     static_cast<int>(s.config.height), kFramesOut);
    std::vector<uint32_t> scratch;
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        {
            std::unique_lock guard(run->lock);
            // wait_until answers with the flag: true means stop, false means the deadline came and
            // a frame is due. A deadline already past returns at once.
            if (run->wake.wait_until(guard, next, [&] { return run->stop; })) break;
        }
        // Counted from the last deadline rather than from now, so the rate does not drift. After a
        // slow frame the next ones follow without a wait until the schedule is caught up: at 33
        // ms, a frame of 100 ms leaves the deadlines at 33, 66 and 99 already past.
        next += interval;
        CVPixelBufferRef frame = frame_of(s.display, s.excluded, s.config, pool, scratch);
        // The deadline has moved on already, so a frame that could not be had is skipped and the
        // loop waits for the next turn instead of spinning.
        if (frame == nullptr) continue;
        hand_over(self, 0, media::new_image_sample(frame, CMClockGetTime(CMClockGetHostTimeClock())));
    }
    if (pool != nullptr) CVPixelBufferPoolRelease(pool);
}

// Hands a buffer (taken over) to the stream's output of the type.
void hand_over(id self, NSInteger type, CMSampleBufferRef sample) {
    StreamObject& s = storage<StreamObject>(self);
    id output = nullptr, queue = nullptr;
    {
        // Retained under the lock, so an output or queue replaced by stream_add_output in the
        // meantime stays alive for this buffer.
        const std::lock_guard guard(s.lock);
        output = retain(type == 0 ? s.output : s.audio_output);
        queue = retain(type == 0 ? s.queue : s.audio_queue);
    }
    if (output == nullptr || queue == nullptr) {
        CFRelease(sample);
        release(output);
        release(queue);
        return;
    }
    // Keeps the stream alive until the output has been called with it as an argument.
    retain(self);
    dispatch::async(queue, [self, output, sample, type] {
        objc::send<void>(output, sel("stream:didOutputSampleBuffer:ofType:"), self, reinterpret_cast<id>(sample), type);
        // The reference ends with the call, so an output that wants the buffer longer has to
        // retain it.
        CFRelease(sample);
        release(output);
        release(self);
    });
    release(queue);
}

// The system's sound: what the sound server's default output plays, heard
// through its monitor, in buffers of 1024 frames, each time-stamped on the
// host clock by when its first frame was heard.
void listen(std::shared_ptr<Run> run, id self) {
    pthread_setname_np(pthread_self(), "standin-sck-sound");
    constexpr uint32_t rate = 48000, frames = 1024;
    // Looked at between buffers, each 1024 / 48000 s or about 21 ms of sound, so a stop takes
    // effect after the read in progress.
    const auto stopped = [&] {
        const std::lock_guard guard(run->lock);
        return run->stop;
    };
    auto stream = sound::Stream::open(sound::system_sound, rate, 2, frames);
    std::vector<float> samples(std::size_t{frames} * 2);
    while (stream && !stopped()) {
        if (!stream->read(samples)) break;
        std::vector<uint8_t> bytes(samples.size() * 2);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            // Clamping keeps the result within 16 bits: 1.0 and anything above gives 32767, -1.0
            // gives -32767 and 0.5 gives 16384.
            const auto v = static_cast<int16_t>(std::lround(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f));
            bytes[2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(v) & 0xFFu);
            bytes[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
        }
        hand_over(self, 1, media::new_sound_sample(std::move(bytes), frames, stream->heard_at(frames, rate)));
    }
    release(self);
}

void stream_start(id self, SEL, id handler) {
    StreamObject& s = storage<StreamObject>(self);
    {
        const std::lock_guard guard(s.lock);
        // A start while running makes no new threads but is still answered with a null error.
        // After halt run is empty, so the stream can be started again.
        if (!s.run) {
            s.run = std::make_shared<Run>();
            s.thread = std::thread(produce, s.run, self);
            // Without a sound server the system plays nothing to be heard.
            if (s.config.audio && s.audio_output != nullptr && current_config().sound) {
                // Decided at start: a sound output added later gets no thread until the stream is
                // stopped and started again. The retained reference belongs to listen, which
                // releases it at its end.
                s.audio_thread = std::thread(listen, s.run, retain(self));
            }
        }
    }
    dispatch::async(dispatch_get_global_queue(0, 0), [handler] { call_error_block(handler, nullptr); });
}

void stream_stop(id self, SEL, id handler) {
    // The stop that finds a running stream joins its threads before the handler is queued, so no
    // new buffer is handed over after that; ones already on the output's queue may still arrive.
    storage<StreamObject>(self).halt();
    dispatch::async(dispatch_get_global_queue(0, 0), [handler] { call_error_block(handler, nullptr); });
}

}  // namespace

// NSObject has to be defined before these, or define_class stops the program. Each encoding has to
// match what senders use, because a message with different types is fatal when it is looked up.
void install_sck() {
    using objc::method;
    define_class<ContentObject>("SCShareableContent", "NSObject",
                                {
                                    method<"@@:">("displays", &content_displays),
                                    method<"@@:">("windows", &content_windows),
                                },
                                {method<"v@:@?">("getShareableContentWithCompletionHandler:", &content_get)});
    define_class<DisplayObject>("SCDisplay", "NSObject", {method<"I@:">("displayID", &display_id)});
    define_class<WindowObject>("SCWindow", "NSObject", {method<"I@:">("windowID", &window_id)});
    define_class<FilterObject>("SCContentFilter", "NSObject",
                               {method<"@@:@@">("initWithDisplay:excludingWindows:", &filter_init)});
    define_class<ConfigObject>("SCStreamConfiguration", "NSObject",
                               {
                                   method<"v@:Q">("setWidth:", &config_width),
                                   method<"v@:Q">("setHeight:", &config_height),
                                   method<"v@:{CGRect={CGPoint=dd}{CGSize=dd}}">("setSourceRect:", &config_source),
                                   method<"v@:I">("setPixelFormat:", &config_format),
                                   method<"v@:{?=qiIq}">("setMinimumFrameInterval:", &config_interval),
                                   method<"v@:c">("setShowsCursor:", &config_flag),
                                   method<"v@:c">("setCapturesAudio:", &config_audio),
                                   method<"v@:q">("setSampleRate:", &config_audio_number),
                                   method<"v@:q">("setChannelCount:", &config_audio_number),
                                   method<"v@:c">("setExcludesCurrentProcessAudio:", &config_flag),
                                   method<"v@:q">("setQueueDepth:", &config_depth),
                               });
    define_class<StreamObject>("SCStream", "NSObject",
                               {
                                   method<"@@:@@@">("initWithFilter:configuration:delegate:", &stream_init),
                                   method<"c@:@q@^@">("addStreamOutput:type:sampleHandlerQueue:error:",
                                                      &stream_add_output),
                                   method<"v@:@?">("startCaptureWithCompletionHandler:", &stream_start),
                                   method<"v@:@?">("stopCaptureWithCompletionHandler:", &stream_stop),
                               });
    // objc_getProtocol answers null for a name that was never declared.
    declare_protocol("SCStreamOutput");
}

}  // namespace standin::sck
